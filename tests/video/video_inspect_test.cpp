// The viewers' decoders: tiles in each format, tile maps with their flips
// and buffers, sprites, bitmaps, the per-line colours, the LineCop listing,
// register names and event texts. Maps, bitmaps and the LineCop are checked
// against the video's own generators on the same memory, so a decoder that
// reads a format differently from the hardware shows up here.
#include "video/video_inspect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "devices/diag_capture.h"
#include "support/null_host.h"
#include "video/video.h"
#include "video/video_test_access.h"

namespace {

using Access = VideoTestAccess;
using namespace video_inspect;
using video_format::TileFormat;

// Palette p's entry n is drawn as 0xFF, p, 0, n, so a pixel tells its colour
// index and palette.
constexpr uint32_t ColourOf(int palette, int index) {
    // For example, ColourOf(1, 0x42) is 0xFF010042, so comparing an image pixel with it checks
    // both the palette chosen and the index read.
    return 0xFF000000u | static_cast<uint32_t>(palette) << 16 | static_cast<uint32_t>(index);
}

// A snapshot with every memory present and zero, in the colours above.
VideoSnapshot EmptySnapshot() {
    VideoSnapshot s;
    s.vram.assign(video_format::kVramSize, 0);
    s.spriteMemory.assign(video_format::kSpriteMemorySize, 0);
    s.lineCopProgram.assign(video_format::kLineCopAreaSize, 0);
    s.lineColours.resize(VideoSnapshot::kShownLines);
    // Both palettes are filled, so the palette argument of each draw call can be checked.
    for (int p = 0; p < 2; ++p)
        for (int n = 0; n < 256; ++n)
            s.colours[static_cast<size_t>(p)][static_cast<size_t>(n)] = ColourOf(p, n);
    return s;
}

// Seeded, so the same bytes can go into a snapshot and, copied over, into the video's generator.
void Fill(std::vector<uint8_t>& memory, uint32_t seed) {
    std::mt19937 random(seed);
    for (auto& byte : memory) byte = static_cast<uint8_t>(random());
}

// ---- Tiles ----------------------------------------------------------------------

struct TilePlacement {
    TileFormat format;
    bool upperBank;
    uint32_t tile;
    uint32_t address;  // of its pixel 0
    uint32_t count;    // tiles in the bank
};

TEST(TileDecoder, EachFormatPlacesItsTilesAndBanksAsTheGeneratorDoes) {
    // Extended lower banks reach the end of memory: 2048 x 256 and 8192 x 64 bytes both make
    // 0x80000. Upper banks hold 1024 or 4096 tiles from 0x40000. Legacy banks hold 256 tiles,
    // 0x10000 apart.
    const TilePlacement cases[] = {
        {TileFormat::Legacy, false, 3, 3 * 256, 256},
        {TileFormat::Legacy, true, 255, 0x10000 + 255 * 256, 256},
        {TileFormat::Extended16, false, 2047, 0x7FF00, 2048},
        {TileFormat::Extended16, true, 5, 0x40000 + 5 * 256, 1024},
        {TileFormat::Extended8, false, 8191, 0x7FFC0, 8192},
        {TileFormat::Extended8, true, 7, 0x40000 + 7 * 64, 4096},
    };
    for (const TilePlacement& c : cases) {
        SCOPED_TRACE(std::string(TileFormatName(c.format)) + (c.upperBank ? " upper bank" : " lower bank"));
        const int k = c.format == TileFormat::Extended8 ? 8 : 16;
        EXPECT_EQ(TileCount(c.format, c.upperBank), c.count);
        EXPECT_EQ(TileAddress(c.format, c.upperBank, c.tile), c.address);

        VideoSnapshot s = EmptySnapshot();
        // Pixel (5, 2) lies two rows of k bytes plus 5 into the tile. TilePixel takes the column
        // before the row, as the zero read at (2, 5) shows.
        s.vram[c.address + 2 * k + 5] = 0x42;  // row 2, column 5
        EXPECT_EQ(TilePixel(s, c.format, c.upperBank, c.tile, 5, 2), 0x42);
        EXPECT_EQ(TilePixel(s, c.format, c.upperBank, c.tile, 2, 5), 0);
        EXPECT_EQ(TilePixel(s, c.format, c.upperBank, c.tile, k, 2), 0);  // outside the tile

        const int columns = 16;
        // Uses palette 1 and 16 tiles per sheet row. The height rounds the tile count up to whole
        // rows; for example, 256 legacy tiles make 16 rows of 16 pixels.
        const Image sheet = DrawTileSheet(s, c.format, c.upperBank, 1, columns);
        ASSERT_EQ(sheet.width, columns * k);
        ASSERT_EQ(sheet.height, static_cast<int>((c.count + columns - 1) / columns) * k);
        // For example, Extended16 tile 2047 sits at x 15 * 16 = 240 and y 127 * 16 = 2032.
        const int x0 = static_cast<int>(c.tile % columns) * k;
        const int y0 = static_cast<int>(c.tile / columns) * k;
        EXPECT_EQ(sheet.At(x0 + 5, y0 + 2), ColourOf(1, 0x42));
        // Index 0 is drawn here in palette colour 0, not as transparent.
        EXPECT_EQ(sheet.At(x0 + 2, y0 + 5), ColourOf(1, 0));
    }
}

TEST(TileDecoder, FormatFollowsTheRegisters) {
    VideoRegisterView r;
    // A default register view decodes as legacy; tiles8x8 matters only once extendedTileMode is
    // set.
    EXPECT_EQ(CurrentTileFormat(r), TileFormat::Legacy);
    r.tiles8x8 = true;  // kept from an earlier extended setting: legacy all the same
    EXPECT_EQ(CurrentTileFormat(r), TileFormat::Legacy);
    r.extendedTileMode = true;
    EXPECT_EQ(CurrentTileFormat(r), TileFormat::Extended8);
    r.tiles8x8 = false;
    EXPECT_EQ(CurrentTileFormat(r), TileFormat::Extended16);
}

// ---- Tile maps ------------------------------------------------------------------

TEST(TileMapDecoder, ExtendedEntriesFlipTheirTiles) {
    VideoSnapshot s = EmptySnapshot();
    // 8x8 tile 5 starts at 5 * 64. Pixels 1 to 64 make every pixel distinct and non-zero.
    for (int i = 0; i < 64; ++i) s.vram[5 * 64 + static_cast<uint32_t>(i)] = static_cast<uint8_t>(i + 1);
    // Playfield 0, buffer A, row 0: columns 0-2 show tile 5 plain, upside
    // down and mirrored, and mirrored only.
    const std::pair<uint32_t, uint16_t> entries[] = {{0, 0x0005}, {1, 0xC005}, {2, 0x4005}};
    // The low byte goes into the map buffer at 0x70000 and the high byte 0x800 above, as the
    // generator reads them.
    for (const auto& [column, entry] : entries) {
        s.vram[0x70000 + column] = static_cast<uint8_t>(entry);
        s.vram[0x70800 + column] = static_cast<uint8_t>(entry >> 8);
    }

    // The arguments after the format are playfield, buffer B, column and row, so column 1 of row 0
    // lies at 0x70001.
    const MapCell both = MapCellAt(s, TileFormat::Extended8, 0, false, 1, 0);
    EXPECT_EQ(both.address, 0x70001u);
    // 0xC005 sets both flip bits and leaves tile number 5.
    EXPECT_EQ(both.entry.raw, 0xC005);
    EXPECT_EQ(both.entry.tile, 5u);
    EXPECT_TRUE(both.entry.vflip);
    EXPECT_TRUE(both.entry.hflip);
    const MapCell mirrored = MapCellAt(s, TileFormat::Extended8, 0, false, 2, 0);
    EXPECT_FALSE(mirrored.entry.vflip);
    EXPECT_TRUE(mirrored.entry.hflip);

    // Drawn with playfield 0, buffer A, lower bank and palette 0. The image is 64 entries by 35
    // rows of 8 pixels, 512 x 280.
    const Image map = DrawTileMap(s, TileFormat::Extended8, 0, false, false, 0);
    ASSERT_EQ(map.width, 64 * 8);
    ASSERT_EQ(map.height, 35 * 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(map.At(x, y), ColourOf(0, y * 8 + x + 1));
            // Both flips read source pixel (7 - x, 7 - y), whose value is (7 - y) * 8 + (7 - x) +
            // 1.
            EXPECT_EQ(map.At(8 + x, y), ColourOf(0, (7 - y) * 8 + (7 - x) + 1));
            EXPECT_EQ(map.At(16 + x, y), ColourOf(0, y * 8 + (7 - x) + 1));
        }
    }
}

