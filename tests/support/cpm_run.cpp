// Runs a CP/M program (by default the ZEXDOC exerciser) on the processor and
// prints its console output as it goes.
// Usage: cpm_run [program.com [max-T-states]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "support/cpm_machine.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : KUVO_TESTDATA_DIR "/zexdoc.com";
    auto machine = std::make_unique<CpmMachine>();
    std::string error;
    if (!machine->LoadCom(path, &error)) {
        std::cerr << "cpm_run: " << error << "\n";
        return 2;
    }
    machine->echo = &std::cout;
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long limit = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 200'000'000'000ULL;
    const bool finished = machine->Run(limit);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n%s after %llu T-states in %.1f s (%.0f emulated MHz)\n", finished ? "Finished" : "Stopped",
                static_cast<unsigned long long>(machine->tstates), seconds,
                static_cast<double>(machine->tstates) / seconds / 1e6);
    return finished ? 0 : 1;
}
