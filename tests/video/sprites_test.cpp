// The sprite unit: the sprite registers and control, the generator that draws
// the sprites crossing each line into the sprite rows, the redraw count that
// lets unchanged rows be reused, and sprites over the playfield on screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

struct SpriteFixture : ::testing::Test {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};

    // Sets sprite n through its four registers. reg1 carries bit 8 of x, y
    // and definition and the height bits.
    void Sprite(int n, int x, int y, int definition, uint8_t heightBits = 0x10) {
        const auto base = static_cast<uint16_t>(0x400 + 4 * n);
        const auto reg1 =
            static_cast<uint8_t>(heightBits | (x >> 8 & 1) | (y >> 8 & 1) << 1 | (definition >> 8 & 1) << 2);
        video.WriteSpriteRegister(base + 1, reg1);
        video.WriteSpriteRegister(base + 0, static_cast<uint8_t>(x));
        video.WriteSpriteRegister(base + 2, static_cast<uint8_t>(y));
        video.WriteSpriteRegister(base + 3, static_cast<uint8_t>(definition));
    }
    void Control(uint8_t v) { video.WriteRegister(0x207, v); }
    // Fills sprite memory from address a on (no redraw rearm).
    void FillSpriteMemory(uint32_t a, uint32_t bytes, uint8_t value) {
        for (uint32_t i = 0; i < bytes; ++i) Access::spriteMemory(video)[(a + i) & 0x1FFFF] = value;
    }
    uint16_t At(int line, int column) const { return video.SpriteRow(line)[column]; }
    // The lines 0-255 on which the sprite row has a pixel in the column.
    std::vector<int> LinesAt(int column) const {
        std::vector<int> lines;
        for (int line = 0; line < 256; ++line)
            if (At(line, column) != 0) lines.push_back(line);
        return lines;
    }
    static std::vector<int> Range(int from, int to) {  // from..to-1
        std::vector<int> r;
        for (int i = from; i < to; ++i) r.push_back(i);
        return r;
    }
};

using SpriteGenerator = SpriteFixture;
using SpriteRedraw = SpriteFixture;

TEST_F(SpriteGenerator, ASpriteCoversSixteenColumnsAndItsHeightFromItsDefinition) {
    for (uint32_t a = 0; a < 256; ++a) Access::spriteMemory(video)[a] = static_cast<uint8_t>(a);
    Control(0x01);
    diag.Take(DiagCategory::Video);
    Sprite(5, 100, 20, 0, 0x10);
    EXPECT_TRUE(diag.Take(DiagCategory::Video).empty()) << "sprite register writes are silent";

    video.Clock(kFrame);
    for (int line = 18; line < 38; ++line)
        for (int c = 90; c < 125; ++c) {
            const bool inside = line >= 20 && line < 36 && c >= 100 && c < 116;
            // Byte 0 of the definition is 0: no sprite pixel there.
            const int expected = inside ? (line - 20) * 16 + (c - 100) : 0;
            ASSERT_EQ(At(line, c), expected) << "line " << line << " column " << c;
        }
}

struct RegisterCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    int sprite;
    uint16_t x, y, definition;
    bool flag1;
};

TEST_F(SpriteGenerator, RegistersSetTheirBitsAndKeepTheOthers) {
    const RegisterCase cases[] = {
        {"register 1 sets bit 8 of x, y and definition",
         {{0x400, 0x34}, {0x402, 0x56}, {0x403, 0x78}, {0x401, 0x07}},
         0,
         0x134,
         0x156,
         0x178,
         false},
        {"the low bytes keep bit 8",
         {{0x401, 0x0F}, {0x400, 0x12}, {0x402, 0x9A}, {0x403, 0xBC}},
         0,
         0x112,
         0x19A,
         0x1BC,
         true},
        {"register 1 clears bit 8",
         {{0x401, 0x07}, {0x400, 0xFF}, {0x402, 0xFF}, {0x401, 0x00}},
         0,
         0x0FF,
         0x0FF,
         0x000,
         false},
        {"sprite 127 at 0x5FC-0x5FF",
         {{0x5FC, 0x11}, {0x5FD, 0x0A}, {0x5FE, 0x22}, {0x5FF, 0x33}},
         127,
         0x011,
         0x122,
         0x033,
         true},
        {"sprite 64 at 0x500", {{0x503, 0x44}, {0x501, 0x04}}, 64, 0, 0, 0x144, false},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        video.Reset();
        for (auto [address, value] : c.writes) video.WriteSpriteRegister(address, value);
        const auto& s = Access::sprite(video, c.sprite);
        EXPECT_EQ(s.x, c.x);
        EXPECT_EQ(s.y, c.y);
        EXPECT_EQ(s.definition, c.definition);
        EXPECT_EQ(s.flag1, c.flag1);
        for (int n : {0, 1, 63, 64, 127}) {
            if (n == c.sprite) continue;
            EXPECT_EQ(Access::sprite(video, n).definition, 0) << "sprite " << n;
        }
    }
}

