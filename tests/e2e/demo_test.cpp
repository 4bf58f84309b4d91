// End-to-end runs of the demo software (demo/) in kuvoemu: the boot ROM loads
// the demo program from the SD card image, the program checks the devices,
// draws its screen, echoes the typed text and plays a tone for each key.
// One run with typed text is compared with what a person saw and accepted:
// its screenshot with the reference image, its diagnostic lines with the
// board traffic the program makes, and its sound recording with the key
// presses. A table of boards then checks where the boot ROM takes the
// program from, and an NMI that it starts over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "devices/file_fixture.h"
#include "support/png_reader.h"
#include "support/run_program.h"
#include "support/wav_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kTStatesPerFrame = 319488;
// The recording plays by emulated time at the paced rate: 48000 frames per
// 300000 x 1000 / 9 T-states.
constexpr double kSamplesPerFrame = 48000.0 * kTStatesPerFrame * 9 / 300000 / 1000;

// The accepted run: 230 frames, typing from frame 60, one key every two
// frames. Seven lines, so that the console scrolls its first one away.
constexpr int kFrames = 230;
constexpr int kTypeAt = 60;
constexpr const char* kTyped = "KUVO demo\nline two\nline 3\nline 4\nline 5\nline 6\nHello, world! 42";

// What the reference image shows, looked at when it was accepted.
constexpr const char* kReferenceShows =
    "the banner 'KUVO Z80 BOARD * DEMO' in yellow and a white subtitle on colour bars, two lines "
    "each, from olive through orange and red to purple; SYSTEM CHECK: BOOT 'SD card, blocks: 8', SD CARD "
    "'HQVELD3  1280 KB (C_SIZE 4)', EEPROM '4B 55 56 4F \"KUVO demo EEPROM\"', MATHS "
    "'1000 x 0.7071 = 707', KEYBOARD 'self-test passed (AA)', the timer and raster counts, the "
    "SOUND and VIDEO lines; under 'Type something:' the typed lines from 'line two' to "
    "'Hello, world! 42' with a cyan cursor ('KUVO demo' scrolled away); four balls (red, green, "
    "blue, orange) near the bottom";

// Runs kuvoemu with its standard output in the file out; returns its exit status.
int RunKuvoemu(const std::vector<std::string>& args, const fs::path& out) { return RunProgram(KUVOEMU_PATH, args, out); }

std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// The demo's working folder from the build, copied to dir; config.txt as given.
void CopyDemo(const fs::path& dir, const std::vector<std::string>& files, const std::string& config) {
    fs::create_directories(dir);
    for (const std::string& name : files)
        fs::copy_file(fs::path(KUVO_DEMO_DIR) / name, dir / name, fs::copy_options::overwrite_existing);
    std::ofstream(dir / "config.txt") << config;
}

