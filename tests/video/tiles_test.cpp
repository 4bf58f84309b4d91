// The tile generator: legacy, extended 16x16 and extended 8x8 tiles, one and
// two playfields, swap, opaque, map buffers, tile banks, flips and the window.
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

// Select maps each variant onto the two mode flags: Legacy clears both, Extended16 sets only
// extendedTileMode, and Extended8 sets both.
enum class Variant { Legacy, Extended16, Extended8 };

// Each test gets a newly built video whose display mode SetUp puts into tile mode. Tests that loop
// over cases call Reset and set the mode again before every case.
struct TileFixture : ::testing::Test {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};

    void SetUp() override { Access::displayMode(video) = Access::Mode::Tile; }

    void Select(Variant variant) {
        Access::extendedTileMode(video) = variant != Variant::Legacy;
        // tiles8x8 is written false for Legacy and Extended16, so a value left by an earlier case
        // cannot carry over.
        Access::tiles8x8(video) = variant == Variant::Extended8;
    }
    // Writes straight into video memory, with no register or bus access in between, so a test sets
    // every map and pixel byte itself.
    void Poke(uint32_t address, uint8_t value) { video.VramData()[address] = value; }
    // An extended map entry: low byte at the address, high byte 0x800 above.
    void PokeEntry(uint32_t address, uint16_t entry) {
        // For example, 0x0131 puts 0x31 at the address and 0x01 at address + 0x800.
        Poke(address, static_cast<uint8_t>(entry));
        Poke(address + 0x800, static_cast<uint8_t>(entry >> 8));
    }
    // Tile data of size x size pixels at base, pixel (tx, ty) = pixel(tx, ty).
    template <typename F>
    void PokeTile(uint32_t base, int size, F pixel) {
        // Pixels are stored row by row, size bytes per tile line. A 16x16 tile takes 256 bytes and
        // an 8x8 tile 64, which is why tile t is placed at t * size * size.
        for (int ty = 0; ty < size; ++ty)
            for (int tx = 0; tx < size; ++tx)
                Poke(base + ty * size + tx, static_cast<uint8_t>(pixel(tx, ty)));
    }
    // Runs the tile generator for one display line; the checks read the result as 512 palette
    // indices, one per column.
    const uint8_t* Line(int line) { return Access::TileLine(video, line); }
};

using TileLine = TileFixture;

TEST_F(TileLine, LegacySinglePlayfieldPlacesTilesFromTheWindowCorner) {
    Access::SetWindow(video, 16, 160, 112, 272);
    Poke(0x000, 0x20);       // map row 0, column 0
    Poke(0x001, 0x21);       // map row 0, column 1
    Poke(0x000 + 32, 0x22);  // map row 1, column 0
    // Tile t's pixel is (t - 0x1F) * 64 + ty * 4 + tx. Tiles 0x20 to 0x22 get bases 64, 128 and
    // 192, so each checked value tells tile, line and column apart.
    for (int t = 0x20; t <= 0x22; ++t)
        PokeTile(t * 256, 16, [t](int tx, int ty) { return (t - 0x1F) * 64 + ty * 4 + tx; });

    Access::FillBackRow(video, 16 + 5, 0xEE);  // every column outside the window becomes 0
    const uint8_t* row = Line(16 + 5);         // window line 5: map row 0, tile line 5
    for (int x = 0; x < 112; ++x) ASSERT_EQ(row[x], 0) << x;
    for (int x = 272; x < 512; ++x) ASSERT_EQ(row[x], 0) << x;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(row[112 + i], 1 * 64 + 5 * 4 + i) << i;
        EXPECT_EQ(row[128 + i], 2 * 64 + 5 * 4 + i) << i;
    }
    row = Line(16 + 16 + 3);  // map row 1, tile line 3
    for (int i = 0; i < 16; ++i) EXPECT_EQ(row[112 + i], 3 * 64 + 3 * 4 + i) << i;
}