struct HeightCase {
    int mode;
    uint8_t reg1;
    int height;
    bool flag2, flag3;
};

TEST_F(SpriteGenerator, HeightModesDecodeRegister1WhenItIsWritten) {
    const HeightCase cases[] = {
        {0, 0x10, 16, false, false},  {0, 0x00, 240, false, false}, {0, 0xF0, 240, false, false},
        {0, 0xC8, 192, false, false}, {1, 0x80, 240, true, false},  {1, 0x70, 112, false, false},
        {1, 0xC0, 64, true, false},   {2, 0x00, 64, false, false},  {2, 0x40, 64, false, true},
        {2, 0x80, 128, false, false}, {2, 0xF0, 176, false, true},  {3, 0x00, 64, false, false},
        {3, 0xC0, 64, true, true},    {3, 0xF8, 48, true, true},
    };
    FillSpriteMemory(0, 0x20000, 0x01);
    video.WriteSpriteRegister(0x400, 100);  // x = 100; y and definition stay 0
    for (const HeightCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " register 1 = 0x" << std::hex << int{c.reg1});
        Control(static_cast<uint8_t>(0x01 | c.mode << 4));
        video.WriteSpriteRegister(0x401, c.reg1);
        // A later change of mode leaves the decoded height alone.
        Control(static_cast<uint8_t>(0x01 | (c.mode ^ 2) << 4));

        const auto& s = Access::sprite(video, 0);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.flag2, c.flag2);
        EXPECT_EQ(s.flag3, c.flag3);
        video.Clock(kFrame);
        EXPECT_EQ(LinesAt(100), Range(0, c.height));
    }
}

TEST_F(SpriteGenerator, SplitRegisterSetsShowOneHalf) {
    // Sprite n in a grid cell of its own, drawn from definition n, whose
    // bytes are all n + 1.
    for (int n = 0; n < 128; ++n) {
        FillSpriteMemory(static_cast<uint32_t>(n) * 256, 256, static_cast<uint8_t>(n + 1));
        Sprite(n, 96 + (n % 16) * 16, 16 + (n / 16) * 16, n);
    }
    struct Case {
        uint8_t control;
        int first, last;  // sprites shown
    } const cases[] = {
        {0x01, 0, 127},  // all
        {0x05, 0, 127},  // upper set alone does nothing
        {0x09, 0, 62},   // split, lower set: not 63
        {0x0D, 64, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vreg_sprctrl 0x" << std::hex << int{c.control});
        Control(c.control);
        video.Clock(kFrame);
        for (int n = 0; n < 128; ++n) {
            const bool shown = n >= c.first && n <= c.last;
            ASSERT_EQ(At(16 + (n / 16) * 16 + 3, 96 + (n % 16) * 16 + 5), shown ? n + 1 : 0)
                << "sprite " << n;
        }
    }
}

TEST_F(SpriteGenerator, SplitRegisterSetsIgnoreWritesToEntries63And127) {
    for (bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "not split");
        video.Reset();
        Control(split ? 0x08 : 0x00);
        Access::spriteRedrawCount(video) = 5;
        for (uint16_t a : {0x4FC, 0x4FD, 0x4FE, 0x4FF, 0x5FC, 0x5FD, 0x5FE, 0x5FF})
            video.WriteSpriteRegister(a, 0x01);
        for (int n : {63, 127}) {
            const auto& s = Access::sprite(video, n);
            EXPECT_EQ(s.x, split ? 0x000 : 0x101) << n;
            EXPECT_EQ(s.definition, split ? 0 : 1) << n;
            EXPECT_EQ(s.height, split ? 0 : 240) << n;
        }
        EXPECT_EQ(video.SpriteRedrawCount(), split ? 5 : 312);
        // Their neighbours are still written.
        video.WriteSpriteRegister(0x4F8, 0x42);
        EXPECT_EQ(Access::sprite(video, 62).x, 0x42);
    }
}

