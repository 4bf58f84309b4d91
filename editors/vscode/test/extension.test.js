// The extension's manifest and its adapter descriptors, with a stand-in for
// the vscode module; and, when KUVO_BUILD names a build tree, a debug session
// started exactly as the extension starts it, on the hello example.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Module = require('node:module');

const root = path.resolve(__dirname, '..');
const repo = path.resolve(root, '../..');

// A recording stand-in for what the extension uses of the vscode module.
const fake = {
    settings: {},
    registered: {},
    errors: [],
    module: {
        DebugAdapterExecutable: class { constructor(command, args, options) { Object.assign(this, { command, args, options }); } },
        DebugAdapterServer: class { constructor(port, host) { Object.assign(this, { port, host }); } },
        workspace: { getConfiguration: () => ({ get: (key, fallback) => fake.settings[key] ?? fallback }) },
        window: { showErrorMessage: (text) => fake.errors.push(text) },
        debug: {
            registerDebugConfigurationProvider: (type, provider) => { fake.registered.provider = { type, provider }; return {}; },
            registerDebugAdapterDescriptorFactory: (type, factory) => { fake.registered.factory = { type, factory }; return {}; },
        },
    },
};
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
    return request === 'vscode' ? 'vscode' : resolve.call(this, request, ...rest);
};
require.cache.vscode = { id: 'vscode', filename: 'vscode', loaded: true, exports: fake.module };

const extension = require(path.join(root, 'extension.js'));
extension.activate({ subscriptions: [] });
const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const folder = { uri: { fsPath: '/home/dev/game' } };

test('the manifest contributes the kuvo debugger with the attributes its configurations use', () => {
    const [debuggerEntry] = manifest.contributes.debuggers;
    assert.equal(debuggerEntry.type, 'kuvo');
    assert.equal(debuggerEntry.label, 'KUVO Z80 board');
    assert.ok(fs.existsSync(path.join(root, manifest.main)));
    const attributes = debuggerEntry.configurationAttributes;
    for (const [request, required] of [['launch', 'dir'], ['attach', 'port']])
        assert.deepEqual(attributes[request].required, [required]);
    const declared = (request) => new Set(['type', 'request', 'name', ...Object.keys(attributes[request].properties)]);
    const configurations = [...debuggerEntry.initialConfigurations, ...debuggerEntry.configurationSnippets.map((s) => s.body)];
    for (const configuration of configurations) {
        const known = declared(configuration.request);
        for (const key of Object.keys(configuration)) assert.ok(known.has(key), `${configuration.name}: ${key} is not declared`);
    }
    assert.deepEqual(manifest.contributes.breakpoints.map((b) => b.language).sort(), ['asm', 'c', 'z80']);
});

test('a launch starts kuvo --dap, or kuvoemu --headless --dap, in the workspace folder', () => {
    const cases = [
        { config: {}, settings: {}, command: 'kuvo', args: ['--dap'] },
        { config: { headless: true }, settings: {}, command: 'kuvoemu', args: ['--headless', '--dap'] },
        { config: { headless: false }, settings: { emulatorPath: '/opt/kuvo/bin/kuvo' }, command: '/opt/kuvo/bin/kuvo', args: ['--dap'] },
        { config: { headless: true }, settings: { headlessEmulatorPath: '/b/kuvoemu' }, command: '/b/kuvoemu', args: ['--headless', '--dap'] },
        { config: { emulator: './kuvoemu', headless: true, emulatorArgs: ['--diag', 'all'] }, settings: { headlessEmulatorPath: '/b/kuvoemu' },
          command: './kuvoemu', args: ['--headless', '--dap', '--diag', 'all'] },
    ];
    const { factory } = fake.registered.factory;
    for (const c of cases) {
        fake.settings = c.settings;
        const descriptor = factory.createDebugAdapterDescriptor({
            configuration: { type: 'kuvo', request: 'launch', dir: '/d', ...c.config }, workspaceFolder: folder });
        assert.ok(descriptor instanceof fake.module.DebugAdapterExecutable, JSON.stringify(c));
        assert.equal(descriptor.command, c.command);
        assert.deepEqual(descriptor.args, c.args);
        assert.equal(descriptor.options.cwd, '/home/dev/game');
    }
    fake.settings = {};
});

test('an attach connects to the port on 127.0.0.1', () => {
    const { factory } = fake.registered.factory;
    const descriptor = factory.createDebugAdapterDescriptor({ configuration: { type: 'kuvo', request: 'attach', port: 4711 } });
    assert.ok(descriptor instanceof fake.module.DebugAdapterServer);
    assert.deepEqual({ port: descriptor.port, host: descriptor.host }, { port: 4711, host: '127.0.0.1' });
});