TEST_F(TileLine, LinesOutsideTheWindowClearOnlyTheShownColumns) {
    Access::SetWindow(video, 32, 168, 96, 496);
    // With every byte 0x55, every map entry names tile 0x55 and every pixel is 0x55, so any window
    // pixel reads 0x55.
    for (uint32_t a = 0; a < 0x10000; ++a) Poke(a, 0x55);  // every map entry and every pixel
    for (int line : {31, 168, 255}) {
        Access::FillBackRow(video, line, 0xEE);
        const uint8_t* row = Line(line);
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(row[x], x >= 96 && x < 496 ? 0 : 0xEE) << "line " << line << " column " << x;
    }
    // The window's first line and column and its last line and column both draw, which pins top
    // and left as included and bottom and right as excluded.
    EXPECT_EQ(Line(32)[96], 0x55);
    EXPECT_EQ(Line(167)[495], 0x55);
}

TEST_F(TileLine, MapBufferAndTileBankSelectEachPlayfieldSeparately) {
    // entryAddress is where the map entry for map row 1, column 1 lies; tileBase is where that
    // tile's pixels start.
    struct Case {
        Variant variant;
        int playfield;  // shown through the swap bit
        bool bufferB, upperBank;
        uint32_t entryAddress, tileBase;
    };
    // Tile 0x31 (legacy) or 0x131 (extended); 8x8 map rows are 64 entries.
    const Case cases[] = {
        {Variant::Legacy, 0, false, false, 0x00000 + 32 + 1, 0x31 * 256},
        {Variant::Legacy, 0, true, true, 0x00200 + 32 + 1, 0x31 * 256 + 0x10000},
        {Variant::Legacy, 1, true, false, 0x00600 + 32 + 1, 0x31 * 256},
        {Variant::Legacy, 1, false, true, 0x00400 + 32 + 1, 0x31 * 256 + 0x10000},
        {Variant::Extended16, 0, true, true, 0x70200 + 32 + 1, 0x131 * 256 + 0x40000},
        {Variant::Extended16, 1, false, false, 0x70400 + 32 + 1, 0x131 * 256},
        {Variant::Extended16, 1, true, true, 0x70600 + 32 + 1, 0x131 * 256 + 0x40000},
        {Variant::Extended8, 0, false, false, 0x70000 + 64 + 1, 0x131 * 64},
        {Variant::Extended8, 0, true, true, 0x71000 + 64 + 1, 0x131 * 64 + 0x40000},
        {Variant::Extended8, 1, false, true, 0x72000 + 64 + 1, 0x131 * 64 + 0x40000},
        {Variant::Extended8, 1, true, false, 0x73000 + 64 + 1, 0x131 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "variant " << static_cast<int>(c.variant) << " playfield "
                                          << c.playfield << " entry 0x" << std::hex << c.entryAddress);
        video.Reset();
        Access::displayMode(video) = Access::Mode::Tile;
        Select(c.variant);
        Access::SetWindow(video, 0, 160, 96, 496);
        Access::playfieldSwap(video) = c.playfield == 1;
        Access::mapBufferSelect(video)[c.playfield] = c.bufferB;
        Access::tileBankSelect(video)[c.playfield] = c.upperBank;
        const int k = c.variant == Variant::Extended8 ? 8 : 16;
        // Legacy map entries are one byte, so only 0x31 fits. The extended entry 0x0131 checks
        // that the tile number's high byte is used.
        if (c.variant == Variant::Legacy)
            Poke(c.entryAddress, 0x31);
        else
            PokeEntry(c.entryAddress, 0x0131);
        PokeTile(c.tileBase, k, [](int tx, int ty) { return 0x80 + ty * 8 + tx; });
        const int tileLine = 2;
        const uint8_t* row = Line(k + tileLine);  // map row 1
        for (int i = 0; i < k; ++i) EXPECT_EQ(row[96 + k + i], 0x80 + tileLine * 8 + i) << i;
    }
}

TEST_F(TileLine, ExtendedEntriesFlipTheTile) {
    struct Case {
        Variant variant;
        uint16_t entry;
        bool vertical, horizontal;
    };
    const Case cases[] = {
        {Variant::Extended16, 0x0005, false, false},
        {Variant::Extended16, 0x4005, false, true},
        {Variant::Extended16, 0x8005, true, false},
        {Variant::Extended16, 0xC005, true, true},
        {Variant::Extended8, 0x0005, false, false},
        {Variant::Extended8, 0x4005, false, true},
        {Variant::Extended8, 0x8005, true, false},
        {Variant::Extended8, 0xE005, true, true},  // bit 13 unused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "entry 0x" << std::hex << c.entry);
        video.Reset();
        Access::displayMode(video) = Access::Mode::Tile;
        Select(c.variant);
        Access::SetWindow(video, 8, 160, 96, 496);
        const int k = c.variant == Variant::Extended8 ? 8 : 16;
        // In the extended formats, the entry for playfield 0, buffer A, row 0, column 0 sits at
        // 0x70000.
        PokeEntry(0x70000, c.entry);
        PokeTile(5 * k * k, k, [](int tx, int ty) { return ty * 16 + tx; });
        for (int y : {0, 3, k - 1}) {
            const uint8_t* row = Line(8 + y);
            const int ty = c.vertical ? k - 1 - y : y;
            for (int i = 0; i < k; ++i) {
                const int fx = c.horizontal ? k - 1 - i : i;
                EXPECT_EQ(row[96 + i], ty * 16 + fx) << "tile line " << y << " column " << i;
            }
        }
    }
}

