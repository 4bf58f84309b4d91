// What generating the picture costs.
//
// A frame is 312 scan lines of 1024 cycles, of which lines 0-255 are
// generated. Each benchmark below runs the scan-line engine for whole frames
// (Clock with one frame of cycles, which generates every line exactly as a
// stream of instruction-sized calls would) with a display window of 400 x 240
// (lines 16-255, columns 96-495) over varied video memory, and reports
//   ms_per_frame    host milliseconds to generate one frame
//   pct_of_frame    that time as a percentage of the 9.6 ms the paced
//                   emulation gives one frame (three frames per 300000-cycle
//                   slice started every 9 ms, rounded: 319488 cycles at 33 MHz)
// The target is under 5%.
//
// Clock_NoLine times Clock on calls that complete no line, the cost paid
// after every processor instruction: 64 calls per iteration (items_per_second
// counts calls).
//
// Windowed_Demo runs the demo software as the windowed program does, unpaced
// (its "unlimited" speed): slices of 300000 cycles on one thread while the
// display thread presents on its own every 7 ms, asking for the next frame
// after each pass; /0 draws every frame, /1 skips the frames no pass shows.
//   emulated_MHz     cycles run per host second
//   passes_per_s     display passes per host second
//
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench video_frame && build-bench/bench/video_frame
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "demo_folder.h"
#include "host/screen_buffer.h"
#include "machine/board.h"
#include "machine/z80_thread.h"
#include "support/null_host.h"
#include "video/video.h"
#include "video/video_test_access.h"
#include "video/video_thread.h"

namespace {

using Access = VideoTestAccess;
using Mode = TKUVOVideo::DisplayMode;

constexpr int32_t kFrameCycles = TKUVOVideo::kCyclesPerLine * TKUVOVideo::kLinesPerFrame;
constexpr double kPacedFrameMs = 9.6;

struct Bench {
    DiagLink diag;  // no channel: messages are dropped
    NullHost host;
    std::unique_ptr<TKUVOVideo> video = std::make_unique<TKUVOVideo>(diag, host);

    // Random bytes everywhere, about one in four of them 0 (transparent in a
    // top playfield), and a palette of distinct colours.
    Bench() {
        std::mt19937 rng(12345);
        uint8_t* vram = video->VramData();
        for (uint32_t a = 0; a < TKUVOVideo::kVramSize; ++a)
            vram[a] = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
        for (int a = 0; a < 0x200; ++a)
            video->WritePalette(static_cast<uint16_t>(a), static_cast<uint8_t>(a * 37));
        Access::SetWindow(*video, 16, 256, 96, 496);
    }
};

void RunFrames(benchmark::State& state, TKUVOVideo& video) {
    std::chrono::duration<double, std::milli> total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(video.Clock(kFrameCycles));
        benchmark::ClobberMemory();
        total += std::chrono::steady_clock::now() - start;
    }
    const double msPerFrame = total.count() / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = msPerFrame;
    state.counters["pct_of_frame"] = msPerFrame * 100.0 / kPacedFrameMs;
}

void Frame_Tile16x16Dual(benchmark::State& state) {
    Bench b;
    TKUVOVideo& v = *b.video;
    Access::displayMode(v) = Mode::Tile;
    Access::extendedTileMode(v) = true;
    Access::tiles8x8(v) = false;
    Access::dualPlayfield(v) = true;
    Access::tileBankSelect(v) = {false, true};
    RunFrames(state, v);
}

// 128 sprites over the 16x16 dual playfield, with a sprite register written
// before every line so the redraw count never runs out and every line's
// sprite row is rebuilt. The sprites are 16 lines tall and spread over the
// window (about eight cross each line), or 240 lines tall so all 128 cross
// every shown line.
void RunFramesWithSprites(benchmark::State& state, uint8_t heightBits) {
    Bench b;
    TKUVOVideo& v = *b.video;
    Access::displayMode(v) = Mode::Tile;
    Access::extendedTileMode(v) = true;
    Access::dualPlayfield(v) = true;
    Access::tileBankSelect(v) = {false, true};
    std::mt19937 rng(99);
    for (uint8_t& byte : Access::spriteMemory(v)) byte = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
    for (int n = 0; n < 128; ++n) {
        const int x = 96 + (n % 24) * 16 + (n / 24) * 3;
        const int y = heightBits == 0x10 ? 16 + (n * 15) % 225 : 16;
        const auto base = static_cast<uint16_t>(0x400 + 4 * n);
        v.WriteSpriteRegister(base + 1, static_cast<uint8_t>(heightBits | (x >> 8)));
        v.WriteSpriteRegister(base + 0, static_cast<uint8_t>(x));
        v.WriteSpriteRegister(base + 2, static_cast<uint8_t>(y));
        v.WriteSpriteRegister(base + 3, static_cast<uint8_t>(n));
    }
    v.WriteRegister(0x207, 0x01);

    std::chrono::duration<double, std::milli> total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int line = 0; line < TKUVOVideo::kLinesPerFrame; ++line) {
            const int n = line & 127;
            v.WriteSpriteRegister(static_cast<uint16_t>(0x403 + 4 * n), static_cast<uint8_t>(n));
            benchmark::DoNotOptimize(v.Clock(TKUVOVideo::kCyclesPerLine));
        }
        benchmark::ClobberMemory();
        total += std::chrono::steady_clock::now() - start;
    }
    const double msPerFrame = total.count() / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = msPerFrame;
    state.counters["pct_of_frame"] = msPerFrame * 100.0 / kPacedFrameMs;
}

