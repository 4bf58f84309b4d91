// Display programs from tests/roms run in kuvoemu for a few frames; the
// screenshot must match the reference image kept beside them pixel for pixel.
// Each reference was looked at when it was accepted; the rows below say what
// it shows. A run that differs leaves its picture in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/file_fixture.h"
#include "support/png_reader.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// One display program to run and the accepted description of its reference picture.
struct ScreenRow {
    const char* program;
    const char* shows;
};

// Lets gtest print a row by its program name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const ScreenRow& row, std::ostream* os) { *os << row.program; }

// Each program is loaded as tests/roms/<program>.bin and compared with <program>.png in the
// reference folder, so adding a program needs both files under the same name.
const ScreenRow kScreens[] = {
    {"video_legacy",
     "legacy 16x16 tiles, one playfield: diagonal bands of four tiles - solid red, green and cyan "
     "two-pixel stripes, magenta / blue / pale yellow / grey bands of four rows, and yellow squares "
     "in a one-pixel magenta frame - 25 tiles across, 15 down"},
    {"video_dual8x8",
     "extended 8x8 tiles, two playfields: a blue and olive checkerboard of 8x8 squares below; above "
     "it, on every other column, a white L drawn plain, mirrored, upside down and both in turn, with "
     "the bottom layer showing through its transparent pixels and the odd columns"},
    {"video_planar",
     "four bit planes: every eight pixels colours 7 down to 0 (grey, pale yellow, blue, magenta, "
     "cyan, green, red, black), and in every other band of eight lines colours 15 down to 8"},
    {"video_sprites",
     "sprites over a checkerboard of dark blue and dark grey 16x16 legacy tiles, after six frames of "
     "movement: a red diamond with a yellow centre at top left (x 38-53, y 24-39); a green ring "
     "(x 104-119, y 62-77) with the playfield showing inside it, partly covered by a second diamond "
     "(x 112-127, y 58-73) drawn over it; a white and magenta striped bar 8 pixels wide and 32 "
     "lines tall (x 70-77, y 96-127); the left half of a ring cut off by the right edge, the right "
     "half of a diamond cut off by the left edge (both y 184-199), and the top 20 lines of a bar "
     "cut off by the bottom (x 208-215); no trails where the sprites were"},
    {"video_blit",
     "chunky screen assembled by the blitter: 16 vertical colour bands from blue through grey to "
     "yellow; a row of 12 grey tiles with a dark blue frame and a red X at the top, a row of 12 "
     "half-size tiles (their middles) below it, another row of tiles with white 4x4 checkerboards "
     "overlapping their lower right quarter, the bands and tiles showing through the checkerboards' "
     "holes; lower down 12 black and white checkerboards, and a magenta bar four lines high; "
     "nothing at the right of the bar, where a descending blit was refused"},
    {"video_rasterbars",
     "colour bars drawn by the LineCop rewriting palette entry 0 every eight lines on a one-plane "
     "screen of colour 0: 30 bars, each eight lines high from the top, in three ramps of ten from "
     "dark to bright and back - red, then green, then blue - with a white vertical stripe 16 "
     "pixels wide at x 192-207 (colour 1) untouched by the bars"},
};

// Each parameter runs in its own scratch folder, dir_, which holds the boot ROM, config and
// screenshot for that run only.
class Screenshot : public ScratchFolder, public ::testing::WithParamInterface<ScreenRow> {};

int RunKuvoemu(const std::vector<std::string>& args) { return RunProgram(KUVOEMU_PATH, args); }

TEST_P(Screenshot, MatchesTheReferenceImage) {
    const ScreenRow& row = GetParam();
    // Puts the description of what the reference shows beside every failure below, so the failing
    // picture can be compared with the accepted one.
    SCOPED_TRACE(row.shows);
    // The program becomes boot.bin, and config.txt names it as the boot ROM of the folder passed
    // to kuvoemu with --dir.
    fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / (std::string(row.program) + ".bin"), dir_ / "boot.bin");
    std::ofstream(dir_ / "config.txt") << "bootrom boot.bin\n";
    const fs::path shot = dir_ / "shot.png";
    // Ten frames are run so that every program, including the sprites moved for six frames, has
    // finished drawing before the screenshot; a non-zero exit ends the test before any image is
    // read.
    ASSERT_EQ(
        RunKuvoemu({"--headless", "--dir", dir_.string(), "--frames", "10", "--screenshot", shot.string()}),
        0);

    PngImage actual, expected;
    std::string error;
    ASSERT_TRUE(ReadPng(shot.string(), &actual, &error)) << error;
    ASSERT_TRUE(ReadPng(std::string(KUVO_REFERENCE_DIR) + "/" + row.program + ".png", &expected, &error))
        << error;
    // The pixel loop and the (x, y) in the failure message both assume a 400-pixel row, so the
    // size is checked before any pixel is compared.
    ASSERT_EQ(actual.width, 400);
    ASSERT_EQ(actual.height, 240);
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);

    // The loop counts every differing pixel; first keeps the index of the first one.
    int differing = 0, first = -1;
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
        EXPECT_EQ(actual.pixels[i] >> 24, 0xFFu) << "the screenshot must be opaque";
        // The post-increment makes the test true only for the first difference, when differing
        // goes from 0 to 1.
        if (actual.pixels[i] != expected.pixels[i] && differing++ == 0) first = static_cast<int>(i);
        // Stops at the first pixel that is not fully opaque, so one bad picture reports one alpha
        // failure, not one per pixel.
        if (actual.pixels[i] >> 24 != 0xFF) break;
    }
    if (differing > 0) {
        // Overwriting lets a new run replace a picture left by an earlier failing run.
        const fs::path kept = fs::path(KUVO_ACTUAL_DIR) / (std::string(row.program) + ".actual.png");
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        // The index is split into a column and a row by the 400-pixel width: index 1205 gives (5,
        // 3).
        ADD_FAILURE() << differing << " pixels differ, the first at (" << first % 400 << ", " << first / 400
                      << "): 0x" << std::hex << actual.pixels[first] << " instead of 0x"
                      << expected.pixels[first] << "; the picture is kept as " << kept;
    }
}

// Names each instance after its program, such as
// Programs/Screenshot.MatchesTheReferenceImage/video_blit, so one picture can be run alone with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(Programs, Screenshot, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenRow>& info) {
                             return std::string(info.param.program);
                         });

}  // namespace