TEST_F(TileLine, TileNumbersPastVideoMemoryWrapAround) {
    struct Case {
        Variant variant;
        uint16_t entry;
        bool upperBank;
        uint32_t rowAddress;  // where tile line 1 is read from
    };
    const Case cases[] = {
        {Variant::Extended16, 0x3FFF, false, 0x7FF10},  // 16383 x 256 wraps at 19 bits
        {Variant::Extended16, 0x0400, true, 0x00010},   // 1024 x 256 + 0x40000 = 0x80000
        {Variant::Extended16, 0x0801, false, 0x00110},  // 2049 x 256
        {Variant::Extended8, 0x1000, true, 0x00008},    // 4096 x 64 + 0x40000 = 0x80000
        {Variant::Extended8, 0x1FFF, true, 0x3FFC8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "entry 0x" << std::hex << c.entry);
        video.Reset();
        Access::displayMode(video) = Access::Mode::Tile;
        Select(c.variant);
        Access::SetWindow(video, 0, 160, 96, 496);
        // Only playfield 0's bank bit is set, the playfield whose map starts at 0x70000.
        Access::tileBankSelect(video)[0] = c.upperBank;
        PokeEntry(0x70000, c.entry);
        const int k = c.variant == Variant::Extended8 ? 8 : 16;
        for (int i = 0; i < k; ++i) Poke(c.rowAddress + i, static_cast<uint8_t>(0xA0 + i));
        const uint8_t* row = Line(1);
        for (int i = 0; i < k; ++i) EXPECT_EQ(row[96 + i], 0xA0 + i) << i;
    }
}

TEST_F(TileLine, LegacyMapRow17ReadsPastItsBuffer) {
    // With the window from line 0 to 280, lines 272-279 are map row 17, whose
    // entries lie beyond the 512 bytes of the buffer: buffer A's row 17 is
    // the start of buffer B, buffer B's is the start of playfield 1's map.
    Access::SetWindow(video, 0, 280, 96, 496);
    Poke(0x220, 0x40);  // 17 x 32 bytes past buffer A
    // Buffer B starts at 0x200, so its row 17, column 0 is 0x200 + 17 * 32 = 0x420.
    Poke(0x420, 0x41);
    PokeTile(0x40 * 256, 16, [](int, int) { return 0x44; });
    PokeTile(0x41 * 256, 16, [](int, int) { return 0x45; });
    EXPECT_EQ(Line(272)[96], 0x44);
    Access::mapBufferSelect(video)[0] = true;
    EXPECT_EQ(Line(279)[111], 0x45);
}

