// The scan-line engine: 1024 cycles per line, 312 lines per frame, the raster
// compare and frame wrap, border clears, per-line colour tables, and the
// presentation of the last completed frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "devices/diag_capture.h"
#include "support/null_host.h"
#include "video/video.h"
#include "video/video_test_access.h"

namespace {

using Access = VideoTestAccess;
using Mode = TKUVOVideo::DisplayMode;

constexpr int32_t kLine = 1024;
constexpr int32_t kFrame = 312 * kLine;

// A chunky screen: each line shows bytes of video memory from address 0, so
// what a line was generated from can be read back from its row.
struct ScanlineFixture : ::testing::Test {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};
    std::vector<uint32_t> image = std::vector<uint32_t>(400 * 240);

    void SetUp() override {
        Access::displayMode(video) = Mode::Chunky;
        Access::planeModulo(video) = 0xFF;  // every line reads from address 0
    }
    void Fill(uint8_t index, uint32_t bytes = 0x10000) {
        for (uint32_t a = 0; a < bytes; ++a) video.VramData()[a] = index;
    }
    // Palette entry n of the target palette gets a colour of its own (green
    // and blue from n).
    void DistinctPalette() {
        for (int n = 0; n < 256; ++n) {
            video.WritePalette(static_cast<uint16_t>(2 * n), static_cast<uint8_t>(n));
            video.WritePalette(static_cast<uint16_t>(2 * n + 1), 0);
        }
    }
    static uint32_t ColourOf(int n) { return TKUVOVideo::ConvertColour(static_cast<uint8_t>(n), 0); }
    uint32_t Pixel(int x, int y) const { return image[static_cast<size_t>(y) * 400 + x]; }
};

using ScanlineEngine = ScanlineFixture;
using Presentation = ScanlineFixture;

TEST_F(ScanlineEngine, ALineIsGeneratedWhenIts1024CyclesAreComplete) {
    Fill(0x11);
    EXPECT_FALSE(video.Clock(1023));
    EXPECT_EQ(video.CurrentLine(), 0);
    EXPECT_EQ(video.BeamCycle(), 1023);
    EXPECT_EQ(video.PlayfieldRow(0)[0], 0);  // nothing generated yet

    video.Clock(1);
    EXPECT_EQ(video.CurrentLine(), 1);
    EXPECT_EQ(video.BeamCycle(), 0);
    EXPECT_EQ(video.PlayfieldRow(0)[0], 0x11);
    EXPECT_EQ(video.PlayfieldRow(1)[0], 0);

    video.Clock(2 * kLine + 5);
    EXPECT_EQ(video.CurrentLine(), 3);
    EXPECT_EQ(video.BeamCycle(), 5);
    EXPECT_EQ(video.PlayfieldRow(2)[0], 0x11);
}

TEST_F(ScanlineEngine, OneFrameOfCyclesReturnsToLineZeroAndResetsThePlaneCounter) {
    Access::planeModulo(video) = 0;  // the counter walks on through the frame
    video.Clock(kFrame - 1);
    EXPECT_EQ(video.CurrentLine(), 311);
    EXPECT_EQ(video.BeamCycle(), 1023);
    EXPECT_EQ(video.PlaneCounter(), 160u * 256u);  // power-on window: 160 lines of 256 pixels
    video.Clock(1);
    EXPECT_EQ(video.CurrentLine(), 0);
    EXPECT_EQ(video.BeamCycle(), 0);
    EXPECT_EQ(video.PlaneCounter(), 0u);

    video.Reset();
    Access::displayMode(video) = Mode::Chunky;
    video.Clock(kFrame);  // the whole frame in one call
    EXPECT_EQ(video.CurrentLine(), 0);
    EXPECT_EQ(video.BeamCycle(), 0);
    EXPECT_EQ(video.PlaneCounter(), 0u);
}

TEST_F(ScanlineEngine, RasterTargetIsComparedAfterEachLine) {
    struct Case {
        uint16_t target;
        bool enable;
        int32_t cycles;
        bool pending;
    };
    const Case cases[] = {
        {0, true, 2 * kFrame, false},  // line 0 is reached only by the wrap, which is not compared
        {312, true, kFrame - 1, false}, {312, true, kFrame, true},  // at the end of line 311
        {1, true, kLine - 1, false},    {1, true, kLine, true},
        {1, false, kLine, true},  // pending, but no request while disabled
        {313, true, 3 * kFrame, false}, {200, true, 0x40000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "target " << c.target << " cycles " << c.cycles);
        video.Reset();
        Access::rasterTarget(video) = c.target;
        Access::rasterEnable(video) = c.enable;
        EXPECT_EQ(video.Clock(c.cycles), c.pending && c.enable);
        EXPECT_EQ(video.IsRasterPending(), c.pending);
    }
}

TEST_F(ScanlineEngine, BreakpointCallGeneratesLineAfterLineThroughTheWrap) {
    DistinctPalette();
    Access::SetWindow(video, 0, 280, 0, 496);
    Fill(0x11);
    video.Clock(100 * kLine);
    Fill(0x22);
    Access::rasterTarget(video) = 300;
    Access::rasterEnable(video) = true;
    EXPECT_TRUE(video.Clock(0x40000));  // 256 lines: 100-311, then 0-43
    EXPECT_EQ(video.CurrentLine(), 44);
    EXPECT_EQ(video.BeamCycle(), 0);
    for (int line : {100, 255, 0, 43}) EXPECT_EQ(video.PlayfieldRow(line)[10], 0x22) << line;
    for (int line : {44, 99}) EXPECT_EQ(video.PlayfieldRow(line)[10], 0x11) << line;

    // The frame completed by the call: lines 16-99 from before it, 100-255 from it.
    video.Present(image.data());
    EXPECT_EQ(Pixel(0, 99 - 16), ColourOf(0x11));
    EXPECT_EQ(Pixel(0, 100 - 16), ColourOf(0x22));
    EXPECT_EQ(Pixel(399, 239), ColourOf(0x22));
}

