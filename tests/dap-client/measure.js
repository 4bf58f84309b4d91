// Responsiveness and speed of the debug adapter, seen from a client
// (`npm run measure`; the figures are printed, never asserted):
//  - continue to the stopped event of a breakpoint one loop turn away (an
//    upper bound of breakpoint hit to stopped), and continue to its response
//    (the program runs again as that is sent);
//  - stackTrace, scopes and variables at a stop;
//  - the board's speed on the spinning program: wait()'s turns per second
//    with no client, with a client attached and no breakpoints, and
//    `kuvoemu --headless --stats` for the emulated MHz without a debugger.
'use strict';

const cp = require('child_process');
const {
    KUVOEMU, KuvoClient, scratchProgram, removeDir, setLines, startListening, C_SOURCE, LINE, SPIN_DIR,
} = require('./test/kuvo');

const thread = { threadId: 1 };
const now = () => Number(process.hrtime.bigint()) / 1e6;

async function timed(fn) {
    const start = now();
    const result = await fn();
    return [now() - start, result];
}

function summary(name, times) {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    console.log(`${name.padEnd(34)} median ${at(0.5).toFixed(2)} ms  p95 ${at(0.95).toFixed(2)} ms  ` +
        `max ${sorted[sorted.length - 1].toFixed(2)} ms  (${times.length})`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function responsiveness(rounds) {
    const dir = scratchProgram(SPIN_DIR);
    const client = new KuvoClient();
    await client.start();
    await client.launchWith(dir, () => setLines(client, C_SOURCE, [LINE['wait-loop']]));
    await client.event('stopped');
    const t = { stop: [], cont: [], stackTrace: [], scopes: [], globals: [], registers: [] };
    for (let i = 0; i < rounds; ++i) {
        client.forget('stopped');
        const start = now();
        await client.continueRequest(thread);
        t.cont.push(now() - start);
        await client.event('stopped');
        t.stop.push(now() - start);
        t.stackTrace.push((await timed(() => client.stackTraceRequest({ threadId: 1 })))[0]);
        const [ms, scopes] = await timed(() => client.scopesRequest({ frameId: 0 }));
        t.scopes.push(ms);
        const ref = (name) => scopes.body.scopes.find((s) => s.name === name).variablesReference;
        t.globals.push((await timed(() => client.variablesRequest({ variablesReference: ref('Globals') })))[0]);
        t.registers.push((await timed(() => client.variablesRequest({ variablesReference: ref('Registers') })))[0]);
    }
    summary('continue -> stopped (breakpoint)', t.stop);
    summary('continue -> its response', t.cont);
    summary('stackTrace', t.stackTrace);
    summary('scopes', t.scopes);
    summary('variables (globals)', t.globals);
    summary('variables (registers)', t.registers);
    await client.stop();
    removeDir(dir);
}

async function ticksNow(client) {
    client.forget('stopped');
    await client.pauseRequest(thread);
    await client.event('stopped');
    const scopes = (await client.scopesRequest({ frameId: 0 })).body.scopes;
    const globals = scopes.find((s) => s.name === 'Globals').variablesReference;
    const list = (await client.variablesRequest({ variablesReference: globals })).body.variables;
    return [now(), Number(list.find((v) => v.name === 'ticks').value)];
}

async function attachTo(port) {
    const client = new KuvoClient();
    await client.start(port);
    await client.initializeRequest();
    await client.attachRequest({});
    await client.event('initialized');
    await client.configurationDoneRequest();
    return client;
}

async function speed(seconds) {
    const dir = scratchProgram(SPIN_DIR);
    const board = await startListening(dir);
    // No client: turns between two short visits.
    let client = await attachTo(board.port);
    const [t0, n0] = await ticksNow(client);
    await client.disconnectRequest({});
    client.stopAdapter();
    await sleep(seconds * 1000);
    client = await attachTo(board.port);
    const [t1, n1] = await ticksNow(client);
    const alone = (n1 - n0) / ((t1 - t0) / 1000);
    // A client attached, no breakpoints.
    await client.continueRequest(thread);
    await sleep(seconds * 1000);
    const [t2, n2] = await ticksNow(client);
    const attached = (n2 - n1) / ((t2 - t1) / 1000);
    await client.disconnectRequest({});
    client.stopAdapter();
    board.child.kill();
    await board.exited;
    removeDir(dir);

    const stats = cp.spawnSync(KUVOEMU, ['--headless', '--dir', SPIN_DIR, '--frames', '6000', '--stats'],
        { encoding: 'utf8' });
    const mhz = Number(/emulated MHz: ([0-9.]+)/.exec(stats.stderr)[1]);
    console.log(`wait() turns per second, no client:          ${alone.toFixed(0)}`);
    console.log(`wait() turns per second, client attached:    ${attached.toFixed(0)} ` +
        `(${(100 * attached / alone).toFixed(1)} % of no client)`);
    console.log(`kuvoemu --headless --stats, no debugger:     ${mhz.toFixed(1)} emulated MHz ` +
        `(so about ${(mhz * attached / alone).toFixed(1)} MHz attached)`);
}

(async () => {
    await responsiveness(Number(process.env.ROUNDS || 200));
    await speed(Number(process.env.SECONDS || 3));
})().catch((e) => {
    console.error(e);
    process.exit(1);
});