TEST_F(TileLine, TwoPlayfieldsLayerWithSwapAndOpaque) {
    // Playfield 0 shows tile 0x10, playfield 1 tile 0x11, in legacy and in
    // extended 8x8 mode. Tile 0x10 has index 0 in its even columns, tile 0x11
    // in its first four.
    auto pf0 = [](int tx) { return tx % 2 == 0 ? 0 : 0x10 + tx; };
    auto pf1 = [](int tx) { return tx < 4 ? 0 : 0x20 + tx; };
    // Pf1OverPf0 shows playfield 1's pixel where it is non-zero and playfield 0's pixel elsewhere;
    // Pf0OverPf1 is the reverse.
    enum Shown { Pf0, Pf1, Pf1OverPf0, Pf0OverPf1 };
    struct Case {
        bool dual, swap, opaque;
        Shown shown;
    };
    const Case cases[] = {
        {false, false, false, Pf0},       {false, true, false, Pf1},  // one playfield: index 0 written as 0
        {false, false, true, Pf0},        {false, true, true, Pf1},
        {true, false, false, Pf1OverPf0}, {true, true, false, Pf0OverPf1},
        {true, false, true, Pf1},         {true, true, true, Pf0},  // opaque top layer hides the bottom one
    };
    for (Variant variant : {Variant::Legacy, Variant::Extended8}) {
        const int k = variant == Variant::Extended8 ? 8 : 16;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "variant " << static_cast<int>(variant) << " dual " << c.dual
                                              << " swap " << c.swap << " opaque " << c.opaque);
            video.Reset();
            Access::displayMode(video) = Access::Mode::Tile;
            Select(variant);
            Access::SetWindow(video, 0, 160, 96, 496);
            Access::dualPlayfield(video) = c.dual;
            Access::playfieldSwap(video) = c.swap;
            Access::blankOpaque(video) = c.opaque;
            if (variant == Variant::Legacy) {
                Poke(0x000, 0x10);
                Poke(0x400, 0x11);
            } else {
                PokeEntry(0x70000, 0x10);
                PokeEntry(0x72000, 0x11);
            }
            PokeTile(0x10 * k * k, k, [&](int tx, int) { return pf0(tx); });
            PokeTile(0x11 * k * k, k, [&](int tx, int) { return pf1(tx); });
            const uint8_t* row = Line(3);
            // For example, column 3 is 0 in tile 0x11 and 0x13 in tile 0x10. Dual without swap
            // shows 0x13 there, while opaque shows 0.
            for (int tx = 0; tx < k; ++tx) {
                int expected = 0;
                switch (c.shown) {
                    case Pf0: expected = pf0(tx); break;
                    case Pf1: expected = pf1(tx); break;
                    case Pf1OverPf0: expected = pf1(tx) != 0 ? pf1(tx) : pf0(tx); break;
                    case Pf0OverPf1: expected = pf0(tx) != 0 ? pf0(tx) : pf1(tx); break;
                }
                EXPECT_EQ(row[96 + tx], expected) << "column " << tx;
            }
        }
    }
}

// The generator against a pixel-by-pixel reading of the tile rules, on video
// memory full of random bytes, in every variant and combination of flags.
struct Flags {
    // Settings for one random round. buffer and bank hold each playfield's own map-buffer and
    // tile-bank bit.
    Variant variant;
    bool dual, swap, opaque;
    std::array<bool, 2> buffer, bank;
};

// Reads pixel tx of tile line y for playfield p's map entry at row r, column c, straight from the
// addressing rules. Every read goes through at, which keeps the low 19 bits.
uint8_t ReferencePixel(const TKUVOVideo& v, const Flags& f, int p, int r, int c, int y, int tx) {
    auto at = [&](uint32_t a) { return v.Vram(a & 0x7FFFF); };
    if (f.variant == Variant::Legacy) {
        const uint32_t m = p * 0x400 + (f.buffer[p] ? 0x200 : 0) + r * 32 + c;
        // Legacy tiles start at the entry byte times 256, plus 0x10000 for the upper bank.
        return at(at(m) * 256 + (f.bank[p] ? 0x10000 : 0) + y * 16 + tx);
    }
    const bool small = f.variant == Variant::Extended8;
    const int k = small ? 8 : 16;
    // 8x8 maps have 64-entry rows and 0x1000-byte buffers, 0x2000 apart per playfield. 16x16 maps
    // keep the 32-entry legacy layout, moved to 0x70000.
    const uint32_t m = small ? 0x70000 + p * 0x2000 + (f.buffer[p] ? 0x1000 : 0) + r * 64 + c
                             : 0x70000 + p * 0x400 + (f.buffer[p] ? 0x200 : 0) + r * 32 + c;
    const uint32_t e = at(m) + 256 * at(m + 0x800);
    const int ty = (e & 0x8000) ? k - 1 - y : y;
    const int fx = (e & 0x4000) ? k - 1 - tx : tx;
    // Bits 15 and 14 are the flips. The tile number is 14 bits for 16x16 tiles and 13 bits for 8x8
    // tiles, so bit 13 of an 8x8 entry is dropped.
    const uint32_t t = e & (small ? 0x1FFF : 0x3FFF);
    // For example, 8x8 entry 0xC005 at y 0, tx 0 reads 5 * 64 + 7 * 8 + 7 = 383.
    return at(t * k * k + (f.bank[p] ? 0x40000 : 0) + ty * k + fx);
}