TEST(TileMapDecoder, LegacyMapRowsRunOnPastTheirBuffer) {
    VideoSnapshot s = EmptySnapshot();
    // Playfield 1, buffer B starts at 0x600; its row 17 lies beyond the
    // 512 bytes of the buffer, in whatever follows.
    const uint32_t address = 0x600 + 17 * 32 + 31;
    // 0x600 + 17 * 32 + 31 = 0x600 + 0x220 + 0x1F = 0x83F.
    ASSERT_EQ(address, 0x83Fu);
    s.vram[address] = 0x90;
    // Tile 0x90's pixel (4, 3), at 256 bytes per tile and 16 bytes per line.
    s.vram[0x90 * 256 + 3 * 16 + 4] = 0x77;
    const MapCell cell = MapCellAt(s, TileFormat::Legacy, 1, true, 31, 17);
    EXPECT_EQ(cell.address, address);
    EXPECT_EQ(cell.entry.tile, 0x90u);
    EXPECT_FALSE(cell.entry.vflip);

    const Image map = DrawTileMap(s, TileFormat::Legacy, 1, true, false, 0);
    // Legacy maps are drawn 18 rows tall, so row 17 appears at pixel rows 272 to 287.
    ASSERT_EQ(map.height, 18 * 16);
    EXPECT_EQ(map.At(31 * 16 + 4, 17 * 16 + 3), ColourOf(0, 0x77));
}

struct MapCase {
    const char* name;
    TileFormat format;
    int playfield;
    bool bufferB;
    bool upperBank;
};

// Parameterised over MapCase; each case builds its own video.
class TileMapAgainstGenerator : public ::testing::TestWithParam<MapCase> {};

