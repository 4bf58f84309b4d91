// A client launches the program in "kuvoemu --headless --dap" and debugs it
// by its C and assembler lines.
'use strict';

const assert = require('assert');
const path = require('path');
const {
    KuvoClient, scratchProgram, removeDir, setLines, C_SOURCE, ASM_SOURCE, LINE, SPIN_DIR,
} = require('./kuvo');

const thread = { threadId: 1 };

describe('debugging a launched program', function () {
    let client;
    let dir;

    beforeEach(async function () {
        dir = scratchProgram();
        client = new KuvoClient();
        await client.start();
    });

    afterEach(async function () {
        await client.stop();
        removeDir(dir);
    });

    // Launches with breakpoints on C lines and waits for the first stop.
    async function runToLines(lines) {
        await client.launchWith(dir, () => setLines(client, C_SOURCE, lines));
        return (await client.event('stopped')).body;
    }

    async function expectExit(code) {
        const exited = await client.event('exited');
        assert.strictEqual(exited.body.exitCode, code);
        await client.event('terminated');
    }

    it('prints through the debug port as stdout output and exits with its code', async function () {
        await client.launchWith(dir);
        await expectExit(61);
        assert.strictEqual(client.output('stdout'), 'sum=30\nodd=61\nbye\n');
        await client.disconnectRequest({});
        const end = await client.exited;
        assert.deepStrictEqual(end, { code: 0, signal: null }, client.stderr);
    });

    it('stops at a C line with every frame of the nested calls named and placed', async function () {
        const [placed] = await setLinesAfterLaunch([LINE['square-mul']]);
        assert.strictEqual(placed.verified, true);
        assert.strictEqual(placed.line, LINE['square-mul']);
        assert.strictEqual(placed.source.path, C_SOURCE);
        const stop = (await client.event('stopped')).body;
        assert.strictEqual(stop.reason, 'breakpoint');
        assert.deepStrictEqual(stop.hitBreakpointIds, [placed.id]);

        const frames = await client.topFrames();
        assert.deepStrictEqual(frames.slice(0, 3).map((f) => [f.name, f.line, f.source && f.source.path]), [
            ['square', LINE['square-mul'], C_SOURCE],
            ['sum_squares', LINE['sum-call'], C_SOURCE],
            ['main', LINE['main-sum'], C_SOURCE],
        ]);
        for (const f of frames) assert.match(f.instructionPointerReference, /^0x[0-9A-F]{4}$/);
        // The start-up code that called main has no lines: a frame without a source.
        assert.strictEqual(frames.length, 4);
        assert.strictEqual(frames[3].source, undefined);
        // Each frame's own variables: square's argument; its caller's locals
        // (which it keeps in registers that square has since reused).
        assert.strictEqual((await client.scope('Locals', 0)).v.value, '1');
        const outer = await client.scope('Locals', 1);
        for (const name of ['n', 'total', 'i']) assert.ok(outer[name], `${name} in ${Object.keys(outer)}`);
    });

    // Launches and sets the breakpoints once initialized; the response's list.
    async function setLinesAfterLaunch(lines) {
        let placed;
        await client.launchWith(dir, async () => { placed = await setLines(client, C_SOURCE, lines); });
        return placed;
    }

    it('moves by C lines with next, stepIn and stepOut', async function () {
        await runToLines([LINE['main-sum']]);
        await setLines(client, C_SOURCE, []);
        const steps = [
            ['stepIn', 'sum_squares', LINE['sum-first']],
            ['next', 'sum_squares', LINE['sum-for']],
            ['next', 'sum_squares', LINE['sum-call']],
            ['stepIn', 'square', LINE['square-first']],
            ['next', 'square', LINE['square-mul']],
            ['stepOut', 'sum_squares', LINE['sum-call']],
            ['stepOut', 'main', LINE['main-sum']],
            ['next', 'main', LINE['main-bump']],
            ['next', 'main', LINE['main-print']],
        ];
        for (const [request, name, line] of steps) {
            const stop = await client.until(() => client.send(request, thread));
            assert.strictEqual(stop.reason, 'step', request);
            const [top] = await client.topFrames();
            assert.deepStrictEqual([top.name, top.line], [name, line], `after ${request}`);
        }
    });

    it('reads a local and a global after a step, and a structure\'s members', async function () {
        await runToLines([LINE['main-sum']]);
        await client.until(() => client.nextRequest(thread));
        const locals = await client.scope('Locals');
        assert.strictEqual(locals.result.value, '30');
        assert.strictEqual(locals.result.type, 'int');
        assert.strictEqual((await client.scope('Globals')).counter.value, '0');

        await client.until(() => client.nextRequest(thread));
        const globals = await client.scope('Globals');
        assert.strictEqual(globals.counter.value, '30');
        // Only what the program holds: no declaration that was never linked.
        for (const v of Object.values(globals)) assert.ok(v.memoryReference, `${v.name} = ${v.value}`);
        const members = await client.children(globals.origin.variablesReference);
        assert.deepStrictEqual([members.x.value, members.y.value], ['3', '-4']);
        const hover = await client.evaluateRequest({ expression: 'origin.y', frameId: 0, context: 'hover' });
        assert.strictEqual(hover.body.result, '-4');
    });

    // Conditions, hit counts and log points on square()'s line, which runs
    // for v = 1..4: the values of v at the stops, and the log's text.
    const conditional = [
        { what: 'a condition', fields: { condition: 'byte(calls) == 3' }, stops: ['3'], log: '' },
        // C names in scope mean the variables, even one named like a register.
        { what: 'a condition on a C parameter', fields: { condition: 'v == 3' }, stops: ['3'], log: '' },
        { what: 'a condition on a C global', fields: { condition: 'calls >= 3' }, stops: ['3', '4'], log: '' },
        {
            what: 'a log point with C names', fields: { logMessage: 'v={v:d} calls={calls:d}' }, stops: [],
            log: 'v=1 calls=1\nv=2 calls=2\nv=3 calls=3\nv=4 calls=4\n',
        },
        { what: 'a hit count', fields: { hitCondition: '3' }, stops: ['3', '4'], log: '' },
        {
            what: 'a log point', fields: { logMessage: 'square call {byte(calls):d}' }, stops: [],
            log: 'square call 1\nsquare call 2\nsquare call 3\nsquare call 4\n',
        },
    ];
    for (const { what, fields, stops, log } of conditional) {
        it(`stops where ${what} says`, async function () {
            await client.launchWith(dir, () => setLines(client, C_SOURCE, [LINE['square-mul']], fields));
            const seen = [];
            for (;;) {
                const next = await client.event(['stopped', 'exited']);
                if (next.event === 'exited') break;
                seen.push((await client.evaluateRequest({ expression: 'v', frameId: 0 })).body.result);
                await client.continueRequest(thread);
            }
            assert.deepStrictEqual(seen, stops);
            assert.strictEqual(client.output('console'), log);
        });
    }

    it('stops at the line that writes a global watched by a data breakpoint', async function () {
        await runToLines([LINE['main-sum']]);
        const info = (await client.dataBreakpointInfoRequest({ name: 'counter' })).body;
        assert.ok(info.dataId, info.description);
        assert.deepStrictEqual(info.accessTypes.sort(), ['read', 'readWrite', 'write']);
        const set = await client.setDataBreakpointsRequest({
            breakpoints: [{ dataId: info.dataId, accessType: 'write' }],
        });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
        const stop = await client.until(() => client.continueRequest(thread));
        assert.strictEqual(stop.reason, 'data breakpoint');
        const [top, caller] = await client.topFrames();
        assert.deepStrictEqual([top.name, top.line], ['bump', LINE['bump-write']]);
        assert.deepStrictEqual([caller.name, caller.line], ['main', LINE['main-bump']]);
        assert.strictEqual((await client.scope('Globals')).counter.value, '30');
        await client.setDataBreakpointsRequest({ breakpoints: [] });
        await client.continueRequest(thread);
        await expectExit(61);
    });

    it('changes what the program prints through setVariable', async function () {
        await runToLines([LINE['main-print']]);
        const set = await client.setVariableRequest({
            variablesReference: await scopeRef('Locals'), name: 'result', value: '77',
        });
        assert.strictEqual(set.body.value, '77');
        const globalSet = await client.setVariableRequest({
            variablesReference: await scopeRef('Globals'), name: 'counter', value: '10',
        });
        assert.strictEqual(globalSet.body.value, '10');
        await client.continueRequest(thread);
        // odd = 2 * counter + 1 from the new counter.
        await expectExit(21);
        assert.strictEqual(client.output('stdout'), 'sum=77\nodd=21\nbye\n');
    });

    async function scopeRef(name, frameId = 0) {
        const scopes = (await client.scopesRequest({ frameId })).body.scopes;
        return scopes.find((s) => s.name === name).variablesReference;
    }

    it('stops on lines of an assembler source and steps by them', async function () {
        await client.launchWith(dir, () => setLines(client, ASM_SOURCE, [LINE['asm-double']]));
        const stop = (await client.event('stopped')).body;
        assert.strictEqual(stop.reason, 'breakpoint');
        const [top, caller] = await client.topFrames();
        assert.strictEqual(top.source.path, ASM_SOURCE);
        assert.strictEqual(top.line, LINE['asm-double']);
        assert.deepStrictEqual([caller.name, caller.line], ['main', LINE['main-asm']]);
        // The argument, counter = 30, arrives in A.
        const registers = await client.scope('Registers');
        assert.match(registers.AF.value, /^0x1E[0-9A-F]{2}$/);
        await client.until(() => client.nextRequest(thread));
        assert.strictEqual((await client.topFrames())[0].line, LINE['asm-inc']);
        assert.match((await client.scope('Registers')).AF.value, /^0x3C/);
        await client.until(() => client.stepOutRequest(thread));
        assert.strictEqual((await client.topFrames())[0].name, 'main');
    });

    it('disassembles with source lines, reads and writes memory', async function () {
        await runToLines([LINE['main-print']]);
        const [top] = await client.topFrames();
        const pc = top.instructionPointerReference;
        const code = (await client.disassembleRequest({ memoryReference: pc, instructionCount: 4 })).body;
        assert.strictEqual(code.instructions.length, 4);
        assert.strictEqual(code.instructions[0].address, pc);
        assert.strictEqual(code.instructions[0].location.path, C_SOURCE);
        assert.strictEqual(code.instructions[0].line, LINE['main-print']);
        for (const i of code.instructions) {
            assert.ok(i.instruction.length > 0);
            assert.match(i.instructionBytes, /^[0-9A-F]{2}( [0-9A-F]{2}){0,3}$/);
        }
        // Backwards from the PC: the instructions before it end at it.
        const before = (await client.disassembleRequest({
            memoryReference: pc, instructionOffset: -3, instructionCount: 4,
        })).body.instructions;
        assert.strictEqual(before[3].address, pc);

        const counter = (await client.scope('Globals')).counter;
        const read = async () => Buffer.from((await client.customRequest('readMemory', {
            memoryReference: counter.memoryReference, count: 2,
        })).body.data, 'base64');
        assert.deepStrictEqual([...await read()], [30, 0]);
        const written = await client.customRequest('writeMemory', {
            memoryReference: counter.memoryReference, data: Buffer.from([5, 0]).toString('base64'),
        });
        assert.strictEqual(written.body.bytesWritten, 2);
        assert.deepStrictEqual([...await read()], [5, 0]);
        assert.strictEqual((await client.scope('Globals')).counter.value, '5');
        await client.continueRequest(thread);
        await expectExit(11);
    });

    // Function and instruction breakpoints stop with their own reasons.
    it('stops at function and instruction breakpoints with their reasons', async function () {
        await client.launchWith(dir, async () => {
            const set = await client.setFunctionBreakpointsRequest({
                breakpoints: [{ name: 'bump' }, { name: 'no_such_function' }],
            });
            assert.strictEqual(set.body.breakpoints[0].verified, true);
            assert.strictEqual(set.body.breakpoints[1].verified, false);
            assert.ok(set.body.breakpoints[1].message);
        });
        const stop = (await client.event('stopped')).body;
        assert.strictEqual(stop.reason, 'function breakpoint');
        const [top] = await client.topFrames();
        assert.strictEqual(top.name, 'bump');

        const code = (await client.disassembleRequest({
            memoryReference: top.instructionPointerReference, instructionCount: 3,
        })).body.instructions;
        const target = code[2].address;
        await client.setFunctionBreakpointsRequest({ breakpoints: [] });
        const placed = await client.customRequest('setInstructionBreakpoints', {
            breakpoints: [{ instructionReference: target }],
        });
        const second = await client.until(() => client.continueRequest(thread));
        assert.strictEqual(second.reason, 'instruction breakpoint');
        assert.deepStrictEqual(second.hitBreakpointIds, [placed.body.breakpoints[0].id]);
        assert.strictEqual((await client.topFrames())[0].instructionPointerReference, target);
    });

    it('pauses a running program and continues it', async function () {
        removeDir(dir);
        dir = scratchProgram(SPIN_DIR);
        await client.launchWith(dir);
        await new Promise((resolve) => setTimeout(resolve, 200));
        const stop = await client.until(() => client.pauseRequest(thread));
        assert.strictEqual(stop.reason, 'pause');
        const [top, caller] = await client.topFrames();
        assert.strictEqual(top.name, 'wait');
        assert.ok([LINE['wait-test'], LINE['wait-loop']].includes(top.line), `line ${top.line}`);
        assert.strictEqual(caller.name, 'main');
        const ticks = Number((await client.scope('Globals')).ticks.value);
        assert.ok(ticks > 0);

        // It runs on after continue (ticks grow), and ends once hold is cleared.
        await client.continueRequest(thread);
        await new Promise((resolve) => setTimeout(resolve, 100));
        await client.until(() => client.pauseRequest(thread));
        const later = await client.scope('Globals');
        assert.ok(Number(later.ticks.value) > ticks);
        await client.setVariableRequest({ variablesReference: await scopeRef('Globals'), name: 'hold', value: '0' });
        await client.continueRequest(thread);
        await expectExit(61);
    });
});