std::array<uint8_t, 512> ReferenceRow(const TKUVOVideo& v, const Flags& f, int line, int top, int bottom,
                                      int left, int right) {
    std::array<uint8_t, 512> row{};
    if (line < top || line >= bottom) return row;  // (the caller checks columns 96-495 only)
    const int k = f.variant == Variant::Extended8 ? 8 : 16;
    const int n = f.dual ? 2 : 1, s = f.swap ? 1 : 0;
    const int vline = line - top, r = vline / k, y = vline % k;
    // The column c advances only inside the window, because columns outside it continue before the
    // increment.
    int c = 0;
    for (int x = 0; x < 512; ++x) {
        if (x < left || x >= right) {
            row[x] = 0;
            continue;
        }
        for (int j = 0; j < n; ++j) {
            // x % k is the column within the tile only because left is a multiple of k. Pass j 0
            // draws playfield s as the bottom layer, and pass j 1 draws the other playfield on
            // top.
            const uint8_t pixel = ReferencePixel(v, f, s ^ j, r, c, y, x % k);
            // A zero pixel is transparent unless opaque is set. On the bottom layer it still
            // writes 0; on the top layer it keeps the bottom pixel. With opaque set, the top layer
            // overwrites every pixel.
            if (pixel != 0 || f.opaque)
                row[x] = pixel;
            else if (j == 0)
                row[x] = 0;
        }
        // For example, with left 32 and k 16, columns 32 to 47 are map column 0, and c becomes 1
        // after column 47.
        if (x % k == k - 1) ++c;
    }
    return row;
}

TEST_F(TileLine, MatchesThePixelByPixelRulesOnRandomMemory) {
    std::mt19937 rng(20240611);
    std::vector<uint8_t> memory(TKUVOVideo::kVramSize);
    // Roughly one byte in four is forced to zero, so transparent index 0 is common in both maps
    // and tiles.
    for (auto& b : memory) b = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
    for (int round = 0; round < 48; ++round) {
        // round % 3 picks the variant, and bits 2 to 4 pick dual, swap and opaque. Any four
        // consecutive rounds share those bits and cover all three variants, so each variant meets
        // all eight flag combinations within 48 rounds.
        Flags f{
            static_cast<Variant>(round % 3), (round & 4) != 0, (round & 8) != 0, (round & 16) != 0, {}, {}};
        f.buffer = {rng() % 2 == 0, rng() % 2 == 0};
        f.bank = {rng() % 2 == 0, rng() % 2 == 0};
        // Window edges as vreg_window can set them.
        const int top = static_cast<int>(rng() % 16) * 8, bottom = static_cast<int>(rng() % 16) * 8 + 160;
        const int left = static_cast<int>(rng() % 16) * 16, right = static_cast<int>(rng() % 16) * 16 + 256;
        SCOPED_TRACE(::testing::Message() << "round " << round << " window " << top << "-" << bottom << " x "
                                          << left << "-" << right);
        video.Reset();
        // The copy comes after Reset, so every round starts from the same bytes; the reference
        // reads them back through v.Vram.
        std::copy(memory.begin(), memory.end(), video.VramData());
        Access::displayMode(video) = Access::Mode::Tile;
        Select(f.variant);
        Access::dualPlayfield(video) = f.dual;
        Access::playfieldSwap(video) = f.swap;
        Access::blankOpaque(video) = f.opaque;
        for (int p = 0; p < 2; ++p) {
            Access::mapBufferSelect(video)[p] = f.buffer[p];
            Access::tileBankSelect(video)[p] = f.bank[p];
        }
        Access::SetWindow(video, top, bottom, left, right);
        for (int line = 0; line < 256; ++line) {
            const uint8_t* row = Line(line);
            const auto expected = ReferenceRow(video, f, line, top, bottom, left, right);
            const bool inWindow = line >= top && line < bottom;
            // Inside the window, all 512 columns are compared, including the zeroed columns on
            // either side. Outside it, only columns 96 to 495 have defined contents.
            for (int x = inWindow ? 0 : 96; x < (inWindow ? 512 : 496); ++x)
                ASSERT_EQ(row[x], expected[x]) << "line " << line << " column " << x;
        }
    }
}

}  // namespace
