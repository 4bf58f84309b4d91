// kuvoemu: the KUVO Z80 Board Emulator.
#include <iostream>

#include "headless/runner.h"

int main(int argc, char** argv) {
    RunnerOptions options;
    std::string error;
    // A bad argument ends with the usage status and a pointer to --help, before any board is
    // built.
    if (!ParseRunnerArguments(argc, argv, &options, &error)) {
        std::cerr << "kuvoemu: " << error << "\nTry 'kuvoemu --help'.\n";
        return kExitUsage;
    }
    // --help, then --version, are answered before --headless is demanded, so either works on its
    // own.
    if (options.help) {
        PrintRunnerHelp(std::cout);
        return kExitOk;
    }
    if (options.version) {
        std::cout << "kuvoemu " KUVO_VERSION "\n";
        return kExitOk;
    }
    if (!options.headless) {
        std::cerr << "kuvoemu: this build has no windows yet; run it with --headless\n";
        return kExitUsage;
    }
    // The two adapter modes exclude each other. Neither accepts the state file options, which only
    // RunHeadless uses.
    if (options.dap || options.dapPort) {
        if (options.dap && options.dapPort) {
            std::cerr << "kuvoemu: --dap and --dap-port exclude each other\n";
            return kExitUsage;
        }
        if (!options.loadState.empty() || !options.saveState.empty()) {
            std::cerr << "kuvoemu: --load-state and --save-state are for runs without --dap or --dap-port\n";
            return kExitUsage;
        }
        return RunHeadlessDap(options);
    }
    return RunHeadless(options);
}
