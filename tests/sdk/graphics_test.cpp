// The library's graphics, run in kuvoemu by the C programs programs/gfx_*.c:
// their own checks (map entries and video memory read back), then the picture
// they leave, compared whole with the reference image in reference/ (each
// looked at when it was accepted; the tables below say what it shows) and at
// chosen pixels that name what each part of the library must have done.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/sdk_run.h"
#include "support/png_reader.h"

namespace {

namespace fs = std::filesystem;

// A colour of the board's palette (0x0RGB) as the screenshot shows it.
uint32_t Colour(uint32_t rgb) {
    const uint32_t r = (rgb >> 8) & 15, g = (rgb >> 4) & 15, b = rgb & 15;
    return 0xFF000000u | r << 20 | g << 12 | b << 4;
}

// The programs' palette (gfx_common.h).
enum : uint32_t {
    kBlack = 0x000,
    kRed = 0xF00,
    kGreen = 0x0F0,
    kBlue = 0x00F,
    kWhite = 0xFFF,
    kYellow = 0xFF0,
    kMagenta = 0xF0F,
    kCyan = 0x0FF,
};

struct Probe {
    int x, y;  // in the picture
    uint32_t rgb;
    std::string what;
};

class GraphicsProgram : public KitProgram {
protected:
    // Runs the program in folder, which must pass its own checks and end,
    // and compares its picture with reference/<folder>.png; a picture that
    // differs is kept beside the build's programs.
    void RunAndCompare(const std::string& folder) {
        const fs::path shot = Scratch() / "shot.png";
        const BoardRun run = Run(fs::path(KUVO_SDK_TEST_DIR) / folder,
                                 {"--debug-ports", "--frames", "100", "--screenshot", shot.string()});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;

        std::string error;
        ASSERT_TRUE(ReadPng(shot.string(), &shot_, &error)) << error;
        ASSERT_EQ(shot_.width, 400);
        ASSERT_EQ(shot_.height, 240);
        PngImage expected;
        const fs::path reference = fs::path(KUVO_SDK_TEST_SOURCE_DIR) / "reference" / (folder + ".png");
        ASSERT_TRUE(ReadPng(reference.string(), &expected, &error)) << error;
        if (expected.pixels != shot_.pixels) {
            const fs::path kept = fs::path(KUVO_SDK_TEST_DIR) / (folder + ".actual.png");
            fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
            ADD_FAILURE() << "the picture differs from " << reference << "; it is kept as " << kept;
        }
    }

    void ExpectProbes(const std::vector<Probe>& probes) {
        for (const Probe& p : probes) {
            const uint32_t actual = shot_.pixels[static_cast<std::size_t>(p.y) * 400 + p.x];
            EXPECT_EQ(actual, Colour(p.rgb))
                << p.what << " at (" << p.x << ", " << p.y << "): 0x" << std::hex << actual;
        }
    }

