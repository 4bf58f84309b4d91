// The bitmap generator: planar mode with one to eight planes, chunky mode,
// blank, the window, and the plane counter with its modulo.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "devices/diag_capture.h"
#include "support/null_host.h"
#include "video/video.h"
#include "video/video_test_access.h"

namespace {

using Access = VideoTestAccess;
using Mode = TKUVOVideo::DisplayMode;

// Each test gets a fresh TKUVOVideo built over a DiagCapture link and a NullHost. Poke writes
// straight into video memory, and Line renders one bitmap row through VideoTestAccess and returns
// its 512 colour indices.
struct BitmapFixture : ::testing::Test {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};

    void Poke(uint32_t address, uint8_t value) { video.VramData()[address] = value; }
    const uint8_t* Line(int line) { return Access::BitmapLine(video, line); }
    // Writes the colour indices of 8 pixels into byte `offset` of planes
    // 0-7 (plane p at 0x10000 + p x 0x1000).
    void PokePlanes(uint32_t offset, const std::array<uint8_t, 8>& pixels) {
        // Bit p of pixel i's colour goes to bit 7-i of plane p. For example, colour 3 at pixel 0
        // sets bit 7 in planes 0 and 1 and clears it in planes 2-7.
        for (int p = 0; p < 8; ++p) {
            uint8_t byte = 0;
            for (int i = 0; i < 8; ++i)
                if (pixels[i] >> p & 1) byte |= static_cast<uint8_t>(0x80 >> i);
            Poke(0x10000 + p * 0x1000 + offset, byte);
        }
    }
    // planeCount holds the count minus one, so one plane is stored as 0 and eight as 7. The plane
    // addresses, 0x1000 apart, match the layout PokePlanes writes.
    void UsePlanes(int count) {
        Access::displayMode(video) = Mode::Planar;
        Access::planeCount(video) = static_cast<uint8_t>(count - 1);
        for (int p = 0; p < 8; ++p) Access::planeAddress(video)[p] = 0x10000 + p * 0x1000;
    }
};

using BitmapLine = BitmapFixture;

// 0x80 lights pixel 0. 0x41 is binary 0100 0001, which lights pixels 9 and 15 of the second byte.
TEST_F(BitmapLine, OnePlaneLeftmostPixelInBit7) {
    UsePlanes(1);
    Poke(0x10000, 0x80);
    Poke(0x10001, 0x41);
    const uint8_t* row = Line(0);  // power-on window: lines 0-159, columns 0-255
    const uint8_t expected[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int x = 0; x < 16; ++x) EXPECT_EQ(row[x], expected[x]) << x;
    // One plane byte covers 8 pixels, so 256 / 8 = 32.
    EXPECT_EQ(video.PlaneCounter(), 32u);  // 256 window pixels, modulo 0
}

// The pattern has every bit position set in some pixel, so each extra plane changes at least one
// index. For example, 0x81 reads as 1 with one to seven planes and as 0x81 with eight.
TEST_F(BitmapLine, PlaneCountChoosesHowManyPlanesMakeTheIndex) {
    const std::array<uint8_t, 8> pixels = {0x00, 0xFF, 0x81, 0x42, 0x24, 0x18, 0x01, 0x80};
    PokePlanes(0, pixels);
    for (int count = 1; count <= 8; ++count) {
        SCOPED_TRACE(::testing::Message() << count << " planes");
        video.Reset();
        PokePlanes(0, pixels);
        UsePlanes(count);
        Access::SetWindow(video, 0, 160, 96, 496);
        const uint8_t* row = Line(0);
        const int mask = (1 << count) - 1;  // planes beyond the count are not read
        for (int i = 0; i < 8; ++i) EXPECT_EQ(row[96 + i], pixels[i] & mask) << i;
        EXPECT_EQ(row[95], 0);
    }
}

// Window columns 112-271 hold 160 pixels read from 0x30000 on. Column 112 gets byte 1 and column
// 271 gets byte 160, one byte and one counter step per pixel.
TEST_F(BitmapLine, ChunkyReadsOneBytePerPixelWhereTheOtherModesDraw) {
    Access::displayMode(video) = Mode::Chunky;
    Access::planeAddress(video)[0] = 0x30000;
    Access::planeAddress(video)[1] = 0x40000;  // not read in chunky mode
    Access::SetWindow(video, 16, 160, 112, 272);
    for (uint32_t i = 0; i < 160; ++i) Poke(0x30000 + i, static_cast<uint8_t>(i + 1));
    Access::FillBackRow(video, 16, 0xEE);  // every column outside the window becomes 0
    const uint8_t* row = Line(16);
    for (int x = 0; x < 512; ++x) {
        const int expected = x >= 112 && x < 272 ? x - 112 + 1 : 0;
        ASSERT_EQ(row[x], expected) << x;
    }
    EXPECT_EQ(video.PlaneCounter(), 160u);
}

