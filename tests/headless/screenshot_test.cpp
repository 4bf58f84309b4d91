// Display programs from tests/roms run in kuvoemu for a few frames; the
// screenshot must match the reference image kept beside them pixel for pixel.
// Each reference was looked at when it was accepted; the rows below say what
// it shows. A run that differs leaves its picture in the build folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/file_fixture.h"
#include "support/png_reader.h"

namespace {

namespace fs = std::filesystem;

struct ScreenRow {
    const char* program;
    const char* shows;
};

void PrintTo(const ScreenRow& row, std::ostream* os) { *os << row.program; }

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
};

class Screenshot : public ScratchFolder, public ::testing::WithParamInterface<ScreenRow> {};

int RunKuvoemu(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(KUVOEMU_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KUVOEMU_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(Screenshot, MatchesTheReferenceImage) {
    const ScreenRow& row = GetParam();
    SCOPED_TRACE(row.shows);
    fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / (std::string(row.program) + ".bin"), dir_ / "boot.bin");
    std::ofstream(dir_ / "config.txt") << "bootrom boot.bin\n";
    const fs::path shot = dir_ / "shot.png";
    ASSERT_EQ(
        RunKuvoemu({"--headless", "--dir", dir_.string(), "--frames", "10", "--screenshot", shot.string()}),
        0);

    PngImage actual, expected;
    std::string error;
    ASSERT_TRUE(ReadPng(shot.string(), &actual, &error)) << error;
    ASSERT_TRUE(ReadPng(std::string(KUVO_REFERENCE_DIR) + "/" + row.program + ".png", &expected, &error))
        << error;
    ASSERT_EQ(actual.width, 400);
    ASSERT_EQ(actual.height, 240);
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);

    int differing = 0, first = -1;
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
        EXPECT_EQ(actual.pixels[i] >> 24, 0xFFu) << "the screenshot must be opaque";
        if (actual.pixels[i] != expected.pixels[i] && differing++ == 0) first = static_cast<int>(i);
        if (actual.pixels[i] >> 24 != 0xFF) break;
    }
    if (differing > 0) {
        const fs::path kept = fs::path(KUVO_ACTUAL_DIR) / (std::string(row.program) + ".actual.png");
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ, the first at (" << first % 400 << ", " << first / 400
                      << "): 0x" << std::hex << actual.pixels[first] << " instead of 0x"
                      << expected.pixels[first] << "; the picture is kept as " << kept;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Screenshot, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenRow>& info) {
                             return std::string(info.param.program);
                         });

}  // namespace
