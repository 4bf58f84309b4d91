// What the video viewers cost the running demo.
//
//   Demo_Viewers/0   the demo run slice after slice, unpaced, no viewer open
//   Demo_Viewers/1   a viewer open: a snapshot of the video every frame
//   Demo_Viewers/2   the events window open as well: the processor's hook
//                    before every instruction and the event log
//   emulated_MHz     by the thread's processor time (less disturbed by other
//                    work on the machine than the wall clock)
//   us_per_snapshot  with /1 and /2: the copy at a frame's end, measured apart
//
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench viewer_cost && build-bench/bench/viewer_cost
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "demo_folder.h"
#include "machine/board.h"
#include "machine/z80_thread.h"
#include "support/null_host.h"

namespace {

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Demo_Viewers(benchmark::State& state) {
    const DemoFolder demo("viewers");
    {
        NullHost host;
        TKUVOBoard board(host, demo.Options());
        VideoViewerFeed& feed = board.GetVideo().Viewers();
        feed.SetWanted(state.range(0) >= 1);
        feed.SetEventsWanted(state.range(0) >= 2);
        // 20 s of emulated time, as the CPU thread runs it.
        constexpr int kSlices = 20 * 1000 / 9;
        const double start = ThreadSeconds();
        int64_t slices = 0;
        for (auto _ : state) {
            for (int i = 0; i < kSlices; ++i) board.RunSlice();
            slices += kSlices;
        }
        const double seconds = ThreadSeconds() - start;
        state.counters["emulated_MHz"] =
            static_cast<double>(slices) * Z80Thread::kSliceBudget / seconds / 1e6;
        if (state.range(0) >= 1) {
            constexpr int kCaptures = 200;
            const double before = ThreadSeconds();
            for (int i = 0; i < kCaptures; ++i) board.CaptureVideoForViewers();
            state.counters["us_per_snapshot"] = (ThreadSeconds() - before) / kCaptures * 1e6;
            state.counters["events_last_frame"] =
                feed.TakeNewest() != nullptr ? static_cast<double>(feed.Current()->events.size()) : 0;
        }
    }
}

}  // namespace

BENCHMARK(Demo_Viewers)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