TEST_F(SpriteGenerator, HigherNumberedSpritesLieOverLowerOnes) {
    FillSpriteMemory(0x100, 256, 3);  // definition 1: solid 3
    for (int i = 0; i < 256; ++i)     // definition 2: a checkerboard of 10 and transparent
        Access::spriteMemory(video)[0x200 + i] = ((i / 16 + i % 16) & 1) ? 10 : 0;
    Sprite(10, 108, 24, 2);
    Sprite(3, 100, 20, 1);
    Control(0x01);
    video.Clock(kFrame);

    EXPECT_EQ(At(22, 110), 3);  // only sprite 3
    EXPECT_EQ(At(24, 109), 10);
    EXPECT_EQ(At(24, 108), 3);   // sprite 10 transparent: sprite 3 shows
    EXPECT_EQ(At(30, 121), 10);  // only sprite 10, its non-zero pixels
    EXPECT_EQ(At(30, 120), 0);
}

TEST_F(SpriteGenerator, DefinitionsPastTheEndOfSpriteMemoryWrapTo0) {
    FillSpriteMemory(0x1FF00, 0x100, 0xAA);
    FillSpriteMemory(0x00000, 0x100, 0xBB);
    Sprite(0, 200, 40, 0x1FF, 0x20);  // 32 lines from the last 256-byte block
    Control(0x01);
    video.Clock(kFrame);
    EXPECT_EQ(LinesAt(200), Range(40, 72));
    for (int line = 40; line < 72; ++line)
        for (int c = 200; c < 216; ++c) ASSERT_EQ(At(line, c), line < 56 ? 0xAA : 0xBB) << line << "/" << c;
}

TEST_F(SpriteGenerator, SpritesAtTheEdgesOfTheFrameBuffers) {
    FillSpriteMemory(0, 0x20000, 0x55);
    Sprite(0, 504, 248, 0);        // right edge, bottom: lines 248-255, columns 504-511
    Sprite(1, 300, 300, 0);        // below the generated lines
    Sprite(2, 340, 500, 0, 0x00);  // 240 lines from 500: does not come round to the top
    Sprite(3, 380, 250, 0);        // lines 250-255
    Control(0x01);
    video.Clock(2 * kFrame);

    EXPECT_EQ(LinesAt(511), Range(248, 256));
    EXPECT_EQ(LinesAt(504), Range(248, 256));
    EXPECT_TRUE(LinesAt(300).empty());
    EXPECT_TRUE(LinesAt(340).empty());
    EXPECT_EQ(LinesAt(380), Range(250, 256));
    // Nothing of sprite 0 spills into the next row.
    for (int line = 248; line < 312; ++line)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(At(line, c), 0) << line << "/" << c;
}

TEST_F(SpriteRedraw, AChangeBetweenLinesShowsFromTheNextGeneratedLine) {
    FillSpriteMemory(0, 256, 7);
    Sprite(0, 100, 20, 0);
    Control(0x01);
    video.Clock(kFrame);
    video.Clock(28 * kLine);  // lines 0-27 of the next frame
    video.WriteSpriteRegister(0x400, 140);
    video.Clock(kFrame - 28 * kLine);
    for (int line = 20; line < 36; ++line) {
        EXPECT_EQ(At(line, 100), line < 28 ? 7 : 0) << line;
        EXPECT_EQ(At(line, 140), line < 28 ? 0 : 7) << line;
    }
}

TEST_F(SpriteRedraw, RowsAreReusedOnceTheCountRunsOut) {
    FillSpriteMemory(0, 256, 7);
    Sprite(0, 100, 20, 0);
    Control(0x01);
    video.Clock(100 * kLine);
    EXPECT_EQ(video.SpriteRedrawCount(), 212);
    video.Clock(kFrame);
    EXPECT_EQ(video.SpriteRedrawCount(), 0);

    // Memory changed behind the generator's back: the rows stay.
    FillSpriteMemory(0, 256, 9);
    video.Clock(2 * kFrame);
    EXPECT_EQ(LinesAt(100), Range(20, 36));
    EXPECT_EQ(At(20, 100), 7);

    // Anything that rearms the count rebuilds them: here a palette write.
    video.WritePalette(0x010, 0x00);
    EXPECT_EQ(video.SpriteRedrawCount(), 312);
    video.Clock(kFrame);
    EXPECT_EQ(At(20, 100), 9);
}

