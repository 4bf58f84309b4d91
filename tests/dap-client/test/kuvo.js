// What the client tests share: the emulator started as a debug adapter (on
// its standard input and output, or listening on a port), a scratch copy of
// the test program's folder, and the program's lines found by their markers.
'use strict';

const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const here = path.resolve(__dirname, '..');
const repo = path.resolve(here, '..', '..');

// Set by the build's test entry; the defaults suit a build in build/release.
const KUVOEMU = process.env.KUVOEMU || path.join(repo, 'build', 'release', 'src', 'kuvoemu');
// The windowed program, run on Qt's offscreen platform.
const KUVO = process.env.KUVO || path.join(repo, 'build', 'release', 'src', 'ui', 'kuvo');
const PROGRAM_DIR = process.env.KUVO_DAP_PROGRAM ||
    path.join(repo, 'build', 'release', 'tests', 'dap-client', 'dapprog');
// The same program built to spin in wait() until hold is cleared.
const SPIN_DIR = process.env.KUVO_DAP_SPIN ||
    path.join(repo, 'build', 'release', 'tests', 'dap-client', 'dapspin');
const SOURCE_DIR = path.join(here, 'program');
const C_SOURCE = path.join(SOURCE_DIR, 'dapprog.c');
const ASM_SOURCE = path.join(SOURCE_DIR, 'dapprog_asm.s');

// The line of each "@name" marker in the program's sources.
function markers(file) {
    const lines = {};
    fs.readFileSync(file, 'utf8').split('\n').forEach((text, i) => {
        for (const m of text.matchAll(/@([a-z0-9-]+)/g)) lines[m[1]] = i + 1;
    });
    return lines;
}
const LINE = Object.assign({}, markers(C_SOURCE), markers(ASM_SOURCE));

// A fresh copy of a program's folder (the board writes its log there).
function scratchProgram(from = PROGRAM_DIR) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kuvo-dap-'));
    for (const name of fs.readdirSync(from)) {
        const file = path.join(from, name);
        if (fs.statSync(file).isFile()) fs.copyFileSync(file, path.join(dir, name));
    }
    return dir;
}

function removeDir(dir) {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

// A promise that fails after ms.
function within(promise, ms, what) {
    let timer;
    return Promise.race([
        promise.finally(() => clearTimeout(timer)),
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
        }),
    ]);
}

// The testsupport client, started on "kuvoemu --headless --dap" or connected
// to a port. It keeps every output event and the adapter's exit.
class KuvoClient extends DebugClient {
    constructor() {
        super(KUVOEMU, '', 'kuvo');
        this.outputs = [];
        this.on('output', (event) => this.outputs.push(event.body));
        this.stderr = '';
        this.kept = {};
        this.waiting = [];
    }

    // Standard input and output (no port), or a TCP connection to port.
    start(port) {
        if (typeof port === 'number') {
            const started = super.start(port);
            // The adapter closes a connection it will not serve (another
            // client's is still open, bad framing) with what was sent unread,
            // which the client may see as a reset: the close that follows
            // says it.
            this._socket.on('error', (e) => {
                if (e.code !== 'ECONNRESET') throw e;
            });
            return started;
        }
        const child = cp.spawn(KUVOEMU, ['--headless', '--dap'], { stdio: ['pipe', 'pipe', 'pipe'] });
        child.stdin.on('error', () => {});  // an adapter that has ended
        this._adapterProcess = child;
        this.child = child;
        this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
        child.stderr.on('data', (data) => { this.stderr += data.toString(); });
        this.connect(child.stdout, child.stdin);
        return new Promise((resolve, reject) => {
            child.once('spawn', resolve);
            child.once('error', reject);
        });
    }

    // Disconnects (when the adapter is still there to answer) and ends the
    // adapter or the connection.
    async stop() {
        const gone = this.child ? this.child.exitCode !== null || this.child.signalCode !== null
            : !this._socket || this._socket.destroyed;
        if (!gone) await within(this.disconnectRequest({}), 2000, 'disconnect').catch(() => {});
        this.stopAdapter();
    }

    // Every event is kept until a test takes it, so none is missed that
    // arrives before the test asks for it.
    emit(name, ...args) {
        const event = args[0];
        if (event && event.type === 'event') {
            (this.kept[name] = this.kept[name] || []).push(event);
            for (const wake of this.waiting.splice(0)) wake();
        }
        return super.emit(name, ...args);
    }

    // The next event of that name (or of any of a list of names) not yet
    // taken, waiting at most ms.
    async event(names, ms = 5000) {
        const wanted = [].concat(names);
        const deadline = Date.now() + ms;
        for (;;) {
            for (const name of wanted) {
                const list = this.kept[name] || [];
                if (list.length > 0) return list.shift();
            }
            const left = deadline - Date.now();
            if (left <= 0) throw new Error(`no event '${wanted.join("' or '")}' after ${ms} ms`);
            await within(new Promise((resolve) => this.waiting.push(resolve)), left, 'event').catch(() => {});
        }
    }

    // Forgets the events of that name not taken yet.
    forget(name) {
        this.kept[name] = [];
    }

    // The text of the output events of a category so far.
    output(category) {
        return this.outputs.filter((o) => o.category === category).map((o) => o.output).join('');
    }

