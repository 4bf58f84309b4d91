// What a client should not send: broken frames, bodies that are not JSON,
// unknown requests, requests in the wrong state and arguments of the wrong
// kind. The adapter answers with an error or closes the connection, and
// never crashes.
'use strict';

const assert = require('assert');
const cp = require('child_process');
const { KUVOEMU, scratchProgram, removeDir, frame, Reader, SPIN_DIR, LINE, C_SOURCE } = require('./kuvo');

// "kuvoemu --headless --dap" spoken to by hand.
class RawAdapter {
    constructor() {
        this.child = cp.spawn(KUVOEMU, ['--headless', '--dap'], { stdio: ['pipe', 'pipe', 'pipe'] });
        this.child.stdin.on('error', () => {});
        this.stderr = '';
        this.child.stderr.on('data', (d) => { this.stderr += d.toString(); });
        this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
        this.reader = new Reader(this.child.stdout);
        this.seq = 1;
    }
    write(text) {
        this.child.stdin.write(text);
    }
    // Sends a request (its arguments an object, or JSON text as it is);
    // its response.
    async request(command, args) {
        const seq = this.seq++;
        const head = `{"seq":${seq},"type":"request","command":${JSON.stringify(command)}`;
        const text = args === undefined ? `${head}}`
            : `${head},"arguments":${typeof args === 'string' ? args : JSON.stringify(args)}}`;
        this.write(frame(text));
        return this.reader.response(seq);
    }
    // Ends the adapter: asked first, forced if it does not listen.
    async stop() {
        if (this.child.exitCode !== null || this.child.signalCode !== null) return;
        this.child.kill();
        const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
        await this.exited;
        clearTimeout(timer);
    }
}

describe('bad input on standard input', function () {
    let adapter;
    let dir;

    beforeEach(function () {
        adapter = new RawAdapter();
        dir = scratchProgram();
    });
    afterEach(async function () {
        await adapter.stop();
        removeDir(dir);
    });

    async function launched() {
        assert.strictEqual((await adapter.request('initialize', { adapterID: 'kuvo' })).success, true);
        assert.strictEqual((await adapter.request('launch', { dir, stopOnEntry: true })).success, true);
        await adapter.request('configurationDone');
        await adapter.reader.take((m) => m.event === 'stopped');
    }

    // Frames whose header cannot be trusted: the adapter closes the
    // connection at once (it waits for no body) and ends cleanly.
    const broken = [
        ['a missing Content-Length', 'Content-Type: application/json\r\n\r\n{}'],
        ['an absurd Content-Length', 'Content-Length: 2147483648\r\n\r\n{"seq":1,'],
        ['a Content-Length that is not a number', 'Content-Length: 12abc\r\n\r\n{}'],
    ];
    for (const [what, text] of broken) {
        it(`closes the connection on ${what}`, async function () {
            await launched();
            adapter.write(text);
            await adapter.reader.closed();
            assert.deepStrictEqual(await adapter.exited, { code: 0, signal: null }, adapter.stderr);
        });
    }

    it('drops a body that is not JSON and goes on reading', async function () {
        adapter.write(frame('{"seq":1,"type":"request",'));
        adapter.write(frame('[1,2,3]'));
        const response = await adapter.request('initialize', { adapterID: 'kuvo' });
        assert.strictEqual(response.success, true);
        assert.strictEqual(response.body.supportsConfigurationDoneRequest, true);
    });

    // Requests in the wrong state, unknown ones and bad arguments: each gets
    // an error response, and the session goes on (threads still answers).
    const refused = [
        { what: 'a request before initialize', before: 'none', command: 'threads', message: /initialize/ },
        { what: 'stackTrace before launch', before: 'initialized', command: 'stackTrace', args: { threadId: 1 } },
        { what: 'launch without a folder', before: 'initialized', command: 'launch', args: {}, message: /dir/ },
        { what: 'launch in a folder that is not there', before: 'initialized', command: 'launch',
            args: { dir: '/no/such/folder' } },
        { what: 'a second initialize', before: 'initialized', command: 'initialize', args: {} },
        { what: 'a second launch', before: 'launched', command: 'launch', args: { dir: '.' } },
        { what: 'an unknown request', before: 'launched', command: 'rewindTime', message: /rewindTime/ },
        { what: 'a stopOnEntry that is not a boolean', before: 'initialized', command: 'launch',
            args: { dir: '.', stopOnEntry: 'yes' } },
        { what: 'a memory reference that is no address', before: 'launched', command: 'readMemory',
            args: { memoryReference: 'nowhere+', count: 4 } },
        { what: 'data that is not base64', before: 'launched', command: 'writeMemory',
            args: { memoryReference: '0x9000', data: '!!!' } },
        { what: 'a disconnect whose terminateDebuggee is a text', before: 'launched', command: 'disconnect',
            args: { terminateDebuggee: 'yes' } },
    ];
    for (const { what, before, command, args, message } of refused) {
        it(`answers ${what} with an error`, async function () {
            if (before === 'initialized') await adapter.request('initialize', { adapterID: 'kuvo' });
            if (before === 'launched') await launched();
            const response = await adapter.request(command, args);
            assert.strictEqual(response.success, false, JSON.stringify(response));
            assert.ok(response.message, 'an error says why');
            if (message) assert.match(response.message, message);
            const threads = await adapter.request('threads');
            assert.strictEqual(threads.command, 'threads');
        });
    }

    // Arguments that are well formed but extreme: answered, quickly.
    const extreme = [
        ['a hit count beyond any integer', 'setBreakpoints', {
            source: { path: C_SOURCE },
            breakpoints: [{ line: LINE['square-mul'], hitCondition: '99999999999999999999999' }],
        }],
        ['a disassembly from a distant instruction', 'disassemble',
            { memoryReference: '0x8000', instructionOffset: 1e15, instructionCount: 2 }],
        ['a disassembly from far before', 'disassemble',
            { memoryReference: '0x8000', instructionOffset: -4e18, instructionCount: 2 }],
        ['memory read at the largest offset', 'readMemory',
            '{"memoryReference":"0x8000","offset":9223372036854775807,"count":2}'],
        ['arguments of unexpected types', 'setBreakpoints', { source: 'dapprog.c', breakpoints: 7 }],
        ['variables of a reference never given', 'variables', { variablesReference: 987654321 }],
        ['a frame that is not there', 'scopes', { frameId: -5 }],
    ];
    for (const [what, command, args] of extreme) {
        it(`copes with ${what}`, async function () {
            await launched();
            const response = await adapter.request(command, args);
            assert.strictEqual(response.command, command);
            assert.strictEqual((await adapter.request('threads')).success, true);
        });
    }

    it('refuses next while the program runs, and pauses it', async function () {
        removeDir(dir);
        dir = scratchProgram(SPIN_DIR);
        await adapter.request('initialize', { adapterID: 'kuvo' });
        await adapter.request('launch', { dir });
        await adapter.request('configurationDone');
        const next = await adapter.request('next', { threadId: 1 });
        assert.strictEqual(next.success, false);
        assert.match(next.message, /not stopped/);
        assert.strictEqual((await adapter.request('pause', { threadId: 1 })).success, true);
        const stopped = await adapter.reader.take((m) => m.event === 'stopped');
        assert.strictEqual(stopped.body.reason, 'pause');
    });
});