test('configurations are completed, or refused with the reason', () => {
    const { provider } = fake.registered.provider;
    const empty = provider.resolveDebugConfiguration(folder, {});
    assert.equal(empty.request, 'launch');
    assert.equal(empty.dir, '${workspaceFolder}/build');

    const launch = provider.resolveDebugConfigurationWithSubstitutedVariables(folder,
        { type: 'kuvo', request: 'launch', dir: 'out', sourceRoot: 'src' });
    assert.equal(launch.dir, '/home/dev/game/out');
    assert.equal(launch.sourceRoot, '/home/dev/game/src');

    const refused = [
        [{ type: 'kuvo', request: 'launch' }, /launch needs "dir"/],
        [{ type: 'kuvo', request: 'attach' }, /attach needs "port"/],
        [{ type: 'kuvo', request: 'attach', port: 70000 }, /attach needs "port"/],
    ];
    for (const [config, message] of refused) {
        fake.errors = [];
        assert.equal(provider.resolveDebugConfigurationWithSubstitutedVariables(folder, config), undefined);
        assert.match(fake.errors[0], message);
    }
});

// A tiny DAP client on a child process's standard input and output.
function client(child) {
    let buffer = Buffer.alloc(0);
    let seq = 0;
    const waiting = [];
    const seen = [];
    child.stdout.on('data', (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        for (;;) {
            const end = buffer.indexOf('\r\n\r\n');
            if (end < 0) return;
            const length = Number(/Content-Length: *(\d+)/i.exec(buffer.subarray(0, end).toString())[1]);
            if (buffer.length < end + 4 + length) return;
            const message = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString());
            buffer = buffer.subarray(end + 4 + length);
            seen.push(message);
            for (const w of [...waiting]) if (w.match(message)) { waiting.splice(waiting.indexOf(w), 1); w.resolve(message); }
        }
    });
    const waitFor = (match) => {
        const earlier = seen.find(match);
        return earlier ? Promise.resolve(earlier) : new Promise((resolve) => waiting.push({ match, resolve }));
    };
    return {
        waitFor,
        request(command, args) {
            const message = JSON.stringify({ seq: ++seq, type: 'request', command, arguments: args });
            child.stdin.write(`Content-Length: ${Buffer.byteLength(message)}\r\n\r\n${message}`);
            const mine = seq;
            return waitFor((m) => m.type === 'response' && m.request_seq === mine);
        },
    };
}

test('the adapter the extension starts stops at a breakpoint on a C line', { skip: !process.env.KUVO_BUILD && 'set KUVO_BUILD to a build tree' }, async () => {
    const build = path.resolve(process.env.KUVO_BUILD);
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kuvo-vscode-'));
    const source = path.join(repo, 'sdk/examples/hello/hello.c');
    execFileSync(path.join(repo, 'sdk/kuvo-cc'), ['--debug', '-o', path.join(work, 'hello'), source],
                 { env: { ...process.env, KUVO_SDK: path.join(build, 'sdk/kit') }, stdio: 'ignore' });
    const { provider } = fake.registered.provider;
    const { factory } = fake.registered.factory;
    // What VS Code sends: the whole configuration, the extension's own attributes included.
    const config = provider.resolveDebugConfigurationWithSubstitutedVariables({ uri: { fsPath: work } }, {
        type: 'kuvo', request: 'launch', name: 'hello', dir: 'hello', stopOnEntry: false, headless: true,
        emulator: path.join(build, 'src/kuvoemu'), emulatorArgs: [], __sessionId: 'x' });
    const descriptor = factory.createDebugAdapterDescriptor({ configuration: config, workspaceFolder: { uri: { fsPath: work } } });
    const child = spawn(descriptor.command, descriptor.args, { cwd: descriptor.options.cwd, stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    try {
        const dap = client(child);
        const init = await dap.request('initialize', { clientID: 'vscode', adapterID: 'kuvo', linesStartAt1: true,
                                                       columnsStartAt1: true, pathFormat: 'path' });
        assert.ok(init.success, init.message);
        const launched = await dap.request('launch', config);
        assert.ok(launched.success, launched.message);
        await dap.waitFor((m) => m.type === 'event' && m.event === 'initialized');
        const set = await dap.request('setBreakpoints', { source: { name: 'hello.c', path: source }, breakpoints: [{ line: 27 }] });
        assert.equal(set.body.breakpoints[0].verified, true);
        await dap.request('configurationDone', {});
        const stopped = await dap.waitFor((m) => m.type === 'event' && m.event === 'stopped');
        assert.equal(stopped.body.reason, 'breakpoint');
        const trace = await dap.request('stackTrace', { threadId: stopped.body.threadId });
        const [top] = trace.body.stackFrames;
        assert.deepEqual({ name: top.name, line: top.line, path: top.source.path }, { name: 'main', line: 27, path: source });
        assert.ok((await dap.request('disconnect', { terminateDebuggee: true })).success);
        assert.equal(await exited, 0);
    } finally {
        child.kill();
        fs.rmSync(work, { recursive: true, force: true });
    }
});