void Frame_Tile16x16Dual_Sprites(benchmark::State& state) { RunFramesWithSprites(state, 0x10); }
void Frame_Tile16x16Dual_TallSprites(benchmark::State& state) { RunFramesWithSprites(state, 0xF0); }

void Frame_Tile8x8Dual(benchmark::State& state) {
    Bench b;
    TKUVOVideo& v = *b.video;
    Access::displayMode(v) = Mode::Tile;
    Access::extendedTileMode(v) = true;
    Access::tiles8x8(v) = true;
    Access::dualPlayfield(v) = true;
    Access::playfieldSwap(v) = true;
    RunFrames(state, v);
}

void Frame_LegacyDual(benchmark::State& state) {
    Bench b;
    TKUVOVideo& v = *b.video;
    Access::displayMode(v) = Mode::Tile;
    Access::dualPlayfield(v) = true;
    RunFrames(state, v);
}

void Frame_Planar8(benchmark::State& state) {
    Bench b;
    TKUVOVideo& v = *b.video;
    Access::displayMode(v) = Mode::Planar;
    Access::planeCount(v) = 7;
    for (int p = 0; p < 8; ++p) Access::planeAddress(v)[p] = static_cast<uint32_t>(p) * 0x8000 + 0x123;
    Access::planeModulo(v) = 4;
    RunFrames(state, v);
}

void Frame_Chunky(benchmark::State& state) {
    Bench b;
    TKUVOVideo& v = *b.video;
    Access::displayMode(v) = Mode::Chunky;
    Access::planeAddress(v)[0] = 0x10000;
    RunFrames(state, v);
}

// Instruction-sized cycle counts (4-23) that add up to less than a line, so
// none of the calls generates one.
void Clock_NoLine(benchmark::State& state) {
    Bench b;
    TKUVOVideo& v = *b.video;
    std::array<int32_t, 64> cycles{};
    std::mt19937 rng(7);
    for (auto& c : cycles) c = 4 + static_cast<int32_t>(rng() % 12);  // at most 15 x 64 = 960 cycles
    for (auto _ : state) {
        for (int32_t c : cycles) benchmark::DoNotOptimize(v.Clock(c));
        Access::beamCycle(v) = 0;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cycles.size()));
}

}  // namespace

void Windowed_Demo(benchmark::State& state) {
    // A copy of the demo's folder, so that nothing it does reaches the build's.
    const DemoFolder demo("demo");
    {
        NullHost host;
        TKUVOBoard board(host, demo.Options());
        board.GetVideo().SetFrameSkipping(state.range(0) != 0);
        ScreenBuffer screen;
        std::atomic<uint32_t> passes{0};
        const TKUVOVideo* video = &board.GetVideo();
        VideoThread display([video] { return video; }, passes, &screen, host);
        display.Resume();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) board.RunSlice();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        display.Terminate();
        display.WaitFor();
        state.counters["emulated_MHz"] =
            static_cast<double>(state.iterations()) * Z80Thread::kSliceBudget / seconds / 1e6;
        state.counters["passes_per_s"] = passes.load() / seconds;
    }
}

BENCHMARK(Frame_Tile16x16Dual)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_Tile16x16Dual_Sprites)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_Tile16x16Dual_TallSprites)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_Planar8)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_Tile8x8Dual)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_LegacyDual)->Unit(benchmark::kMillisecond);
BENCHMARK(Frame_Chunky)->Unit(benchmark::kMillisecond);
BENCHMARK(Clock_NoLine);
BENCHMARK(Windowed_Demo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

BENCHMARK_MAIN();