// The whole window of 512 x 256 shows map rows 0-15 (0-31 for 8x8 tiles):
// every pixel the generator draws must be the decoder's pixel.
TEST_P(TileMapAgainstGenerator, DrawsWhatTheGeneratorDraws) {
    const MapCase& c = GetParam();
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};
    Access::displayMode(video) = Access::Mode::Tile;
    Access::extendedTileMode(video) = c.format != TileFormat::Legacy;
    Access::tiles8x8(video) = c.format == TileFormat::Extended8;
    Access::playfieldSwap(video) = c.playfield == 1;  // one playfield: the swap picks which
    Access::mapBufferSelect(video)[static_cast<size_t>(c.playfield)] = c.bufferB;
    Access::tileBankSelect(video)[static_cast<size_t>(c.playfield)] = c.upperBank;
    Access::SetWindow(video, 0, 256, 0, 512);

    VideoSnapshot s = EmptySnapshot();
    // Random memory from seed 21 fills maps and tiles alike, and the same bytes are copied into
    // the video.
    Fill(s.vram, 21);
    std::copy(s.vram.begin(), s.vram.end(), video.VramData());

    const Image map = DrawTileMap(s, c.format, c.playfield, c.bufferB, c.upperBank, 0);
    ASSERT_GE(map.width, 512);
    for (int line = 0; line < 256; ++line) {
        const uint8_t* row = Access::TileLine(video, line);
        // The decoder draws with palette 0, so each pixel must equal ColourOf(0, the generator's
        // index).
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(map.At(x, line), ColourOf(0, row[x])) << "line " << line << " column " << x;
    }
}

// Each name becomes the test's name suffix; googletest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Maps, TileMapAgainstGenerator,
                         ::testing::Values(MapCase{"legacy", TileFormat::Legacy, 0, false, false},
                                           MapCase{"legacy_pf1_b_upper", TileFormat::Legacy, 1, true, true},
                                           MapCase{"ext16_b", TileFormat::Extended16, 0, true, false},
                                           MapCase{"ext16_pf1_upper", TileFormat::Extended16, 1, false, true},
                                           MapCase{"ext8_upper", TileFormat::Extended8, 0, false, true},
                                           MapCase{"ext8_pf1_b", TileFormat::Extended8, 1, true, false}),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; });

TEST(TileMapDecoder, VisibleWindowIsTheGeneratedPartOfTheWindow) {
    VideoRegisterView r;
    r.windowTop = 16;
    r.windowBottom = 280;  // lines from 256 on are not generated
    r.windowLeft = 96;
    r.windowRight = 496;
    const MapWindow w = VisibleMapWindow(r);
    EXPECT_EQ(w.width, 400);
    EXPECT_EQ(w.height, 240);
    // A left edge past the right edge gives width 0, never a negative width.
    r.windowLeft = 272;  // right of the right edge: nothing
    r.windowRight = 256;
    EXPECT_EQ(VisibleMapWindow(r).width, 0);
}

// ---- Sprites --------------------------------------------------------------------

struct SpriteCase {
    const char* name;
    // drawn means the sprite belongs to the set being drawn; onScreen means it is drawn and also
    // overlaps the picture.
    bool enabled, split, upperSet;
    int index;
    uint16_t x, y;
    uint8_t height;
    bool drawn, onScreen;
};

TEST(SpriteDecoder, DrawnBySetAndOnScreenByPosition) {
    // With split set, the lower set draws sprites 0 to 62 and the upper set 64 to 127; neither
    // draws 63. The picture spans x 96 to 495 and y 16 to 255. A 16-wide sprite at x 80 just
    // misses it, and at x 81 it overlaps by one column.
    const SpriteCase cases[] = {
        {"top left of the picture", true, false, false, 5, 96, 16, 16, true, true},
        {"sprites off", false, false, false, 5, 96, 16, 16, false, false},
        {"lower set, 62", true, true, false, 62, 200, 100, 16, true, true},
        {"lower set, 63 is out of reach", true, true, false, 63, 200, 100, 16, false, false},
        {"lower set, 64", true, true, false, 64, 200, 100, 16, false, false},
        {"upper set, 63", true, true, true, 63, 200, 100, 16, false, false},
        {"upper set, 64", true, true, true, 64, 200, 100, 16, true, true},
        {"upper set, 127", true, true, true, 127, 200, 100, 16, true, true},
        {"left of the picture", true, false, false, 0, 80, 100, 16, true, false},
        {"one column in from the left", true, false, false, 0, 81, 100, 16, true, true},
        {"last column", true, false, false, 0, 495, 100, 16, true, true},
        {"right of the picture", true, false, false, 0, 496, 100, 16, true, false},
        {"clipped at column 512", true, false, false, 0, 511, 100, 16, true, false},
        {"above the picture", true, false, false, 0, 200, 0, 16, true, false},
        {"one line in from the top", true, false, false, 0, 200, 1, 16, true, true},
        {"tall, from above", true, false, false, 0, 200, 0, 240, true, true},
        {"last line", true, false, false, 0, 200, 255, 16, true, true},
        {"below the picture", true, false, false, 0, 200, 256, 16, true, false},
    };
    for (const SpriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSnapshot s = EmptySnapshot();
        s.registers.spritesEnabled = c.enabled;
        s.registers.spriteSplit = c.split;
        s.registers.spriteUpperSet = c.upperSet;
        VideoSpriteView& e = s.sprites[static_cast<size_t>(c.index)];
        e.x = c.x;
        e.y = c.y;
        e.height = c.height;
        // Definition 0x12 puts the sprite's data at 0x12 * 256 = 0x1200.
        e.definition = 0x12;
        const std::vector<SpriteInfo> list = ListSprites(s);
        // The list holds all 128 sprites, whether drawn or not.
        ASSERT_EQ(list.size(), 128u);
        const SpriteInfo& info = list[static_cast<size_t>(c.index)];
        EXPECT_EQ(info.index, c.index);
        EXPECT_EQ(info.address, 0x1200u);
        EXPECT_EQ(info.drawn, c.drawn);
        EXPECT_EQ(info.onScreen, c.onScreen);
        // The rectangle is on the picture, shifted by (96, 16); for example, x 80 gives -16.
        const Rect r = SpriteOnPicture(info.entry);
        EXPECT_EQ(r.x, c.x - 96);
        EXPECT_EQ(r.y, c.y - 16);
        EXPECT_EQ(r.width, 16);
        EXPECT_EQ(r.height, c.height);
    }
}

