// The KUVO board's debugger in VS Code. The emulator is its own debug
// adapter: a launch starts `kuvo --dap` (or `kuvoemu --headless --dap`) and
// talks to it on standard input and output; an attach connects to a board
// started with `--dap-port N` on 127.0.0.1.
'use strict';

const path = require('path');
const vscode = require('vscode');

const TYPE = 'kuvo';

// The adapter's command line for a launch configuration; settings holds the
// kuvo.* settings (emulatorPath, headlessEmulatorPath).
function adapterCommand(config, settings) {
    const headless = config.headless === true;
    const program = config.emulator || (headless ? settings.headlessEmulatorPath || 'kuvoemu'
                                                 : settings.emulatorPath || 'kuvo');
    const args = headless ? ['--headless', '--dap'] : ['--dap'];
    if (Array.isArray(config.emulatorArgs)) args.push(...config.emulatorArgs.map(String));
    return { program, args };
}

// A configuration ready to send, its variables substituted; a text saying
// what is wrong with it otherwise. folder is the workspace folder's path or
// undefined.
function checkConfiguration(config, folder) {
    const resolved = Object.assign({}, config);
    if (resolved.request === 'attach') {
        const port = Number(resolved.port);
        if (!Number.isInteger(port) || port < 1 || port > 65535)
            return { error: 'attach needs "port": the port of a board started with --dap-port N' };
        resolved.port = port;
        resolved.host = resolved.host || '127.0.0.1';
        return { config: resolved };
    }
    if (typeof resolved.dir !== 'string' || resolved.dir === '')
        return { error: 'launch needs "dir": the folder with config.txt that kuvo-cc --debug -o DIR wrote' };
    const base = folder || process.cwd();
    resolved.dir = path.resolve(base, resolved.dir);
    if (typeof resolved.sourceRoot === 'string' && resolved.sourceRoot !== '')
        resolved.sourceRoot = path.resolve(base, resolved.sourceRoot);
    return { config: resolved };
}

function settings() {
    const section = vscode.workspace.getConfiguration('kuvo');
    return {
        emulatorPath: section.get('emulatorPath', 'kuvo'),
        headlessEmulatorPath: section.get('headlessEmulatorPath', 'kuvoemu'),
    };
}

class ConfigurationProvider {
    // F5 with no launch.json: the program in the workspace's build folder.
    resolveDebugConfiguration(folder, config) {
        if (!config.type && !config.request && !config.name) {
            return {
                type: TYPE,
                request: 'launch',
                name: 'Debug on the KUVO board',
                dir: '${workspaceFolder}/build',
                stopOnEntry: false,
            };
        }
        return config;
    }

    resolveDebugConfigurationWithSubstitutedVariables(folder, config) {
        const checked = checkConfiguration(config, folder ? folder.uri.fsPath : undefined);
        if (checked.error) {
            vscode.window.showErrorMessage('KUVO: ' + checked.error);
            return undefined;
        }
        return checked.config;
    }
}

class DescriptorFactory {
    createDebugAdapterDescriptor(session) {
        const config = session.configuration;
        if (config.request === 'attach')
            return new vscode.DebugAdapterServer(Number(config.port), config.host || '127.0.0.1');
        const { program, args } = adapterCommand(config, settings());
        const folder = session.workspaceFolder;
        const options = folder ? { cwd: folder.uri.fsPath } : undefined;
        return new vscode.DebugAdapterExecutable(program, args, options);
    }
}

function activate(context) {
    context.subscriptions.push(
        vscode.debug.registerDebugConfigurationProvider(TYPE, new ConfigurationProvider()),
        vscode.debug.registerDebugAdapterDescriptorFactory(TYPE, new DescriptorFactory()));
}

function deactivate() {}

module.exports = { activate, deactivate, adapterCommand, checkConfiguration };