    // initialize, launch (with stopOnEntry when asked), the breakpoints that
    // configure sets, configurationDone; resolves with the first stop when
    // one is expected.
    async launchWith(dir, configure, { stopOnEntry = false } = {}) {
        await this.initializeRequest();
        this._supportsConfigurationDoneRequest = true;
        await this.launchRequest({ dir, stopOnEntry });
        await this.event('initialized');
        if (configure) await configure();
        await this.configurationDoneRequest();
    }

    // Runs action (a request that lets the program go on) and waits for the
    // stop that follows; the stopped event's body.
    async until(action, ms = 5000) {
        this.forget('stopped');
        await action();
        return (await this.event('stopped', ms)).body;
    }

    async topFrames() {
        return (await this.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    }

    // The variables of a scope ('Locals', 'Globals', 'Registers') in a frame,
    // by name.
    async scope(name, frameId = 0) {
        const scopes = (await this.scopesRequest({ frameId })).body.scopes;
        const scope = scopes.find((s) => s.name === name);
        assert.ok(scope, `no scope ${name} in ${JSON.stringify(scopes.map((s) => s.name))}`);
        return this.children(scope.variablesReference);
    }

    async children(variablesReference) {
        const list = (await this.variablesRequest({ variablesReference })).body.variables;
        const byName = {};
        for (const v of list) byName[v.name] = v;
        return byName;
    }
}

// A breakpoint set on lines of one source; the response's breakpoints.
async function setLines(client, source, lines, extra = {}) {
    const response = await client.setBreakpointsRequest({
        source: { path: source },
        breakpoints: lines.map((line) => Object.assign({ line }, extra)),
    });
    return response.body.breakpoints;
}

// Raw DAP framing, for the tests that send what a client should not.
function frame(body) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    return `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`;
}

// Reads framed messages from a stream (a socket or the child's stdout).
class Reader {
    constructor(stream) {
        this.buffer = Buffer.alloc(0);
        this.messages = [];
        this.waiters = [];
        this.ended = false;
        stream.on('data', (data) => {
            this.buffer = Buffer.concat([this.buffer, data]);
            for (;;) {
                const end = this.buffer.indexOf('\r\n\r\n');
                if (end < 0) break;
                const length = Number(/Content-Length: *(\d+)/i.exec(this.buffer.toString('latin1', 0, end))[1]);
                if (this.buffer.length < end + 4 + length) break;
                this.messages.push(JSON.parse(this.buffer.toString('utf8', end + 4, end + 4 + length)));
                this.buffer = this.buffer.subarray(end + 4 + length);
            }
            this.wake();
        });
        stream.on('close', () => { this.ended = true; this.wake(); });
        stream.on('end', () => { this.ended = true; this.wake(); });
        // A connection the adapter closes before reading all that was sent
        // (a second client, bad framing) may end in a reset: an end too.
        stream.on('error', (e) => {
            if (e.code !== 'ECONNRESET') throw e;
            this.ended = true;
            this.wake();
        });
    }
    wake() {
        for (const w of this.waiters.splice(0)) w();
    }
    // The first message (kept or to come) that matches, taken off the list.
    async take(match, ms = 5000) {
        const deadline = Date.now() + ms;
        for (;;) {
            const i = this.messages.findIndex(match);
            if (i >= 0) return this.messages.splice(i, 1)[0];
            if (this.ended) throw new Error('the stream ended before the message came');
            const left = deadline - Date.now();
            if (left <= 0) throw new Error('no such message in time');
            await within(new Promise((resolve) => this.waiters.push(resolve)), left, 'message').catch(() => {});
        }
    }
    response(seq, ms) {
        return this.take((m) => m.type === 'response' && m.request_seq === seq, ms);
    }
    async closed(ms = 5000) {
        const deadline = Date.now() + ms;
        while (!this.ended) {
            const left = deadline - Date.now();
            if (left <= 0) throw new Error('the connection stayed open');
            await within(new Promise((resolve) => this.waiters.push(resolve)), left, 'close').catch(() => {});
        }
    }
}

// "kuvoemu --headless --dir DIR --dap-port 0" running the program (or, when
// windowed, "kuvo --dap-port 0 DIR" with its window offscreen): the process
// and the port it listens on.
async function startListening(dir, { windowed = false } = {}) {
    const child = windowed
        ? cp.spawn(KUVO, ['--dap-port', '0', dir], {
            stdio: ['ignore', 'pipe', 'pipe'],
            env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', SDL_AUDIODRIVER: 'dummy' },
        })
        : cp.spawn(KUVOEMU, ['--headless', '--dir', dir, '--dap-port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const port = await within(new Promise((resolve, reject) => {
        child.stderr.on('data', (data) => {
            stderr += data.toString();
            const m = /debug adapter listening on 127\.0\.0\.1 port (\d+)/.exec(stderr);
            if (m) resolve(Number(m[1]));
        });
        child.on('exit', () => reject(new Error(`the emulator ended: ${stderr}`)));
    }), 5000, 'the listening line');
    return { child, port, exited, stderr: () => stderr };
}

function connect(port) {
    return new Promise((resolve, reject) => {
        const socket = net.createConnection(port, '127.0.0.1', () => resolve(socket));
        socket.once('error', reject);
    });
}

module.exports = {
    KUVOEMU, KUVO, PROGRAM_DIR, SPIN_DIR, C_SOURCE, ASM_SOURCE, LINE,
    KuvoClient, scratchProgram, removeDir, setLines, frame, Reader, startListening, connect, within,
};