TEST(SpriteDecoder, TallSpriteRunsThroughFollowingBlocksAndWrapsAt17Bits) {
    VideoSnapshot s = EmptySnapshot();
    s.sprites[9].definition = 0x1FF;  // the last block: line 16 is at 0
    s.sprites[9].height = 32;
    s.spriteMemory[0x1FF00 + 15 * 16 + 3] = 0x21;   // line 15
    s.spriteMemory[0x00000 + 0 * 16 + 4] = 0x22;    // line 16, after the wrap
    s.spriteMemory[0x00000 + 15 * 16 + 15] = 0x23;  // line 31
    // Palette 1, with background colour 0x00123456 for colour-0 pixels.
    const Image sprite = DrawSprite(s, 9, 1, 0x00123456u);
    ASSERT_EQ(sprite.width, 16);
    ASSERT_EQ(sprite.height, 32);
    EXPECT_EQ(sprite.At(3, 15), ColourOf(1, 0x21));
    EXPECT_EQ(sprite.At(4, 16), ColourOf(1, 0x22));
    EXPECT_EQ(sprite.At(15, 31), ColourOf(1, 0x23));
    EXPECT_EQ(sprite.At(0, 0), 0x00123456u);  // colour 0 is transparent
    // Index 128 is past the last sprite and gives an empty image.
    EXPECT_EQ(DrawSprite(s, 128, 0, 0).pixels.size(), 0u);
}

// ---- Palettes -------------------------------------------------------------------

TEST(PaletteDecoder, ValuesAndTheLinesWhereColoursChange) {
    VideoSnapshot s = EmptySnapshot();
    // Entry n takes bytes 2n and 2n + 1. The low byte holds green and blue and the high byte's low
    // nibble holds red, giving 0xCAB.
    s.palettes[1][2 * 0x1F] = 0xAB;      // entry 0x1F: green A, blue B
    s.palettes[1][2 * 0x1F + 1] = 0xFC;  // red C; the high nibble is not stored colour
    EXPECT_EQ(PaletteValue(s, 1, 0x1F), 0xCAB);
    EXPECT_EQ(PaletteValue(s, 0, 0x1F), 0);
    // ConvertColour of the low and high byte, followed by PaletteValueOf, gives back the 12-bit
    // value.
    for (const uint16_t value : {0x000, 0xCAB, 0xFFF, 0x123})
        EXPECT_EQ(PaletteValueOf(TKUVOVideo::ConvertColour(static_cast<uint8_t>(value),
                                                           static_cast<uint8_t>(value >> 8))),
                  value);

    for (auto& row : s.lineColours) row.fill(0xFF000000u);
    for (int y = 100; y < 240; ++y) s.lineColours[static_cast<size_t>(y)][7] = 0xFFFF0000u;  // line 116 on
    for (int y = 200; y < 240; ++y) {
        s.lineColours[static_cast<size_t>(y)][0] = 0xFF00FF00u;  // line 216 on
        s.lineColours[static_cast<size_t>(y)][255] = 0xFF0000FFu;
    }
    // Only lines where some entry differs from the line before are listed, each with the entries
    // that changed.
    const std::vector<LineChange> changes = LineColourChanges(s);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].line, 116);
    EXPECT_EQ(changes[0].entries, std::vector<int>{7});
    EXPECT_EQ(changes[1].line, 216);
    EXPECT_EQ(changes[1].entries, (std::vector<int>{0, 255}));

    // One column per palette entry and one row per shown line.
    const Image colours = DrawLineColours(s);
    ASSERT_EQ(colours.width, 256);
    ASSERT_EQ(colours.height, 240);
    EXPECT_EQ(colours.At(7, 99), 0xFF000000u);
    EXPECT_EQ(colours.At(7, 100), 0xFFFF0000u);
    EXPECT_EQ(colours.At(255, 239), 0xFF0000FFu);
}

// ---- Bitmaps --------------------------------------------------------------------

struct BitmapCase {
    const char* name;
    bool chunky;
    int planes;
    uint8_t modulo;
    int width;  // a multiple of 16, as a window is
};