// Worked numbers: planar, 400 / 8 = 50 bytes, plus modulo 14 gives 64. The line below the window
// adds only the modulo, giving 78. Chunky 0xFE gives 400 + 254 = 654, then 908. Blank chunky reads
// nothing, so only the modulo 10 accumulates. A modulo of 0xFF leaves 0 in both modes.
TEST_F(BitmapLine, CounterAdvancesPerLineByWidthAndModulo) {
    // Window 96-496 (400 pixels) on lines 16-159.
    struct Case {
        Mode mode;
        bool blank;
        uint8_t modulo;
        uint32_t afterLine;    // counter after one window line from 0
        uint32_t afterBottom;  // after a further line below the window
    };
    const Case cases[] = {
        {Mode::Planar, false, 0, 50, 50},   {Mode::Planar, false, 14, 64, 78},
        {Mode::Planar, true, 14, 64, 78},  // blank still walks the planes
        {Mode::Chunky, false, 0, 400, 400}, {Mode::Chunky, false, 0xFE, 654, 908},
        {Mode::Chunky, true, 10, 10, 20},  // blank chunky stands still
        {Mode::Planar, false, 0xFF, 0, 0},  {Mode::Chunky, false, 0xFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " blank " << c.blank
                                          << " modulo " << int(c.modulo));
        video.Reset();
        Access::displayMode(video) = c.mode;
        Access::blankOpaque(video) = c.blank;
        Access::planeModulo(video) = c.modulo;
        Access::SetWindow(video, 16, 160, 96, 496);
        // A line above the window adds neither pixels nor modulo.
        Line(15);  // above the window: the counter stands still
        EXPECT_EQ(video.PlaneCounter(), 0u);
        Line(16);
        EXPECT_EQ(video.PlaneCounter(), c.afterLine);
        Line(160);
        EXPECT_EQ(video.PlaneCounter(), c.afterBottom);
    }
}

