// The library's device parts, run in kuvoemu by the C program
// programs/devices.c: its own checks (interrupt handlers counting, SD card
// blocks, EEPROM bytes, the maths unit, RAM beyond the program's view), and
// what only the host can see: the block it wrote in the card image written
// back, and its sample and tone in the sound recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sdk/sdk_run.h"
#include "support/wav_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSavedBlock = 0x7F1;  // SAVED_BLOCK in devices.c
constexpr uint32_t kEepromSize = 0x80000;

// The EEPROM image's byte at a, as devices.c computes it.
uint8_t EepromByte(uint32_t a) { return static_cast<uint8_t>(a ^ (a >> 8) ^ (a >> 16) * 3); }

class DevicesProgram : public KitProgram {
protected:
    // The program's folder with an EEPROM image added and SD writes enabled,
    // run with 'a' typed, a recording and the card's changes written back.
    BoardRun RunDevices() {
        const fs::path folder = Scratch();
        fs::copy(fs::path(KUVO_SDK_TEST_DIR) / "devices", folder, fs::copy_options::recursive);
        std::vector<char> eeprom(kEepromSize);
        for (uint32_t a = 0; a < kEepromSize; ++a) eeprom[a] = static_cast<char>(EepromByte(a));
        std::ofstream(folder / "eeprom.bin", std::ios::binary).write(eeprom.data(), kEepromSize);
        std::ofstream(folder / "config.txt", std::ios::app) << "eeprom 0 eeprom.bin\nwriteenable\n";
        wav_ = folder / "sound.wav";
        return Run(folder, {"--debug-ports", "--frames", "400", "--type", "a", "--type-at", "10",
                            "--commit-sd", "--wav", wav_.string()});
    }

    fs::path wav_;  // the recording of the last run
};

TEST_F(DevicesProgram, EveryCheckPasses) {
    const BoardRun run = RunDevices();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    // Each part reported: a program that stopped early fails here.
    for (const char* check :
         {"ok maths unit products", "ok kuvo_ram_write across a page boundary", "ok the SD card starts",
          "ok written blocks read back", "ok EEPROM read of 4 bytes at 0x7fffe",
          "ok one raster interrupt a frame", "ok timer interrupts every 16384 cycles",
          "ok audio interrupts at the end of the sample", "ok a null handler switches its source off",
          "ok setting the display window leaves the raster on",
          "ok the keyboard handler reads 'a' pressed and released"})
        EXPECT_NE(run.out.find(std::string(check) + "\n"), std::string::npos) << check << "\n" << run.out;
}

TEST_F(DevicesProgram, WrittenBlockReachesTheCardImage) {
    const BoardRun run = RunDevices();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string image = Text(run.dir / "sdcard.img");
    ASSERT_EQ(image.size(), 1024u * 1024u) << "the card image changed its size";
    for (uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(static_cast<uint8_t>(image[kSavedBlock * 512 + i]), static_cast<uint8_t>(i * 7 + 1)) << i;
        ASSERT_EQ(static_cast<uint8_t>(image[(kSavedBlock + 1) * 512 + i]), static_cast<uint8_t>(~i)) << i;
    }
    // The blocks around them are as kuvo-cc made them.
    const std::string fresh = Text(fs::path(KUVO_SDK_TEST_DIR) / "devices" / "sdcard.img");
    EXPECT_EQ(image.substr(0, kSavedBlock * 512), fresh.substr(0, kSavedBlock * 512));
    EXPECT_EQ(image.substr((kSavedBlock + 2) * 512), fresh.substr((kSavedBlock + 2) * 512));
}

// Sign changes of one side of the recording per second, halved: the
// frequency of a square or sawtooth wave in frames [first, last].
double Frequency(const std::vector<int16_t>& samples, int side, std::size_t first, std::size_t last,
                 bool (*edge)(int16_t before, int16_t after)) {
    int edges = 0;
    for (std::size_t f = first + 1; f <= last; ++f)
        if (edge(samples[2 * (f - 1) + side], samples[2 * f + side])) ++edges;
    return edges * 48000.0 / static_cast<double>(last - first);
}

TEST_F(DevicesProgram, RecordingHoldsTheSampleThenTheTone) {
    const BoardRun run = RunDevices();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<int16_t> samples;
    std::string error;
    ASSERT_TRUE(ReadWav(wav_, &samples, &error)) << error;
    const std::size_t frames = samples.size() / 2;

    // The tone: channel 1, right, full scale: 127 x volume 64 x 2.
    std::vector<std::size_t> tone;
    for (std::size_t f = 0; f < frames; ++f)
        if (std::abs(samples[2 * f + 1]) == 16256) tone.push_back(f);
    ASSERT_GT(tone.size(), 48000u / 10) << "no tone of 100 ms or more";
    const std::size_t toneFirst = tone.front(), toneLast = tone.back();
    EXPECT_EQ(tone.size(), toneLast - toneFirst + 1) << "the tone has gaps";
    const double hz =
        Frequency(samples, 1, toneFirst, toneLast, [](int16_t a, int16_t b) { return (a < 0) != (b < 0); }) /
        2;
    EXPECT_NEAR(hz, 1000, 10);
    // Stopped: silence after it.
    ASSERT_GT(frames, toneLast + 4800);
    for (std::size_t f = toneLast + 1; f < frames; ++f) ASSERT_EQ(samples[2 * f + 1], 0) << f;

    // Before it, channel 0 on the left played the 64-byte sawtooth that the
    // program loaded into audio RAM, byte for byte: 4 x i - 128 at volume 64.
    std::set<int> expected, heard;
    for (int i = 0; i < 64; ++i)
        if (4 * i - 128 != 0) expected.insert((4 * i - 128) * 128);
    std::size_t sawFirst = frames, sawLast = 0;
    for (std::size_t f = 0; f < toneFirst; ++f) {
        if (samples[2 * f] == 0) continue;
        heard.insert(samples[2 * f]);
        sawFirst = std::min(sawFirst, f);
        sawLast = f;
    }
    EXPECT_EQ(heard, expected);
    ASSERT_GT(sawLast, sawFirst + 48000 / 4) << "no sawtooth of 250 ms or more";
    // 8000 samples a second, 64 a cycle: 125 Hz, one drop from top to bottom a cycle.
    const double sawHz =
        Frequency(samples, 0, sawFirst, sawLast, [](int16_t a, int16_t b) { return b < a - 16000; });
    EXPECT_NEAR(sawHz, 125, 2);
}

}  // namespace