class BitmapAgainstGenerator : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapAgainstGenerator, DrawsWhatTheGeneratorDraws) {
    const BitmapCase& c = GetParam();
    const int height = 60;
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};
    // The planeCount register holds the number of planes minus one.
    Access::displayMode(video) = c.chunky ? Access::Mode::Chunky : Access::Mode::Planar;
    Access::planeCount(video) = static_cast<uint8_t>(c.planes - 1);
    Access::planeModulo(video) = c.modulo;
    Access::SetWindow(video, 0, height, 0, c.width);

    VideoSnapshot s = EmptySnapshot();
    Fill(s.vram, 7);
    std::copy(s.vram.begin(), s.vram.end(), video.VramData());
    BitmapView view;
    view.chunky = c.chunky;
    view.planes = c.planes;
    view.modulo = c.modulo;
    view.width = c.width;
    view.height = height;
    // Plane 7 near the end of video memory: its bytes run on from 0.
    const uint32_t starts[8] = {0x00000, 0x12345, 0x20000, 0x3FFF0, 0x41000, 0x50001, 0x60000, 0x7FFF8};
    for (int p = 0; p < 8; ++p) {
        Access::planeAddress(video)[static_cast<size_t>(p)] = starts[p];
        view.planeAddress[static_cast<size_t>(p)] = starts[p];
    }
    // Chunky mode reads only plane 0. Placing it at 0x7FF00 makes every chunky case run past the
    // end of memory after 256 bytes.
    if (c.chunky) {
        Access::planeAddress(video)[0] = 0x7FF00;
        view.planeAddress[0] = 0x7FF00;
    }

    const Image image = DrawBitmap(s, view, 0);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, height);
    for (int line = 0; line < height; ++line) {
        const uint8_t* row = Access::BitmapLine(video, line);
        for (int x = 0; x < c.width; ++x) {
            ASSERT_EQ(image.At(x, line), ColourOf(0, row[x])) << "line " << line << " column " << x;
            // The hover's pixel, and the byte it names, are those drawn.
            const BitmapPixel pixel = BitmapPixelAt(s, view, x, line);
            ASSERT_EQ(pixel.index, row[x]) << "line " << line << " column " << x;
            if (c.chunky) {
                ASSERT_EQ(s.vram[pixel.address], row[x]);
                // Chunky pixels are whole bytes, marked by bit -1.
                ASSERT_EQ(pixel.bit, -1);
            } else {
                // The named byte's bit holds index bit 0, so the byte belongs to plane 0. Bit 7 -
                // x % 8 puts the leftmost pixel in each byte's top bit.
                ASSERT_EQ((s.vram[pixel.address] >> pixel.bit) & 1, row[x] & 1);
                ASSERT_EQ(pixel.bit, 7 - x % 8);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, BitmapAgainstGenerator,
                         ::testing::Values(BitmapCase{"planar1", false, 1, 0, 320},
                                           BitmapCase{"planar4_modulo", false, 4, 3, 256},
                                           BitmapCase{"planar8_restart", false, 8, 0xFF, 512},
                                           BitmapCase{"chunky_modulo", true, 1, 5, 400},
                                           BitmapCase{"chunky_restart", true, 1, 0xFF, 160}),
                         [](const ::testing::TestParamInfo<BitmapCase>& info) { return info.param.name; });

TEST(BitmapDecoder, ViewStartsFromTheRegisters) {
    VideoRegisterView r;
    // Mode 0 is planar and mode 1 chunky; planeCount 3 means 4 planes.
    r.mode = 0;
    r.planeCount = 3;
    r.planeModulo = 0x10;
    for (uint32_t p = 0; p < 16; ++p) r.planeAddress[p] = 0x1000 * (p + 1);
    r.windowTop = 32;
    r.windowBottom = 192;
    r.windowLeft = 16;
    r.windowRight = 336;
    const BitmapView view = BitmapFromRegisters(r);
    EXPECT_FALSE(view.chunky);
    EXPECT_EQ(view.planes, 4);
    EXPECT_EQ(view.modulo, 0x10);
    // Width is 336 - 16 and height 192 - 32, from the window edges.
    EXPECT_EQ(view.width, 320);
    EXPECT_EQ(view.height, 160);
    // Plane 7's address is 0x1000 * 8.
    EXPECT_EQ(view.planeAddress[7], 0x8000u);
    r.mode = 1;
    EXPECT_TRUE(BitmapFromRegisters(r).chunky);
}

TEST(BitmapDecoder, NonsenseSizesAreClamped) {
    const VideoSnapshot s = EmptySnapshot();
    struct Case {
        bool chunky;
        int width, height, planes;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {false, 0, 0, 0, 8, 1},      // nothing asked: one plane byte, one line
        {false, -50, -1, -3, 8, 1},  // negative
        {false, 13, 2, 99, 16, 2},   // planar rounds up to whole bytes; planes to 8
        {true, 1 << 30, 1 << 30, 1, 4096, 4096},
        {false, 4095, 3, 8, 4096, 3},
    };
    // Every result keeps pixels.size() equal to width * height. The fourth case shows 4096 as the
    // ceiling for both sizes, and the fifth shows rounding up staying within it.
    for (const Case& c : cases) {
        BitmapView view;
        view.chunky = c.chunky;
        view.width = c.width;
        view.height = c.height;
        view.planes = c.planes;
        const Image image = DrawBitmap(s, view, 0);
        EXPECT_EQ(image.width, c.wantWidth) << c.width;
        EXPECT_EQ(image.height, c.wantHeight) << c.height;
        EXPECT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    }
}

TEST(Decoders, AnUnfilledSnapshotReadsAsZeros) {
    // A default VideoSnapshot has empty memories, and each decoder reads the missing bytes as
    // zero.
    const VideoSnapshot s;  // no memories at all
    // (511, 279) is the last pixel of the 512 x 280 map of 8x8 tiles.
    EXPECT_EQ(DrawTileMap(s, TileFormat::Extended8, 1, true, true, 0).At(511, 279), 0u);
    EXPECT_EQ(TilePixel(s, TileFormat::Legacy, true, 255, 15, 15), 0);
    EXPECT_EQ(DrawSprite(s, 0, 0, 7).width, 16);
    BitmapView view;
    view.planes = 8;
    EXPECT_EQ(DrawBitmap(s, view, 0).At(0, 0), 0u);
    // Missing line colours draw as opaque black.
    EXPECT_EQ(DrawLineColours(s).At(0, 0), 0xFF000000u);
    EXPECT_TRUE(LineColourChanges(s).empty());
    const std::vector<LineCopLine> list = ListLineCop(s);
    ASSERT_FALSE(list.empty());
    // A zero word lists as WRITE 0x00.
    EXPECT_EQ(list[0].text, "WRITE 0x00");
}

// ---- LineCop --------------------------------------------------------------------

void PokeWord(VideoSnapshot& s, uint32_t offset, uint16_t word) {
    // Little-endian. The offset is kept to 16 bits, so a word at 0xFFFF puts its high byte at 0.
    s.lineCopProgram[offset & 0xFFFF] = static_cast<uint8_t>(word);
    s.lineCopProgram[(offset + 1) & 0xFFFF] = static_cast<uint8_t>(word >> 8);
}

TEST(LineCopDecoder, ListsTheProgramWithWhereEachWordActs) {
    VideoSnapshot s = EmptySnapshot();
    s.registers.lineCopStart = 0x0100;
    s.registers.lineCopPC = 0x0108;
    // The expected texts below show the encoding. 0xC0nn waits for line nn and 0x8nnn sets the
    // pointer to nnn. The other words write their low byte, with 0x4000 adding +1, 0x2000 NEXT and
    // 0x1000 RESTART.
    const uint16_t program[] = {
        0xC014,  // 0x100 wait 20
        0x8201,  // 0x102 pointer vreg_vidctrl
        0x403F,  // 0x104 write 0x3F, pointer + 1
        0x2010,  // 0x106 write 0x10 to vreg_window, next line
        0xC064,  // 0x108 wait 100
        0x8003,  // 0x10A pointer palette byte 3
        0x7055,  // 0x10C write 0x55 with every step: ends with the restart
        0x8123,  // 0x10E never reached
    };
    for (size_t i = 0; i < std::size(program); ++i)
        PokeWord(s, 0x100 + 2 * static_cast<uint32_t>(i), program[i]);

    const std::vector<LineCopLine> list = ListLineCop(s);
    struct Want {
        uint16_t offset;
        const char* text;
        int line;
        int pointer;
    };
    const Want want[] = {
        {0x100, "WAIT 20", 0, -1},
        {0x102, "POINTER 0x201 (vreg_vidctrl)", 20, -1},
        {0x104, "WRITE 0x3F +1", 20, 0x201},
        {0x106, "WRITE 0x10 NEXT", 20, 0x202},
        {0x108, "WAIT 100", 21, -1},
        {0x10A, "POINTER 0x003 (palette 0x003)", 100, -1},
        {0x10C, "WRITE 0x55 +1 NEXT RESTART", 100, 0x003},
    };
    // The listing stops at the RESTART, so 0x10E is not listed.
    ASSERT_EQ(list.size(), std::size(want));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(list[i].offset, want[i].offset);
        EXPECT_EQ(list[i].word, program[i]);
        EXPECT_EQ(list[i].text, want[i].text);
        EXPECT_EQ(list[i].line, want[i].line);
        EXPECT_EQ(list[i].pointer, want[i].pointer);
        // current marks the word at the LineCop's PC, 0x108.
        EXPECT_EQ(list[i].current, want[i].offset == 0x108);
    }
    EXPECT_EQ(list[6].decoded.op, LineCopWord::Op::Write);
    EXPECT_TRUE(list[6].decoded.restart);
}

TEST(LineCopDecoder, ProgramsThatNeverWaitAreBounded) {
    // All zeros: writes without steps, until PC wraps after 0x8000 words.
    VideoSnapshot s = EmptySnapshot();
    // The default bound lists 4096 words.
    std::vector<LineCopLine> list = ListLineCop(s);
    EXPECT_EQ(list.size(), 4096u);
    list = ListLineCop(s, 100000);
    // With a larger bound, the listing stops when PC wraps after 0x8000 words, the last one at
    // 0xFFFE.
    ASSERT_EQ(list.size(), 0x8000u);
    EXPECT_EQ(list.back().offset, 0xFFFE);
    EXPECT_EQ(list.back().line, 0);
    // Even a bound of 0 lists one word.
    EXPECT_EQ(ListLineCop(s, 0).size(), 1u);

    // A loop through vreg_linecop_lo, which sends PC back to the start
    // without a wrap: only the bound of a run ends it.
    s.registers.lineCopStart = 0x4000;
    PokeWord(s, 0x4000, 0x820D);  // pointer vreg_linecop_lo
    PokeWord(s, 0x4002, 0x0001);  // write 0x01: start 0x4000, running, PC := start
    list = ListLineCop(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, "POINTER 0x20D (vreg_linecop_lo)");
    EXPECT_EQ(list[1].pointer, 0x20D);
    EXPECT_EQ(list[1].line, 0);
}

// A bus that gives the LineCop its program and notes what it writes.
class RecordingBus final : public VideoBus {
public:
    // Gives the LineCop 0x80000 bytes of system RAM and records each register-space write as
    // (current line, address). Only writes in 0x200 to 0x3FF are also passed on to the video.
    explicit RecordingBus(TKUVOVideo& video) : video_(video), ram_(0x80000, 0) {}
    const uint8_t* SystemRam() const override { return ram_.data(); }
    void WriteRegisterSpace(uint16_t address, uint16_t value) override {
        writes.push_back({video_.CurrentLine(), address});
        if (address >= 0x200 && address < 0x400) video_.WriteRegister(address, static_cast<uint8_t>(value));
    }
    uint16_t InstructionAddress() const override { return 0; }

    std::vector<uint8_t>& Ram() { return ram_; }
    std::vector<std::pair<int, int>> writes;  // line, pointer

private:
    TKUVOVideo& video_;
    std::vector<uint8_t> ram_;
};

TEST(LineCopDecoder, WritesWhereTheLineCopWrites) {
    VideoSnapshot s = EmptySnapshot();
    s.registers.lineCopStart = 0x0200;
    const uint16_t program[] = {
        0xC00A,  // wait 10
        0x820F,  // pointer vreg_palette_ctrl
        0x2002,  // write, next line
        0x2000,  // write, next line
        0x8010,  // pointer palette byte 0x10
        0x6001,  // write, +1, next line
        0x4002,  // write, +1
        0x820E,  // pointer vreg_linecop_hi
        0x0003,  // write 0x03: the start moves to 0x0300, PC stays
        0xC0C8,  // wait 200
        0x1003,  // write 0x03 again and restart: PC := 0x0300, run next frame
    };
    for (size_t i = 0; i < std::size(program); ++i)
        PokeWord(s, 0x200 + 2 * static_cast<uint32_t>(i), program[i]);
    // The word at the new start 0x300; none of this frame's writes may come from it.
    PokeWord(s, 0x300, 0x8201);  // not reached in this frame

    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};
    RecordingBus bus(video);
    video.AttachBus(&bus);
    // The program goes to 0x70000 of system RAM, where this LineCop reads it from.
    std::copy(s.lineCopProgram.begin(), s.lineCopProgram.end(), bus.Ram().begin() + 0x70000);
    Access::lineCopStart(video) = 0x0200;
    Access::lineCopPC(video) = 0x0200;
    Access::lineCopRunning(video) = true;
    Access::lineCopWaitLine(video) = 0;
    // 312 calls of Clock(1024), one per count of the loop.
    for (int line = 0; line < 312; ++line) video.Clock(1024);

    std::vector<std::pair<int, int>> listed;
    const std::vector<LineCopLine> list = ListLineCop(s);
    // Only words that write (pointer >= 0) are kept, as (line, pointer) pairs, to compare in order
    // with what the bus recorded.
    for (const LineCopLine& l : list)
        if (l.pointer >= 0) listed.push_back({l.line, l.pointer});
    // The generator runs the LineCop for a line before the line advances.
    EXPECT_EQ(listed, bus.writes);
    // 0x214 = 0x200 + 10 * 2 is the eleventh word, the one that restarts.
    EXPECT_EQ(list.back().offset, 0x214);
}

