// Frames nobody will see: a video that skips the pixels of frames nobody
// asked for must show, for every frame it draws, exactly the picture of a
// video that draws them all, and must leave everything the program can see
// (line, status, raster, plane counter, sprite redraw count, LineCop) exactly
// as that video does, line by line. Each scenario drives two videos with the
// same register writes between lines; the second skips all frames but a few.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "support/null_host.h"
#include "video/video.h"
#include "video/video_test_access.h"
#include "video/video_thread.h"

namespace {

using Access = VideoTestAccess;
using Mode = TKUVOVideo::DisplayMode;

constexpr int32_t kLine = TKUVOVideo::kCyclesPerLine;
constexpr int kLines = TKUVOVideo::kLinesPerFrame;
constexpr size_t kPixels = TKUVOVideo::kImageWidth * TKUVOVideo::kImageHeight;

// The board's side of the LineCop: its program in system RAM, and its
// writes decoded into palette, video and sprite registers.
class Bus final : public VideoBus {
public:
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x80000);
    TKUVOVideo* video = nullptr;
    const uint8_t* SystemRam() const override { return ram.data(); }
    uint16_t InstructionAddress() const override { return 0; }
    void WriteRegisterSpace(uint16_t address, uint16_t value) override {
        const auto v = static_cast<uint8_t>(value);
        if (address < 0x200)
            video->WritePalette(address, v);
        else if (address < 0x400)
            video->WriteRegister(address, v);
        else if (address < 0x600)
            video->WriteSpriteRegister(address, v);
    }
    void Program(const std::vector<uint16_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) {
            ram[0x70000 + 2 * i] = static_cast<uint8_t>(words[i]);
            ram[0x70000 + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
    }
};

// What happens to the video: once at the start, and before each line of each
// frame (the processor's and the LineCop's writes between lines).
struct Scenario {
    const char* name;
    void (*setUp)(TKUVOVideo&, Bus&);
    void (*beforeLine)(TKUVOVideo&, int frame, int line);
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

void RandomMemory(TKUVOVideo& v, unsigned seed) {
    std::mt19937 rng(seed);
    for (uint32_t a = 0; a < TKUVOVideo::kVramSize; ++a)
        v.VramData()[a] = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
    for (uint16_t a = 0; a < 0x1000; ++a)
        v.WriteSpriteWindow(a, rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng()));
    for (uint16_t a = 0; a < 0x200; ++a) v.WritePalette(a, static_cast<uint8_t>(rng()));
}

// Sprite n at (x, y), 16 lines tall, definition n.
void PlaceSprite(TKUVOVideo& v, int n, int x, int y) {
    const auto base = static_cast<uint16_t>(0x400 + 4 * n);
    v.WriteSpriteRegister(base, static_cast<uint8_t>(x));
    v.WriteSpriteRegister(base + 1, static_cast<uint8_t>(0x10 | (x >> 8 & 1) | (y >> 7 & 2)));
    v.WriteSpriteRegister(base + 2, static_cast<uint8_t>(y));
    v.WriteSpriteRegister(base + 3, static_cast<uint8_t>(n));
}

void SpritesOverTiles(TKUVOVideo& v, Bus&) {
    RandomMemory(v, 1);
    v.WriteRegister(0x201, 0x81);  // legacy tiles, two playfields
    v.WriteRegister(0x204, 0x04);  // vreg_window sets left and right
    v.WriteRegister(0x202, 0x6F);  // columns 96-495
    v.WriteRegister(0x204, 0x00);
    v.WriteRegister(0x202, 0x2F);  // lines 16-279
    for (int n = 0; n < 12; ++n) PlaceSprite(v, n, 70 + 37 * n, 10 + 19 * n);
    v.WriteRegister(0x207, 0x01);
}

// The sprites move now and then, between frames and in the middle of them,
// and then stay long enough for the redraw count to run out in frames that
// are not drawn; sprite memory changes, sprites go off and on again.
void MoveSprites(TKUVOVideo& v, int frame, int line) {
    if ((frame == 1 || frame == 6) && line == 120) PlaceSprite(v, 3, 200 + frame, 90);
    // Rows put off with one position, then with another, then the sprites
    // go off: each keeps the position it was put off with.
    if (frame == 4 && line == 10) PlaceSprite(v, 6, 150, 30);
    if (frame == 4 && line == 100) PlaceSprite(v, 6, 160, 60);
    if (frame == 4 && line == 200) v.WriteRegister(0x207, 0x00);
    if (frame == 7 && line == 280) v.WriteRegister(0x207, 0x01);
    if (frame == 10 && line == 50) PlaceSprite(v, 5, 100, 200);
    if (frame == 12 && line == 40)
        for (uint16_t a = 0x300; a < 0x340; ++a) v.WriteSpriteWindow(a, 0x77);
    if (frame == 15 && line == 60) v.WriteRegister(0x207, 0x00);
    if (frame == 15 && line == 70) PlaceSprite(v, 7, 300, 150);
    if (frame == 17 && line == 200) v.WriteRegister(0x207, 0x01);
    if (frame == 20 && line == 30) v.WritePalette(0x10, 0x0F);  // rearms the count, pixels stay
}

void PlanarWithModulo(TKUVOVideo& v, Bus&) {
    RandomMemory(v, 2);
    Access::displayMode(v) = Mode::Planar;
    Access::planeCount(v) = 3;
    for (int p = 0; p < 4; ++p) Access::planeAddress(v)[p] = 0x8000u * static_cast<uint32_t>(p) + 5;
    Access::planeModulo(v) = 7;
    Access::SetWindow(v, 20, 250, 20, 298);  // edges inside plane bytes
}

// Blank, chunky and a restarting modulo in turn; the window moves.
void BitmapChanges(TKUVOVideo& v, int frame, int line) {
    if (line != 100 && line != 0) return;
    if (frame == 3) Access::blankOpaque(v) = line == 100;
    if (frame == 5 && line == 0) Access::displayMode(v) = Mode::Chunky;
    if (frame == 7) Access::blankOpaque(v) = line == 0;
    if (frame == 9 && line == 100) Access::planeModulo(v) = 0xFF;
    if (frame == 11 && line == 0) Access::SetWindow(v, 0, 280, 96, 496);
    if (frame == 13 && line == 0) Access::displayMode(v) = Mode::Planar;
    if (frame == 15 && line == 100) Access::planeModulo(v) = 3;
}

// The LineCop rewrites palette entry 0 and plane address 0 on every line,
// restarting each frame, over a one-plane picture; a raster interrupt is set.
void LineCopRaster(TKUVOVideo& v, Bus& bus) {
    RandomMemory(v, 3);
    bus.Program({0x8000,           // pointer: palette byte 0
                 0x6012,           // write, pointer + 1, next line
                 0x8240,           // pointer: plane address 0, low byte
                 0x6034,           // write, next line
                 0x8000,           // pointer: palette byte 0
                 0x4056,           // write, pointer + 1
                 0x3007});         // write, next line, restart
    v.WriteRegister(0x20D, 0x01);  // LineCop from 0x70000, running
    v.WriteRegister(0x205, 0x90);  // raster at line 0x90
    v.WriteRegister(0x204, 0x02);
    Access::planeModulo(v) = 0xFF;
    Access::SetWindow(v, 16, 256, 96, 496);
    v.WriteRegister(0x207, 0x01);
    PlaceSprite(v, 0, 150, 100);
}

void AcknowledgeRaster(TKUVOVideo& v, int, int line) {
    if (line == 200 && v.IsRasterPending()) v.WriteRegister(0x204, 0x80);
}

// Tiles of both extended sizes, the window moving between frames so that
// lines go in and out of it, the left-edge mask on and off.
void ExtendedTiles(TKUVOVideo& v, Bus&) {
    RandomMemory(v, 4);
    v.WriteRegister(0x20C, 0x01);  // extended tiles
    v.WriteRegister(0x201, 0x99);  // 8x8, two playfields, upper bank
}

void MoveWindow(TKUVOVideo& v, int frame, int line) {
    if (line != 0) return;
    v.WriteRegister(0x204, 0x00);
    v.WriteRegister(0x202, frame % 3 == 0 ? 0x00 : frame % 3 == 1 ? 0xFF : 0x48);
    v.WriteRegister(0x204, 0x04);
    v.WriteRegister(0x202, frame % 2 == 0 ? 0x6F : 0x33);
    if (frame == 9) v.WriteRegister(0x201, 0x1B);  // 8x8 one playfield, left-edge mask
    if (frame == 14) v.WriteRegister(0x20C, 0x00);
}

const Scenario kScenarios[] = {
    {"SpritesOverTiles", SpritesOverTiles, MoveSprites},
    {"PlanarAndChunky", PlanarWithModulo, BitmapChanges},
    {"LineCopRaster", LineCopRaster, AcknowledgeRaster},
    {"ExtendedTiles", ExtendedTiles, MoveWindow},
};

// The frames the skipping video is asked for: single frames after gaps of
// one to five frames, and runs of frames.
const std::set<int> kRequested = {0, 2, 3, 7, 8, 9, 13, 19, 20, 22};
constexpr int kFrames = 24;

struct Pair {
    DiagLink diag;  // no channel
    NullHost host;
    Bus bus[2];
    TKUVOVideo all{diag, host};
    TKUVOVideo skipping{diag, host};

