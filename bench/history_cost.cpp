// What the history ring costs the running demo, and what it holds.
//
//   Demo_Unpaced/0     the demo run slice after slice, unpaced, history off
//   Demo_Unpaced/1     the same with the history on (a snapshot every few
//                      frames); emulated_MHz against /0 is the ring's cost
//                      (the goal: at least 90% of the speed without it)
//   ring_MB, ring_s    after 30 s of emulated time: the memory the ring
//                      holds and the emulated time it reaches back
//
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench history_cost && build-bench/bench/history_cost
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "demo_folder.h"
#include "machine/board.h"
#include "machine/z80_thread.h"
#include "support/null_host.h"

namespace {

void Demo_Unpaced(benchmark::State& state) {
    const DemoFolder demo("history");
    {
        NullHost host;
        TKUVOBoard board(host, demo.Options());
        board.SetHistoryEnabled(state.range(0) != 0);
        // 30 s of emulated time, as the CPU thread runs it.
        constexpr int kSlices = 30 * 1000 / 9;
        const auto start = std::chrono::steady_clock::now();
        int64_t slices = 0;
        for (auto _ : state) {
            for (int i = 0; i < kSlices; ++i) board.RunSlice();
            slices += kSlices;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["emulated_MHz"] =
            static_cast<double>(slices) * Z80Thread::kSliceBudget / seconds / 1e6;
        const HistoryStatistics held = board.HistoryStats();
        state.counters["ring_MB"] = static_cast<double>(held.bytes) / (1 << 20);
        state.counters["ring_s"] = held.seconds;
        state.counters["snapshots"] = static_cast<double>(held.snapshots);
    }
}

}  // namespace

BENCHMARK(Demo_Unpaced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