// ---- Register names and events ----------------------------------------------------

TEST(RegisterNames, NameEveryAddressOfTheRegisterSpace) {
    // 0x000 to 0x1FF are palette bytes. 0x29A, 0x38F, 0x2C7 and 0x3BF name the register 0x80 or
    // 0x180 below, but 0x288 names nothing. Unassigned addresses such as 0x200 and 0x21B give an
    // empty name.
    const std::pair<uint16_t, const char*> names[] = {
        {0x000, "palette 0x000"},
        {0x01F, "palette 0x01F"},
        {0x1FF, "palette 0x1FF"},
        {0x200, ""},
        {0x201, "vreg_vidctrl"},
        {0x202, "vreg_window"},
        {0x203, "vreg_mode_param"},
        {0x204, "vreg_raster_ctrl"},
        {0x205, "vreg_raster_lo"},
        {0x206, "vreg_page"},
        {0x207, "vreg_sprctrl"},
        {0x208, "maths multiplier low"},
        {0x209, "maths multiplier high"},
        {0x20A, "maths table index"},
        {0x288, ""},  // the mirror reaches the video register, which does nothing
        {0x20B, "vreg_linedraw_colour"},
        {0x20C, "vreg_ext_vidctrl"},
        {0x20D, "vreg_linecop_lo"},
        {0x20E, "vreg_linecop_hi"},
        {0x20F, "vreg_palette_ctrl"},
        {0x38F, "vreg_palette_ctrl"},
        {0x210, "blit_src_lo"},
        {0x211, "blit_src_hi"},
        {0x212, "blit_dst_lo"},
        {0x213, "blit_dst_hi"},
        {0x214, "blit_src_mod"},
        {0x215, "blit_dst_mod"},
        {0x216, "blit_height"},
        {0x217, "blit_width"},
        {0x218, "blit_misc"},
        {0x219, "blit_src_bank"},
        {0x21A, "blit_dst_bank"},
        {0x29A, "blit_dst_bank"},
        {0x21B, ""},
        {0x220, "line-draw register 0x220"},
        {0x3BF, "line-draw register 0x23F"},
        {0x240, "vreg_plane_addr 0 byte 0"},
        {0x24D, "vreg_plane_addr 3 byte 1"},
        {0x27E, "vreg_plane_addr 15 byte 2"},
        {0x243, "vreg_plane_addr 0 byte 3 (counter reset)"},
        {0x247, "vreg_plane_addr 1 byte 3 (modulo)"},
        {0x2C7, "vreg_plane_addr 1 byte 3 (modulo)"},
        {0x400, "sprite 0 x"},
        {0x415, "sprite 5 ctrl"},
        {0x416, "sprite 5 y"},
        {0x417, "sprite 5 def"},
        {0x5FF, "sprite 127 def"},
        {0x600, "maths table 0x00 low"},
        {0x603, "maths table 0x01 high"},
        {0x7FF, "maths table 0xFF high"},
        {0xA01, "vreg_vidctrl"},  // bits above 10 are not decoded
    };
    for (const auto& [address, name] : names) EXPECT_EQ(RegisterName(address), name) << std::hex << address;
}