// The loudest sample, left or right, of the frames [first, last) of video
// frames, measured in recording frames.
int Peak(const std::vector<int16_t>& samples, double firstFrame, double lastFrame) {
    const std::size_t first = static_cast<std::size_t>(firstFrame * kSamplesPerFrame) * 2;
    const std::size_t last =
        std::min(samples.size(), static_cast<std::size_t>(lastFrame * kSamplesPerFrame) * 2);
    int peak = 0;
    for (std::size_t i = first; i < last; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

// The accepted run, made once for the tests of this suite.
class DemoRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("kuvo_e2e_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        CopyDemo(dir_, {"boot.bin", "eeprom.bin", "sdcard.img"},
                 ReadFile(fs::path(KUVO_DEMO_DIR) / "config.txt"));
        status_ = RunKuvoemu(
            {"--headless", "--dir", dir_.string(), "--frames", std::to_string(kFrames), "--type-at",
             std::to_string(kTypeAt), "--type", kTyped, "--diag", "sd/mmc,pic,timer,video", "--screenshot",
             (dir_ / "shot.png").string(), "--wav", (dir_ / "sound.wav").string()},
            dir_ / "out.txt");
        lines_ = ReadLines(dir_ / "out.txt");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static inline fs::path dir_;
    static inline int status_ = -1;
    static inline std::vector<std::string> lines_;
};

TEST_F(DemoRun, ScreenshotMatchesTheReferenceImage) {
    SCOPED_TRACE(kReferenceShows);
    ASSERT_EQ(status_, 0);
    PngImage actual, expected;
    std::string error;
    ASSERT_TRUE(ReadPng((dir_ / "shot.png").string(), &actual, &error)) << error;
    ASSERT_TRUE(ReadPng(std::string(KUVO_E2E_REFERENCE_DIR) + "/demo.png", &expected, &error)) << error;
    ASSERT_EQ(actual.width, 400);
    ASSERT_EQ(actual.height, 240);
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);
    int differing = 0, first = -1;
    for (std::size_t i = 0; i < actual.pixels.size(); ++i)
        if (actual.pixels[i] != expected.pixels[i] && differing++ == 0) first = static_cast<int>(i);
    if (differing > 0) {
        const fs::path kept = fs::path(KUVO_ACTUAL_DIR) / "demo.actual.png";
        fs::copy_file(dir_ / "shot.png", kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ, the first at (" << first % 400 << ", " << first / 400
                      << "): 0x" << std::hex << actual.pixels[first] << " instead of 0x"
                      << expected.pixels[first] << "; the picture is kept as " << kept;
    }
}

TEST_F(DemoRun, TheCardIsInitialisedAndReadByTheBootRomAndTheProgram) {
    ASSERT_EQ(status_, 0);
    // The boot ROM: reset and initialisation (its block reads post nothing);
    // then the program: the same, and the card's CID and CSD.
    const std::vector<std::string> expected{
        "SD/MMC\tCMD0_GO_IDLE_STATE", "SD/MMC\tCMD55_APP_CMD", "SD/MMC\tProcessing ACMD41_SEND_OP_COND",
        "SD/MMC\tCMD0_GO_IDLE_STATE", "SD/MMC\tCMD55_APP_CMD", "SD/MMC\tProcessing ACMD41_SEND_OP_COND",
        "SD/MMC\tCMD10_SEND_CID",     "SD/MMC\tCMD9_SEND_CSD",
    };
    EXPECT_EQ(WithPrefix(lines_, "SD/MMC\t"), expected);
}

TEST_F(DemoRun, TheEepromIsReadThroughOneDataburst) {
    ASSERT_EQ(status_, 0);
    // Booted from the card, the only databurst is the program's: 16 bytes
    // from address 0, each command after its own preamble.
    const std::vector<std::string> expected{
        "PIC\tReceived Valid 0x88 Preamble",
        "PIC\tCommand: SET BURST ADDR!",
        "PIC\tReceived Valid 0x88 Preamble",
        "PIC\tCommand: SET BURST LEN!",
        "PIC\tReceived Valid 0x88 Preamble",
        "PIC\tCommand: BEGIN DATABURST!",
        "PIC\tDataburst from: 0x000000 size(dec): 16 bytes",
        "PIC\tDataburst Complete",
    };
    EXPECT_EQ(WithPrefix(lines_, "PIC\t"), expected);
}

TEST_F(DemoRun, TimerAndRasterInterruptsAreTakenAndAcknowledged) {
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(Count(lines_, "TIMER\tNew Seed Value: 0x00"), 1);
    // Seed 0: an interrupt every 65536 T-states, 4.875 a frame, each one
    // acknowledged by the handler before the next.
    const long elapsed = Count(lines_, "TIMER\tTimer Elapsed, IRQ Set");
    EXPECT_EQ(Count(lines_, "TIMER\tIRQ Cleared"), elapsed);
    const double timerFrames = static_cast<double>(elapsed) * 65536 / kTStatesPerFrame;
    EXPECT_GT(timerFrames, kFrames - 20);
    EXPECT_LE(timerFrames, kFrames);
    // The raster interrupt after line 256, once a frame.
    EXPECT_EQ(Count(lines_, "VIDEO\tRaster IRQ Target Set to 0x101 (enable)"), 1);
    const long raster = Count(lines_, "VIDEO\tRaster IRQ Cleared");
    EXPECT_GT(raster, kFrames - 20);
    EXPECT_LE(raster, kFrames);
}

TEST_F(DemoRun, TheBlitterClearsTheScreenAndScrollsTheConsole) {
    ASSERT_EQ(status_, 0);
    // The clear: one map row (31) copied over rows 0-29, low bytes and high
    // bytes, its modulo of -64 printed as a 32-bit number.
    EXPECT_EQ(Count(lines_, "VIDEO\tBegin Blit from 0x0707C0 to 0x070000"), 1);
    EXPECT_EQ(Count(lines_, "VIDEO\tBegin Blit from 0x070FC0 to 0x070800"), 1);
    EXPECT_EQ(Count(lines_, "VIDEO\tBlit W: 63, H: 29, Mod (s/d): 0xFFFFFFC0, 0x000"), 2);
    // Seven typed lines in a console of six: one scroll of rows 19-23 up to 18.
    EXPECT_EQ(Count(lines_, "VIDEO\tBegin Blit from 0x0704C0 to 0x070480"), 1);
    EXPECT_EQ(Count(lines_, "VIDEO\tBegin Blit from 0x070CC0 to 0x070C80"), 1);
    EXPECT_EQ(Count(lines_, "VIDEO\t!!! Descending Blit Unsupported"), 0);
}

TEST_F(DemoRun, KeyPressesPlayTones) {
    ASSERT_EQ(status_, 0);
    std::vector<int16_t> samples;
    std::string error;
    ASSERT_TRUE(ReadWav(dir_ / "sound.wav", &samples, &error)) << error;
    ASSERT_GE(samples.size(), static_cast<std::size_t>((kFrames - 1) * kSamplesPerFrame) * 2);
    // Nothing before the first key press; a tone while the keys are typed
    // (one every two frames, each tone eight frames long); nothing some time
    // after the last one.
    const double lastPress = kTypeAt + 2.0 * (std::string(kTyped).size() - 1);
    EXPECT_EQ(Peak(samples, 0, kTypeAt), 0);
    for (double frame = kTypeAt + 20; frame < lastPress; frame += 10)
        EXPECT_GT(Peak(samples, frame, frame + 4), 1000) << "frames " << frame << "-" << frame + 4;
    EXPECT_EQ(Peak(samples, kFrames - 8, kFrames), 0);
}

// Where the boot ROM finds the program, by what the board has.
enum class Boot { Card, Eeprom, Nothing };

struct BootRow {
    const char* name;
    const char* config;
    bool corruptCardProgram;
    Boot expected;
};

void PrintTo(const BootRow& row, std::ostream* os) { *os << row.name; }

const BootRow kBoots[] = {
    {"CardAndEeprom", "bootrom boot.bin eeprom 0 eeprom.bin sdcard 0 sdcard.img", false, Boot::Card},
    {"CardOnly", "bootrom boot.bin sdcard 0 sdcard.img", false, Boot::Card},
    {"EepromOnly", "bootrom boot.bin eeprom 0 eeprom.bin", false, Boot::Eeprom},
    // The program's sum does not match: not run, the EEPROM's copy is.
    {"CorruptCardProgram", "bootrom boot.bin eeprom 0 eeprom.bin sdcard 0 sdcard.img", true, Boot::Eeprom},
    {"Neither", "bootrom boot.bin", false, Boot::Nothing},
    {"CorruptCardNoEeprom", "bootrom boot.bin sdcard 0 sdcard.img", true, Boot::Nothing},
};

class DemoBoot : public ScratchFolder, public ::testing::WithParamInterface<BootRow> {};

TEST_P(DemoBoot, TheBootRomLoadsTheProgramFromWhereItCan) {
    const BootRow& row = GetParam();
    CopyDemo(dir_, {"boot.bin", "eeprom.bin", "sdcard.img"}, std::string(row.config) + "\n");
    if (row.corruptCardProgram) {
        std::fstream card(dir_ / "sdcard.img", std::ios::in | std::ios::out | std::ios::binary);
        card.seekp(32 * 512 + 700);  // inside the program at block 32
        card.put('\x5A');
    }
    const fs::path shot = dir_ / "shot.png";
    ASSERT_EQ(RunKuvoemu({"--headless", "--dir", dir_.string(), "--frames", "40", "--diag", "pic,sd/mmc",
                          "--screenshot", shot.string()},
                         dir_ / "out.txt"),
              0);
    const std::vector<std::string> lines = ReadLines(dir_ / "out.txt");
    // The program runs when it reads the first EEPROM bytes.
    const bool programRan = Count(lines, "PIC\tDataburst from: 0x000000 size(dec): 16 bytes") == 1;
    // The boot ROM's databurst of the header, and of the rest.
    const bool fromEeprom = Count(lines, "PIC\tDataburst from: 0x010000 size(dec): 16 bytes") == 1 &&
                            WithPrefix(lines, "PIC\tDataburst from: 0x010010 size(dec): ").size() == 1;
    const bool triedEeprom = Count(lines, "PIC\tDataburst from: 0x010000 size(dec): 16 bytes") == 1;
    PngImage image;
    std::string error;
    ASSERT_TRUE(ReadPng(shot.string(), &image, &error)) << error;
    const bool allRed =
        std::all_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return p == 0xFFF00000u; });
    switch (row.expected) {
        case Boot::Card:
            EXPECT_TRUE(programRan);
            EXPECT_FALSE(triedEeprom);
            EXPECT_EQ(Count(lines, "SD/MMC\tCMD9_SEND_CSD"), 1) << "the program reads the card's size";
            break;
        case Boot::Eeprom:
            EXPECT_TRUE(programRan);
            EXPECT_TRUE(fromEeprom);
            break;
        case Boot::Nothing:
            EXPECT_FALSE(programRan);
            EXPECT_TRUE(allRed) << "the error colour, red, on the whole screen";
            break;
    }
    EXPECT_EQ(allRed, row.expected == Boot::Nothing);
}