TEST_F(SpriteRedraw, BothFrameSetsShowTheLastGeneratedRows) {
    // The count runs out a frame and a bit after a change, so the frame set
    // that was last rebuilt before the change must not come back on screen.
    video.WritePalette(0x00E, 0xFF);  // colour 7 is not black
    FillSpriteMemory(0, 256, 7);
    Sprite(0, 200, 50, 0);
    Control(0x01);
    video.Clock(3 * kFrame);
    video.Clock(200 * kLine);
    video.WriteSpriteRegister(0x402, 60);  // after the sprite's lines
    video.Clock(kFrame - 200 * kLine);

    std::vector<uint32_t> image(400 * 240);
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame << " after the move");
        video.Clock(kFrame);
        video.Present(image.data());
        std::vector<int> lines;
        for (int y = 0; y < 240; ++y)
            if (image[static_cast<size_t>(y) * 400 + (200 - 96)] != image[0]) lines.push_back(y + 16);
        EXPECT_EQ(lines, Range(60, 76));
        EXPECT_EQ(LinesAt(200), Range(60, 76));
    }
    EXPECT_EQ(video.SpriteRedrawCount(), 0);
}

TEST_F(SpriteRedraw, DisabledSpritesLeaveRowsAndCountAlone) {
    FillSpriteMemory(0, 256, 7);
    Sprite(0, 100, 20, 0);
    Control(0x01);
    video.Clock(2 * kFrame);

    Control(0x00);  // off: the write rearms, but nothing is generated
    FillSpriteMemory(0, 256, 9);
    video.Clock(2 * kFrame);
    EXPECT_EQ(video.SpriteRedrawCount(), 312);
    EXPECT_EQ(LinesAt(100), Range(20, 36));
    EXPECT_EQ(At(25, 100), 7);

    Control(0x01);  // on again: rebuilt
    video.Clock(kFrame);
    EXPECT_EQ(At(25, 100), 9);
}

TEST(SpritePresentation, SpritesLieOverThePlayfieldWhileEnabled) {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};
    for (int n = 0; n < 256; ++n) {  // colour n: green and blue from n
        video.WritePalette(static_cast<uint16_t>(2 * n), static_cast<uint8_t>(n));
        video.WritePalette(static_cast<uint16_t>(2 * n + 1), 0);
    }
    const auto colour = [](int n) { return TKUVOVideo::ConvertColour(static_cast<uint8_t>(n), 0); };
    // A chunky playfield of colour 0x33 everywhere.
    Access::displayMode(video) = Mode::Chunky;
    Access::planeModulo(video) = 0xFF;
    Access::SetWindow(video, 16, 256, 96, 496);
    for (uint32_t a = 0; a < 0x10000; ++a) video.VramData()[a] = 0x33;
    // Sprite 0: left half colour 0x21, right half transparent.
    for (uint32_t a = 0; a < 256; ++a) Access::spriteMemory(video)[a] = (a % 16) < 8 ? 0x21 : 0;
    const std::pair<uint16_t, uint8_t> writes[] = {
        {0x400, 0x10}, {0x401, 0x11}, {0x402, 0x20}, {0x403, 0x00}};
    for (auto [address, value] : writes) video.WriteSpriteRegister(address, value);  // x 0x110, y 0x20
    video.WriteRegister(0x207, 0x01);
    video.Clock(kFrame);

    std::vector<uint32_t> image(400 * 240);
    const auto pixel = [&](int column, int line) {
        return image[static_cast<size_t>(line - 16) * 400 + column - 96];
    };
    video.Present(image.data());
    EXPECT_EQ(pixel(0x110, 0x20), colour(0x21));
    EXPECT_EQ(pixel(0x117, 0x2F), colour(0x21));
    EXPECT_EQ(pixel(0x118, 0x20), colour(0x33));  // transparent sprite pixel
    EXPECT_EQ(pixel(0x110, 0x30), colour(0x33));  // below the sprite

    // Turning sprites off hides them at once, turning them on shows the rows again.
    video.WriteRegister(0x207, 0x00);
    video.Present(image.data());
    EXPECT_EQ(pixel(0x110, 0x20), colour(0x33));
    video.WriteRegister(0x207, 0x01);
    video.Present(image.data());
    EXPECT_EQ(pixel(0x110, 0x20), colour(0x21));
}

}  // namespace