    explicit Pair(const Scenario& s) {
        TKUVOVideo* videos[2] = {&all, &skipping};
        for (int i = 0; i < 2; ++i) {
            bus[i].video = videos[i];
            videos[i]->AttachBus(&bus[i]);
            s.setUp(*videos[i], bus[i]);
        }
        skipping.SetFrameSkipping(true);
    }
};

std::vector<uint32_t> Picture(const TKUVOVideo& v) {
    std::vector<uint32_t> image(kPixels);
    v.Present(image.data());
    return image;
}

// What the program can see of the video, and where the LineCop is.
void ExpectSameState(TKUVOVideo& a, TKUVOVideo& b, int frame, int line) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame << ", line " << line);
    ASSERT_EQ(a.CurrentLine(), b.CurrentLine());
    ASSERT_EQ(a.ReadStatus(0x700), b.ReadStatus(0x700));
    ASSERT_EQ(a.PlaneCounter(), b.PlaneCounter());
    ASSERT_EQ(a.SpriteRedrawCount(), b.SpriteRedrawCount());
    ASSERT_EQ(a.IsRasterPending(), b.IsRasterPending());
    ASSERT_EQ(a.PlaneAddress(0), b.PlaneAddress(0));
    ASSERT_EQ(a.LivePalette(), b.LivePalette());
    ASSERT_EQ(a.Colour(0, 0), b.Colour(0, 0));
    ASSERT_EQ(Access::lineCopPC(a), Access::lineCopPC(b));
    ASSERT_EQ(Access::lineCopPointer(a), Access::lineCopPointer(b));
    ASSERT_EQ(Access::lineCopWaitLine(a), Access::lineCopWaitLine(b));
}