TEST(EventText, DescribesEachKindOfEvent) {
    using Kind = VideoEvent::Kind;
    using Source = VideoEvent::Source;
    auto event = [](Source source, Kind kind, uint16_t address, uint8_t value, uint16_t pc) {
        VideoEvent e;
        e.source = source;
        e.kind = kind;
        e.line = 100;
        e.cycle = 512;
        e.address = address;
        e.value = value;
        e.pc = pc;
        return e;
    };
    VideoEvent palette = event(Source::LineCop, Kind::Palette, 0x01F, 0x0A, 0x12);
    palette.palette = 1;
    // A blit event's text uses the blit fields: 16 bytes x 8 rows from 0x01000 to 0x7F000.
    VideoEvent blit = event(Source::Processor, Kind::Blit, 0x217, 0, 0x8000);
    blit.blitSource = 0x01000;
    blit.blitDestination = 0x7F000;
    blit.blitWidth = 16;
    blit.blitHeight = 8;
    // CPU events end with the PC, LineCop events with the program word's offset, and Beam events
    // with neither. An unnamed address such as 0x21C prints as hex alone. Palette byte 0x01F is
    // entry 0x0F, half the byte offset.
    const std::pair<VideoEvent, const char*> cases[] = {
        {event(Source::Processor, Kind::Register, 0x201, 0x3F, 0x1234),
         "line 100 cycle 512: CPU wrote 0x3F to vreg_vidctrl (0x201) at PC 0x1234"},
        {event(Source::LineCop, Kind::Register, 0x2A0, 0x01, 0x40),
         "line 100 cycle 512: LineCop wrote 0x01 to line-draw register 0x220 (0x2A0) at word 0x0040"},
        {event(Source::Processor, Kind::Register, 0x21C, 0x01, 0x0100),
         "line 100 cycle 512: CPU wrote 0x01 to 0x21C at PC 0x0100"},
        {palette,
         "line 100 cycle 512: LineCop wrote 0x0A to palette 1 byte 0x01F (entry 0x0F) at word 0x0012"},
        {event(Source::Processor, Kind::SpriteRegister, 0x415, 0x30, 0xABCD),
         "line 100 cycle 512: CPU wrote 0x30 to sprite 5 ctrl (0x415) at PC 0xABCD"},
        {event(Source::Beam, Kind::RasterRaised, 0, 0, 0),
         "line 100 cycle 512: Beam raised the raster interrupt"},
        {event(Source::Processor, Kind::RasterAcknowledged, 0x204, 0x80, 0x0038),
         "line 100 cycle 512: CPU acknowledged the raster interrupt (wrote 0x80 to vreg_raster_ctrl (0x204)) "
         "at PC "
         "0x0038"},
        {blit,
         "line 100 cycle 512: CPU ran a blit of 16 bytes x 8 rows from 0x01000 to 0x7F000 at PC 0x8000"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(DescribeEvent(e), text);
    EXPECT_STREQ(EventSourceName(Source::Processor), "CPU");
    EXPECT_STREQ(EventSourceName(Source::LineCop), "LineCop");
    EXPECT_STREQ(EventSourceName(Source::Beam), "Beam");
}

}  // namespace