    PngImage shot_;
};

struct TileKind {
    const char* folder;
    int k;       // tile size in pixels
    bool flips;  // extended map entries
    const char* shows;
};

void PrintTo(const TileKind& kind, std::ostream* os) { *os << kind.folder; }

class TileMode : public GraphicsProgram, public ::testing::WithParamInterface<TileKind> {};

const TileKind kTileKinds[] = {
    {"gfx_tiles_legacy", 16, false,
     "yellow 16x16 tiles with black strips of three tile columns at the left and two tile rows at the "
     "top; on the fourth tile row a red tile, a green|blue tile twice, a white-over-magenta tile twice; "
     "a red tile at column 5, row 7"},
    {"gfx_tiles_16x16", 16, true,
     "as the legacy picture, but the second green|blue tile is mirrored (blue|green) and the second "
     "white-over-magenta tile is upside down"},
    {"gfx_tiles_8x8", 8, true, "as the 16x16 picture at half the size"},
};

// gfx_tiles.c puts marker tiles on a yellow map and scrolls it by +4/0, 0/+3
// and -1/-1 tiles, each step uncovering colour-0 tiles: the markers end 3
// columns right and 2 rows down, under black strips of 3 columns and 2
// rows. Its sprites are the same in every kind.
TEST_P(TileMode, TilesScrollAndSprites) {
    const TileKind& kind = GetParam();
    SCOPED_TRACE(kind.shows);
    RunAndCompare(kind.folder);
    const int k = kind.k;
    auto at = [k](int column, int row, int x, int y) { return std::pair{column * k + x, row * k + y}; };
    std::vector<Probe> probes;
    auto tile = [&](int column, int row, int x, int y, uint32_t rgb, const std::string& what) {
        const auto [px, py] = at(column, row, x, y);
        probes.push_back({px, py, rgb, what});
    };
    tile(0, 0, 0, 0, kBlack, "uncovered rows");
    tile(2, 5, k - 1, 0, kBlack, "uncovered columns");
    tile(3, 1, 0, k - 1, kBlack, "the second uncovered row");
    tile(3, 2, 0, 0, kYellow, "the background next to the strips");
    tile(4, 3, k / 2, k / 2, kRed, "the tile put at (1, 1)");
    tile(5, 7, 0, 0, kRed, "the tile put at (2, 5)");
    tile(6, 3, 0, 0, kGreen, "a green|blue tile");
    tile(6, 3, k - 1, 0, kBlue, "a green|blue tile");
    tile(7, 3, 0, 0, kind.flips ? kBlue : kGreen, "the green|blue tile put mirrored");
    tile(7, 3, k - 1, k - 1, kind.flips ? kGreen : kBlue, "the green|blue tile put mirrored");
    tile(9, 3, 0, 0, kWhite, "a white-over-magenta tile");
    tile(9, 3, 0, k - 1, kMagenta, "a white-over-magenta tile");
    tile(10, 3, 0, 0, kind.flips ? kMagenta : kWhite, "the white-over-magenta tile put upside down");
    tile(10, 3, k - 1, k - 1, kind.flips ? kWhite : kMagenta, "the white-over-magenta tile put upside down");
    ExpectProbes(probes);

    // Sprite 0 at (100, 120): white top row and left column, red inside,
    // a transparent hole at 6-9; sprite 1 (definition 300, 32 lines) at
    // (300, 40), green then cyan; sprite 2 placed at (200, 180) and hidden.
    ExpectProbes({
        {100, 120, kWhite, "sprite 0's corner"},
        {115, 135, kRed, "sprite 0's last pixel"},
        {107, 127, kYellow, "the playfield through sprite 0's hole"},
        {116, 135, kYellow, "right of sprite 0"},
        {100, 136, kYellow, "below sprite 0"},
        {300, 40, kGreen, "sprite 1's first line"},
        {315, 55, kGreen, "sprite 1's line 15"},
        {300, 56, kCyan, "sprite 1's line 16, from the next definition block"},
        {315, 71, kCyan, "sprite 1's last line"},
        {300, 72, kYellow, "below sprite 1"},
        {200, 180, kYellow, "the hidden sprite 2"},
        {207, 187, kYellow, "the hidden sprite 2"},
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, TileMode, ::testing::ValuesIn(kTileKinds));

// gfx_planar.c: three planes, pitch 50 bytes; in every 8 pixels the left 4
// have colour 1 and the right 4 colour 0; plotted: colour 7 at (0, 0),
// colour 5 at (399, 239), colour 6 on x 10-49 of line 200, colour 3 at x 300
// on every fourth line. The LineCop sets palette entry 0 to black at line
// 0, dark blue at 40, dark green at 80 and grey at 120, and shows palette 1
// (entry 0 brown, entry 1 white) from line 160.
TEST_F(GraphicsProgram, PlanarBitmapPlotsAndLineCopBars) {
    SCOPED_TRACE(
        "vertical stripes, four pixels of colour 1 then four of colour 0, under five bars of 40 lines: red "
        "on black, red on dark blue, red on dark green, red on grey, then white on brown down to the bottom; "
        "a short magenta line at y 200 and a dotted blue line at x 300");
    RunAndCompare("gfx_planar");
    ExpectProbes({
        {0, 0, kCyan, "colour 7 plotted"},
        {1, 0, kRed, "colour 1 (plane 0)"},
        {4, 0, kBlack, "colour 0"},
        {4, 39, kBlack, "colour 0 above line 40"},
        {4, 40, 0x008, "colour 0 from line 40"},
        {4, 80, 0x080, "colour 0 from line 80"},
        {4, 120, 0x888, "colour 0 from line 120"},
        {3, 159, kRed, "palette 0's colour 1 above line 160"},
        {0, 160, kWhite, "palette 1's colour 1 from line 160"},
        {4, 160, 0x840, "palette 1's colour 0 from line 160"},
        {9, 200, kWhite, "left of the plotted line"},
        {10, 200, kMagenta, "colour 6 plotted over colour 1 (plane 0 cleared)"},
        {13, 200, kMagenta, "colour 6 plotted over colour 0"},
        {49, 200, kMagenta, "the plotted line's last pixel"},
        {50, 200, kWhite, "right of the plotted line"},
        {300, 0, kBlue, "colour 3 plotted"},
        {300, 1, kBlack, "between the plotted dots"},
        {300, 236, kBlue, "colour 3 plotted"},
        {399, 239, kYellow, "colour 5 plotted in the last pixel"},
    });
}

// gfx_chunky.c: colour 10 (dark blue) filled over the screen by the blitter
// (400 wide: a strip of 256 columns and one of 144); at y 30 a 16 x 16
// checkerboard of 4 x 4 blue and green squares at x 20, a white ring copied
// transparently at x 60 and plainly at x 90, a block of 16 lines in colours
// 8-15 from a source whose rows are 1024 bytes apart at x 120; a yellow
// rectangle at (100, 100), 300 x 20; colour 6 plotted at (0, 0), colour 7 at
// (399, 239); the static LineCop program makes colour 10 magenta from line
// 200.
TEST_F(GraphicsProgram, ChunkyBitmapBlitterAndStaticLineCop) {
    SCOPED_TRACE(
        "a dark blue screen, magenta from line 200; near the top left a small blue and green checkerboard, "
        "two white rings (the first hollow, the second filled black) and a block of dark stripes; a yellow "
        "bar across the right of the middle");
    RunAndCompare("gfx_chunky");
    ExpectProbes({
        {0, 0, kMagenta, "colour 6 plotted"},
        {1, 0, 0x008, "the filled screen"},
        {399, 239, kCyan, "colour 7 plotted in the last pixel"},
        {398, 239, kMagenta, "colour 10 from line 200"},
        {10, 199, 0x008, "colour 10 above line 200"},
        {20, 30, kBlue, "the checkerboard's first square"},
        {24, 30, kGreen, "the checkerboard's second square"},
        {20, 34, kGreen, "the checkerboard's second row of squares"},
        {35, 45, kBlue, "the checkerboard's last pixel"},
        {36, 45, 0x008, "right of the checkerboard"},
        {60, 30, kWhite, "the ring copied transparently"},
        {66, 36, 0x008, "the screen through the transparent ring"},
        {90, 30, kWhite, "the ring copied plainly"},
        {96, 36, kBlack, "the plain ring's colour 0"},
        {120, 30, 0x800, "the wide source's first row"},
        {120, 31, 0x080, "the wide source's second row"},
        {135, 45, 0x444, "the wide source's last row"},
        {99, 110, 0x008, "left of the filled rectangle"},
        {100, 100, kYellow, "the filled rectangle's corner"},
        {355, 110, kYellow, "the rectangle's first strip"},
        {356, 110, kYellow, "the rectangle's second strip"},
        {399, 119, kYellow, "the rectangle's last pixel"},
        {100, 99, 0x008, "above the rectangle"},
        {100, 120, 0x008, "below the rectangle"},
    });
}

}  // namespace