TEST_F(ScanlineEngine, BorderClearsAndLeftEdgeMask) {
    Fill(0x33);
    Access::SetWindow(video, 16, 160, 96, 400);
    for (bool mask : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "left-edge mask " << mask);
        Access::leftEdgeMask(video) = mask;
        video.Clock(kFrame);
        for (int line : {16, 159}) {
            const uint8_t* row = video.PlayfieldRow(line);
            for (int x = 96; x < 112; ++x) ASSERT_EQ(row[x], mask ? 0 : 0x33) << x;
            for (int x = 112; x < 400; ++x) ASSERT_EQ(row[x], 0x33) << x;
            for (int x = 400; x < 496; ++x) ASSERT_EQ(row[x], 0) << x;
        }
    }
}

TEST_F(ScanlineEngine, RowsBelowLine256AreNeverWritten) {
    Fill(0x44, 0x80000);
    Access::SetWindow(video, 0, 280, 0, 496);
    Access::planeModulo(video) = 0;
    video.Clock(2 * kFrame);
    EXPECT_EQ(video.PlayfieldRow(255)[96], 0x44);
    for (int line = 256; line < 312; ++line)
        for (int x = 0; x < 512; ++x) {
            ASSERT_EQ(video.PlayfieldRow(line)[x], 0) << "line " << line << " column " << x;
            ASSERT_EQ(video.SpriteRow(line)[x], 0) << "line " << line << " column " << x;
        }
}

TEST_F(ScanlineEngine, LineColourTablesFollowALivePaletteSwitchBetweenLines) {
    const uint32_t blue = 0xFF0000F0u, red = 0xFFF00000u;
    video.WritePalette(0x002, 0x0F);   // palette 0, entry 1: blue
    video.WriteRegister(0x20F, 0x03);  // target palette 1
    video.WritePalette(0x003, 0x0F);   // palette 1, entry 1: red
    Fill(1);
    Access::SetWindow(video, 0, 280, 96, 496);

    video.Clock(100 * kLine);          // lines 0-99 under palette 0
    video.WriteRegister(0x20F, 0x01);  // live palette 1 from line 100
    video.Clock(kFrame - 100 * kLine);
    EXPECT_EQ(video.LineColours(99)[1], blue);
    EXPECT_EQ(video.LineColours(100)[1], red);
    video.WritePalette(0x002, 0xF0);  // a later change does not touch generated lines
    EXPECT_EQ(video.LineColours(100)[1], red);

    video.Present(image.data());
    EXPECT_EQ(Pixel(0, 0), blue);
    EXPECT_EQ(Pixel(399, 99 - 16), blue);
    EXPECT_EQ(Pixel(0, 100 - 16), red);
    EXPECT_EQ(Pixel(399, 239), red);
}

TEST_F(Presentation, ShowsLines16To255AndColumns96To495) {
    video.Present(image.data());
    for (uint32_t pixel : image) ASSERT_EQ(pixel, 0xFF000000u);  // before any frame: opaque black

    DistinctPalette();
    Access::SetWindow(video, 0, 280, 0, 496);
    Access::planeModulo(video) = 0;  // line L, column C reads address L x 496 + C
    auto indexAt = [](uint32_t a) { return static_cast<uint8_t>(a * 7 + a / 13); };
    for (uint32_t a = 0; a < 256 * 496; ++a) video.VramData()[a] = indexAt(a);
    video.Clock(kFrame);
    video.Present(image.data());
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_EQ(Pixel(x, y), ColourOf(indexAt(static_cast<uint32_t>((y + 16) * 496 + x + 96))))
                << "x " << x << " y " << y;
}

TEST_F(Presentation, SpritePixelsLieOverThePlayfieldOnlyWhileEnabled) {
    DistinctPalette();
    Fill(0x66);
    Access::SetWindow(video, 16, 160, 96, 400);
    Access::leftEdgeMask(video) = true;  // columns 96-111 are index 0
    video.Clock(kFrame);
    auto& sprites = Access::Front(video).sprites;
    sprites[20][100] = 0x0005;  // in the masked columns
    sprites[20][200] = 0x0005;
    sprites[21][200] = 0x0000;  // no sprite pixel

    video.Present(image.data());
    EXPECT_EQ(Pixel(4, 4), ColourOf(0));
    EXPECT_EQ(Pixel(104, 4), ColourOf(0x66));

    Access::setSpritesEnabled(video, true);
    video.Present(image.data());
    EXPECT_EQ(Pixel(4, 4), ColourOf(5));
    EXPECT_EQ(Pixel(104, 4), ColourOf(5));
    EXPECT_EQ(Pixel(104, 5), ColourOf(0x66));
}

TEST_F(Presentation, ShowsTheLastCompletedFrameNotTheOneInProgress) {
    DistinctPalette();
    Access::SetWindow(video, 0, 280, 96, 496);
    Fill(1);
    video.Clock(kFrame);
    Fill(2);
    video.Clock(100 * kLine);  // half of the next frame
    EXPECT_EQ(video.PlayfieldRow(50)[96], 2);

    video.Present(image.data());
    for (uint32_t pixel : image) ASSERT_EQ(pixel, ColourOf(1));

    video.Clock(156 * kLine);  // line 255 done
    video.Present(image.data());
    for (uint32_t pixel : image) ASSERT_EQ(pixel, ColourOf(2));
}

}  // namespace