class SkippedFrames : public ::testing::TestWithParam<Scenario> {};

TEST_P(SkippedFrames, DrawnFramesMatchAndTheProgramSeesNoDifference) {
    const Scenario& s = GetParam();
    Pair pair(s);
    // The frame buffers presentation reads, as the last drawn frame left them.
    auto shown = std::make_unique<TKUVOVideo::FrameBuffers>(Access::Front(pair.skipping));
    for (int frame = 0; frame < kFrames; ++frame) {
        const bool requested = kRequested.count(frame) != 0;
        if (requested) pair.skipping.RequestFrame();
        for (int line = 0; line < kLines; ++line) {
            s.beforeLine(pair.all, frame, line);
            s.beforeLine(pair.skipping, frame, line);
            ASSERT_EQ(pair.all.Clock(kLine), pair.skipping.Clock(kLine));
            ASSERT_NO_FATAL_FAILURE(ExpectSameState(pair.all, pair.skipping, frame, line));
            if (line != TKUVOVideo::kGeneratedLines - 1) continue;
            // The frame is complete: a drawn one is shown exactly as drawing
            // every frame shows it; otherwise the last drawn one stays.
            if (requested) {
                ASSERT_EQ(Picture(pair.skipping), Picture(pair.all)) << "frame " << frame;
                // The sprite rows too, which the picture leaves out while
                // sprites are off.
                for (int row = TKUVOVideo::kFirstShownLine; row < TKUVOVideo::kGeneratedLines; ++row)
                    for (int x = TKUVOVideo::kFirstShownColumn; x < TKUVOVideo::kFirstShownColumn + 400; ++x)
                        ASSERT_EQ(Access::Front(pair.skipping).sprites[row][x],
                                  Access::Front(pair.all).sprites[row][x])
                            << "frame " << frame << ", row " << row << ", column " << x;
                *shown = Access::Front(pair.skipping);
            } else {
                const TKUVOVideo::FrameBuffers& front = Access::Front(pair.skipping);
                ASSERT_TRUE(front.playfield == shown->playfield && front.sprites == shown->sprites &&
                            front.colours == shown->colours)
                    << "frame " << frame;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SkippedFrames, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// A video that skips frames, with sprites on a tile screen.
struct SkippingVideo : ::testing::Test {
    Pair pair{kScenarios[0]};
    TKUVOVideo& video = pair.skipping;

    void RunLines(int lines) {
        for (int i = 0; i < lines; ++i) {
            pair.all.Clock(kLine);
            video.Clock(kLine);
        }
    }
    void RunToFrameStart() { RunLines((kLines - video.CurrentLine()) % kLines); }
};

TEST_F(SkippingVideo, OnlyTheDisplayThreadsRequestedFramesAreDrawn) {
    std::atomic<uint32_t> frames{0};
    const TKUVOVideo* shown = &video;
    VideoThread thread([shown] { return shown; }, frames, nullptr, pair.host);
    const std::vector<uint32_t> black = Picture(video);

    RunLines(kLines);  // nobody asked for it
    EXPECT_EQ(Picture(video), black);

    thread.PresentFrame();  // a pass asks for the next frame
    RunLines(kLines);
    const std::vector<uint32_t> first = Picture(pair.all);
    EXPECT_EQ(Picture(video), first);

    // A frame with the sprites moved, not asked for: the picture stays.
    PlaceSprite(pair.all, 2, 250, 50);
    PlaceSprite(video, 2, 250, 50);
    RunLines(kLines);
    EXPECT_NE(Picture(pair.all), first);
    EXPECT_EQ(Picture(video), first);

    // Asked for in the middle of a frame: that frame is not whole, so it is
    // not shown; the next one is, whole.
    RunLines(100);
    EXPECT_FALSE(video.FrameInProgressDrawn());
    thread.PresentFrame();
    RunLines(kLines - 100);
    EXPECT_EQ(Picture(video), first);
    EXPECT_TRUE(video.FrameInProgressDrawn());  // the next frame has not begun
    RunLines(kLines);
    EXPECT_EQ(Picture(video), Picture(pair.all));
}

TEST_F(SkippingVideo, WithoutSkippingEveryFrameIsDrawnAndARequestWaits) {
    video.SetFrameSkipping(false);
    video.RequestFrame();
    RunLines(kLines);
    EXPECT_EQ(Picture(video), Picture(pair.all));
    // The request made while drawing everything is still there when skipping
    // begins: the first frame is drawn, the second not.
    video.SetFrameSkipping(true);
    RunLines(kLines);
    const std::vector<uint32_t> drawn = Picture(pair.all);
    EXPECT_EQ(Picture(video), drawn);
    PlaceSprite(pair.all, 2, 250, 50);
    PlaceSprite(video, 2, 250, 50);
    RunLines(kLines);
    EXPECT_EQ(Picture(video), drawn);
}

TEST_F(SkippingVideo, AStopInASkippedFrameDrawsItsLinesFromThereOn) {
    RunLines(kLines + 100);  // into the second frame, neither drawn
    video.ShowDrawnLines(true);
    pair.all.ShowDrawnLines(true);
    RunLines(50);  // lines 100-149, as a debugger steps through them
    const std::vector<uint32_t> withAll = Picture(pair.all);
    const std::vector<uint32_t> stopped = Picture(video);
    constexpr int kWidth = TKUVOVideo::kImageWidth;
    for (int y = 0; y < TKUVOVideo::kImageHeight; ++y) {
        const int line = y + TKUVOVideo::kFirstShownLine;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t pixel = stopped[static_cast<size_t>(y * kWidth + x)];
            if (line >= 100 && line < 150)
                ASSERT_EQ(pixel, withAll[static_cast<size_t>(y * kWidth + x)]) << x << "," << y;
            else
                ASSERT_EQ(pixel, 0xFF000000u) << x << "," << y;  // never drawn
        }
    }
    // Going on, the half-drawn frame is not handed over; the next one is.
    video.ShowDrawnLines(false);
    pair.all.ShowDrawnLines(false);
    video.RequestFrame();
    RunToFrameStart();
    EXPECT_EQ(Picture(video), std::vector<uint32_t>(kPixels, 0xFF000000u));
    RunLines(kLines);
    EXPECT_EQ(Picture(video), Picture(pair.all));
}

}  // namespace