TEST_F(BitmapLine, EachLineReadsOnFromTheCounter) {
    // Two planes, 32-pixel window (4 bytes per plane per line), modulo 3:
    // line 2 of the window starts 7 bytes further on.
    UsePlanes(2);
    Access::SetWindow(video, 0, 160, 96, 128);
    Access::planeModulo(video) = 3;
    PokePlanes(7, {1, 2, 3, 0, 0, 0, 0, 3});
    Line(0);
    const uint8_t* row = Line(1);
    EXPECT_EQ(row[96], 1);
    EXPECT_EQ(row[98], 3);
    EXPECT_EQ(row[103], 3);
    EXPECT_EQ(video.PlaneCounter(), 14u);

    // A modulo of 0xFF starts every line at the plane addresses, whatever the counter held.
    Access::planeModulo(video) = 0xFF;
    // Any nonzero value here would move the read if it were used.
    Access::planeCounter(video) = 7;
    PokePlanes(0, {2, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Line(2)[96], 2);
    EXPECT_EQ(Line(3)[96], 2);
}

TEST_F(BitmapLine, BlankDrawsIndexZeroInBothModes) {
    for (Mode mode : {Mode::Planar, Mode::Chunky}) {
        video.Reset();
        // This fills all eight planes with ones, so a drawn pixel would be 0xFF and could not pass
        // for blank.
        for (uint32_t a = 0x10000; a < 0x18000; ++a) Poke(a, 0xFF);
        UsePlanes(8);
        Access::displayMode(video) = mode;
        Access::blankOpaque(video) = true;
        // The line is inside the power-on window, so blank has to overwrite all 512 columns, not
        // only the window.
        Access::FillBackRow(video, 10, 0xEE);  // the picture this row set held before
        const uint8_t* row = Line(10);
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(row[x], 0) << "mode " << static_cast<int>(mode) << " column " << x;
    }
}

// Video memory is 0x80000 bytes, and every read address is masked with 0x7FFFF.
TEST_F(BitmapLine, ReadsPastTheEndOfVideoMemoryWrapToTheStart) {
    Access::displayMode(video) = Mode::Chunky;
    Access::planeAddress(video)[0] = 0x7FFFE;
    Poke(0x7FFFE, 0x11);
    Poke(0x7FFFF, 0x22);
    Poke(0x00000, 0x33);
    const uint8_t* row = Line(0);
    EXPECT_EQ(row[0], 0x11);
    EXPECT_EQ(row[1], 0x22);
    // The third chunky pixel comes from 0x7FFFE + 2, which wraps to address 0.
    EXPECT_EQ(row[2], 0x33);

    UsePlanes(1);
    Access::planeAddress(video)[0] = 0x7FFFF;
    // The chunky line left the counter at 256, so it is cleared to start again at the plane
    // address.
    Access::planeCounter(video) = 0;
    Poke(0x7FFFF, 0x80);
    Poke(0x00000, 0x01);
    row = Line(0);
    EXPECT_EQ(row[0], 1);
    // Bit 0 of the second byte, 0x01, is pixel 15.
    EXPECT_EQ(row[15], 1);  // the line's second byte is video address 0
}

TEST_F(BitmapLine, LinesOutsideTheWindowClearOnlyTheShownColumns) {
    Access::displayMode(video) = Mode::Chunky;
    Access::SetWindow(video, 24, 160, 96, 496);
    for (uint32_t a = 0; a < 0x1000; ++a) Poke(a, 0x5A);
    for (int line : {23, 160}) {
        Access::FillBackRow(video, line, 0xEE);
        const uint8_t* row = Line(line);
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(row[x], x >= 96 && x < 496 ? 0 : 0xEE) << "line " << line << " column " << x;
    }
}

// The generator against a pixel-by-pixel reading of the bitmap rules, on
// random memory, planes, windows and moduli, for whole frames.
std::array<uint8_t, 512> ReferenceLine(const TKUVOVideo& v, Mode mode, int planes, bool blank, uint8_t modulo,
                                       const std::array<uint32_t, 8>& address, int line, int top, int bottom,
                                       int left, int right, uint32_t& counter) {
    // Columns outside the window, and every column on lines at or below the bottom, stay 0.
    std::array<uint8_t, 512> row{};
    // A modulo of 0xFF zeroes the counter before the line as well as after it.
    if (modulo == 0xFF) counter = 0;
    // This returns before the modulo is added, so lines above the window leave the counter
    // unchanged.
    if (line < top) return row;
    if (line < bottom) {
        for (int x = 0; x < 512; ++x) {
            uint8_t pixel = 0;
            if (x >= left && x < right) {
                if (mode == Mode::Planar) {
                    if (!blank) {
                        // Column x maps to bit 7 - (x % 8) of the current byte, with the leftmost
                        // pixel in bit 7.
                        const int mask = 0x80 >> (x % 8);
                        for (int p = 0; p < planes; ++p)
                            if (v.Vram((address[p] + counter) & 0x7FFFF) & mask)
                                pixel |= static_cast<uint8_t>(1 << p);
                    }
                    // The byte step happens per 8 window columns even when blank. Window edges in
                    // the random test are multiples of 16, so every byte is whole.
                    if (x % 8 == 7) ++counter;
                } else if (!blank) {
                    pixel = v.Vram((address[0] + counter) & 0x7FFFF);
                    ++counter;
                }
            }
            row[x] = pixel;
        }
    }
    // Both the window lines and the lines below it add the modulo.
    counter = modulo == 0xFF ? 0 : counter + modulo;
    return row;
}

TEST_F(BitmapLine, MatchesThePixelByPixelRulesOnRandomMemory) {
    // The fixed seed makes every failing round reproducible.
    std::mt19937 rng(7331);
    std::vector<uint8_t> memory(TKUVOVideo::kVramSize);
    for (auto& b : memory) b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 32; ++round) {
        const Mode mode = round % 2 == 0 ? Mode::Planar : Mode::Chunky;
        const int planes = static_cast<int>(rng() % 8) + 1;
        // Blank occurs on rounds 3, 6, 11, 14 and so on, so both modes are tested blank.
        const bool blank = round % 8 == 3 || round % 8 == 6;
        // Every fifth round forces the 0xFF reset modulo, and the rest draw a random byte.
        const uint8_t modulo = round % 5 == 0 ? 0xFF : static_cast<uint8_t>(rng());
        std::array<uint32_t, 8> address{};
        for (auto& a : address) a = rng() & 0x7FFFF;
        // top ranges over 0-120 and bottom over 160-280, so some windows run past the 256 rendered
        // lines. left ranges over 0-240 and right over 256-496.
        const int top = static_cast<int>(rng() % 16) * 8, bottom = static_cast<int>(rng() % 16) * 8 + 160;
        const int left = static_cast<int>(rng() % 16) * 16, right = static_cast<int>(rng() % 16) * 16 + 256;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " planes " << planes << " modulo " << int(modulo) << " window "
                     << top << "-" << bottom << " x " << left << "-" << right);
        video.Reset();
        std::copy(memory.begin(), memory.end(), video.VramData());
        Access::displayMode(video) = mode;
        Access::planeCount(video) = static_cast<uint8_t>(planes - 1);
        Access::blankOpaque(video) = blank;
        Access::planeModulo(video) = modulo;
        for (int p = 0; p < 8; ++p) Access::planeAddress(video)[p] = address[p];
        Access::SetWindow(video, top, bottom, left, right);
        // The reference counter is carried line to line, so any drift in the generator's counter
        // shows up on later lines too.
        uint32_t counter = 0;
        for (int line = 0; line < 256; ++line) {
            Access::FillBackRow(video, line, 0xEE);  // the row set's older picture must not show
            const auto expected = ReferenceLine(video, mode, planes, blank, modulo, address, line, top,
                                                bottom, left, right, counter);
            const uint8_t* row = Line(line);
            const bool inWindow = line >= top && line < bottom;
            // Lines outside the window are compared only in columns 96-495, the columns such lines
            // clear.
            for (int x = inWindow ? 0 : 96; x < (inWindow ? 512 : 496); ++x)
                ASSERT_EQ(row[x], expected[x]) << "line " << line << " column " << x;
            ASSERT_EQ(video.PlaneCounter(), counter) << "line " << line;
        }
    }
}

}  // namespace
