// What saving and loading the whole machine costs, on the demo software
// after 600 frames with text typed (its screen, sound and SD card in use).
//
//   Save_DemoState     the board's chunks, compressed and framed into the
//                      file's bytes (thumbnail already encoded), in memory
//   Load_DemoState     those bytes checked, decompressed and loaded into the
//                      running board (all or nothing: the running machine is
//                      kept first, to go back to on an error)
//   file_bytes         the size of the state file
//   machine_bytes      its machine's chunks before compression
// The goal is under 20 ms for each.
//
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench state_bench && build-bench/bench/state_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_folder.h"
#include "machine/board.h"
#include "state/machine_state.h"
#include "support/null_host.h"

namespace {

// The demo in a folder of its own, run for 600 frames with typed keys.
class DemoBoard {
public:
    DemoBoard() : folder_("state") {
        board_ = std::make_unique<TKUVOBoard>(host_, folder_.Options());
        const char* text = "HELLO KUVO";
        for (int slice = 0; slice < 640; ++slice) {  // 300000 T-states each: 600 frames
            if (slice >= 100 && slice < 120 && text[(slice - 100) / 2] != '\0') {
                const uint16_t key = static_cast<uint16_t>(text[(slice - 100) / 2]);
                if (slice % 2 == 0)
                    board_->HostKeyDown(key, 0);
                else
                    board_->HostKeyUp(key, 0);
            }
            board_->RunSlice();
        }
    }
    ~DemoBoard() { board_.reset(); }
    TKUVOBoard& Board() { return *board_; }

private:
    DemoFolder folder_;
    NullHost host_;
    std::unique_ptr<TKUVOBoard> board_;
};

void Save_DemoState(benchmark::State& state) {
    DemoBoard demo;
    std::vector<uint8_t> file;
    for (auto _ : state) {
        file = SaveMachineStateFile(demo.Board(), {}, "state_bench");
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["machine_bytes"] = static_cast<double>(DecodeStateFile(file).chunks.size());
}

void Load_DemoState(benchmark::State& state) {
    DemoBoard demo;
    const std::vector<uint8_t> file = SaveMachineStateFile(demo.Board(), {}, "state_bench");
    for (auto _ : state) LoadMachineStateFile(demo.Board(), file, /*acceptChangedCard=*/false);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

}  // namespace

BENCHMARK(Save_DemoState)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_DemoState)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