INSTANTIATE_TEST_SUITE_P(Boards, DemoBoot, ::testing::ValuesIn(kBoots),
                         [](const ::testing::TestParamInfo<BootRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

class DemoWarmBoot : public ScratchFolder {};

TEST_F(DemoWarmBoot, AnNmiLoadsAndStartsTheProgramAgain) {
    CopyDemo(dir_, {"boot.bin", "eeprom.bin", "sdcard.img"},
             "bootrom boot.bin eeprom 0 eeprom.bin sdcard 0 sdcard.img\n");
    ASSERT_EQ(RunKuvoemu({"--headless", "--dir", dir_.string(), "--frames", "80", "--nmi-frame", "40",
                          "--diag", "pic,sd/mmc"},
                         dir_ / "out.txt"),
              0);
    const std::vector<std::string> lines = ReadLines(dir_ / "out.txt");
    // Twice: the boot ROM's and the program's card initialisation, the
    // program's CID and CSD reads and its EEPROM databurst.
    EXPECT_EQ(Count(lines, "SD/MMC\tCMD0_GO_IDLE_STATE"), 4);
    EXPECT_EQ(Count(lines, "SD/MMC\tCMD9_SEND_CSD"), 2);
    EXPECT_EQ(Count(lines, "PIC\tDataburst from: 0x000000 size(dec): 16 bytes"), 2);
}
