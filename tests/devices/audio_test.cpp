// The sound channels: registers and their messages, starting and looping,
// the rate rule, the sample arithmetic, and Update filling each channel's
// buffer up to its play cursor, against an output whose cursors the test
// moves.
#include "devices/audio.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/diag_capture.h"

namespace {

using Texts = std::vector<std::string>;

// A sound output that keeps what was written and plays where it is told.
class FakeOutput : public SoundOutput {
public:
    struct Write {
        int channel;
        uint32_t first, count;
        bool operator==(const Write&) const = default;
    };

    uint32_t PlayCursor(int channel) const override { return cursor[channel]; }
    void WriteFrames(int channel, uint32_t first, const int16_t* frames, uint32_t count) override {
        writes.push_back({channel, first, count});
        for (uint32_t i = 0; i < count; ++i) {
            buffer[channel][first + i][0] = frames[2 * i];
            buffer[channel][first + i][1] = frames[2 * i + 1];
        }
    }
    // Left halves of a channel's frames [first, first + count), in play order.
    std::vector<int16_t> Left(int channel, uint32_t first, uint32_t count) const {
        std::vector<int16_t> left;
        for (uint32_t i = 0; i < count; ++i) left.push_back(buffer[channel][(first + i) % kFrames][0]);
        return left;
    }

    std::array<uint32_t, kChannels> cursor{};
    std::vector<Write> writes;
    std::vector<std::array<std::array<int16_t, 2>, kFrames>> buffer =
        std::vector<std::array<std::array<int16_t, 2>, kFrames>>(kChannels);
};

class AudioTest : public ::testing::Test {
protected:
    AudioTest() : audio(diag.Link()), ram(0x80000) {
        audio.SetRam(ram.data());
        audio.SetOutput(&output);
        diag.Take(DiagCategory::Audio);
    }
    // Port 0x10 + 4 x channel + register, as the board passes it.
    void Set(int channel, int reg, uint16_t value) {
        audio.WriteChannelRegister(static_cast<uint8_t>(0x10 + 4 * channel + reg), value);
    }
    // Plays count frames: the cursor moves on by that much and Update runs.
    void Play(uint32_t count) {
        for (auto& c : output.cursor) c = (c + count * SoundOutput::kBytesPerFrame) % SoundOutput::kBufferBytes;
        audio.Update();
    }
    // The left halves of channel n's most recent count frames.
    std::vector<int16_t> Last(int n, uint32_t count) const {
        const uint32_t end = output.cursor[n] / SoundOutput::kBytesPerFrame;
        return output.Left(n, (end + SoundOutput::kFrames - count) % SoundOutput::kFrames, count);
    }
    Texts Messages() { return diag.Take(DiagCategory::Audio); }

    DiagCapture diag;
    TKUVOAudioSystem audio;
    FakeOutput output;
    std::vector<uint8_t> ram;
};

TEST_F(AudioTest, UpdateFillsUpToThePlayCursorAcrossTheWrap) {
    using W = FakeOutput::Write;
    output.cursor = {4000, 4000, 4000, 4000};  // bytes: frame 1000
    audio.Update();
    EXPECT_EQ(output.writes, (std::vector<W>{{0, 0, 1000}, {1, 0, 1000}, {2, 0, 1000}, {3, 0, 1000}}));

    output.writes.clear();
    output.cursor = {800, 4000, 23996, 4004};  // past the end and round; unmoved; to the last frame; one frame
    audio.Update();
    EXPECT_EQ(output.writes, (std::vector<W>{{0, 1000, 5000}, {0, 0, 200}, {2, 1000, 4999}, {3, 1000, 1}}));

    // Many fills come between two steps of a coarse output: an unmoved
    // cursor gets nothing, so a channel does not run a buffer ahead.
    output.writes.clear();
    audio.WriteChannelEnable(0x01);  // duration 0: any frame mixed would end its sample
    for (int i = 0; i < 3; ++i) audio.Update();
    EXPECT_TRUE(output.writes.empty());
    EXPECT_EQ(audio.ReadStatus(), 0x01);
}

TEST_F(AudioTest, NothingIsWrittenWithoutAnOutput) {
    audio.SetOutput(nullptr);
    output.cursor = {4000, 4000, 4000, 4000};
    audio.WriteChannelEnable(0x0F);
    audio.Update();
    EXPECT_TRUE(output.writes.empty());
}

struct RateCase {
    uint16_t period;
    uint32_t rate;
    const char* message;
};

TEST_F(AudioTest, RateRule) {
    for (const RateCase& c : {RateCase{0x0001, 31250, "Channel 2 SampRate set to 0x0001 (31250 Hz)"},
                              RateCase{0x01FF, 31250, "Channel 2 SampRate set to 0x01FF (31250 Hz)"},
                              RateCase{0x0200, 31250, "Channel 2 SampRate set to 0x0200 (31250 Hz)"},
                              RateCase{0x0201, 31189, "Channel 2 SampRate set to 0x0201 (31189 Hz)"},
                              RateCase{0x0FA0, 4000, "Channel 2 SampRate set to 0x0FA0 (4000 Hz)"},
                              RateCase{0xFFFF, 244, "Channel 2 SampRate set to 0xFFFF (244 Hz)"}}) {
        Set(2, 2, c.period);
        EXPECT_EQ(audio.Rate(2), c.rate) << c.period;
        EXPECT_EQ(Messages(), Texts{c.message});
    }
}

// Each sample byte is its own index, so the run lengths show the repeats.
std::vector<int> RunLengths(const std::vector<int16_t>& frames) {
    std::vector<int> runs;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == 0 || frames[i] != frames[i - 1])
            runs.push_back(1);
        else
            ++runs.back();
    }
    return runs;
}

TEST_F(AudioTest, EachSampleLastsAsManyFramesAsTheRateAllows) {
    for (int i = 0; i < 0x400; ++i) ram[0x20000 + i] = static_cast<uint8_t>(i % 100 + 1);
    Set(0, 1, 0x200);   // 1024 bytes
    Set(0, 3, 1);       // frame value = sample x 2
    Set(0, 2, 0x0FA0);  // 4000 Hz: 12 frames a sample
    Set(1, 1, 0x200);
    Set(1, 3, 1);
    Set(1, 2, 0x0200);  // 31250 Hz: 1.536 frames a sample
    audio.WriteChannelEnable(0x03);
    Play(1200);

    std::vector<int> slow = RunLengths(Last(0, 1200));
    EXPECT_EQ(slow, std::vector<int>(100, 12));
    EXPECT_EQ(Last(0, 1200).front(), 2);  // from the first sample on

    // 1200 frames of 1.536 each: 781 samples and a part, in runs of 1 or 2.
    const std::vector<int> fast = RunLengths(Last(1, 1200));
    for (int run : fast) EXPECT_TRUE(run == 1 || run == 2) << run;
    EXPECT_NEAR(static_cast<double>(fast.size()), 1200 / 1.536, 1.0);
}

TEST_F(AudioTest, WritingTheSamePeriodAgainKeepsTheStepAccumulator) {
    for (int i = 0; i < 16; ++i) ram[0x20000 + i] = static_cast<uint8_t>(i + 1);
    Set(0, 1, 8);
    Set(0, 3, 1);
    Set(0, 2, 0x0FA0);
    audio.WriteChannelEnable(0x01);
    Play(6);
    Set(0, 2, 0x0FA0);  // ignored: no message, and the sample keeps its 12 frames
    EXPECT_EQ(Messages(), (Texts{"Channel 0 Duration set to 0x0008", "Channel 0 Volume set to 0x01",
                                 "Channel 0 SampRate set to 0x0FA0 (4000 Hz)", "Start Channel: 0", "Stop Channel: 1",
                                 "Stop Channel: 2", "Stop Channel: 3"}));
    Play(18);
    EXPECT_EQ(Last(0, 24), (std::vector<int16_t>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
                                                 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
}

TEST_F(AudioTest, SampleLoopsRaiseItsFlagAndLatchNewRegistersOnlyAtTheEnd) {
    // Location 0x0100, duration 2: the four bytes at 0x20200.
    const uint8_t first[] = {1, 2, 3, 4}, second[] = {10, 20, 30, 40, 50, 60};
    std::copy(std::begin(first), std::end(first), &ram[0x20200]);
    std::copy(std::begin(second), std::end(second), &ram[0x20400]);
    Set(3, 0, 0x0100);
    Set(3, 1, 0x0002);
    Set(3, 3, 1);
    Set(3, 2, 0x0200);  // 1.536 frames a sample
    audio.WriteChannelEnable(0x08);
    EXPECT_EQ(audio.ReadStatus(), 0x08);
    EXPECT_EQ(audio.StartAddress(3), 0x20200u);
    EXPECT_EQ(audio.Length(3), 4u);
    Messages();

    Play(4);  // samples 1, 2, 3 at most: 4 frames of 1.536
    EXPECT_EQ(audio.ReadStatus() & 0x80, 0);
    Set(3, 0, 0x0200);  // 0x20400, six bytes: waits for the end
    Set(3, 1, 0x0003);
    EXPECT_EQ(Messages(), (Texts{"Channel 3 Location set to 0x0200 (0x00020200)", "Channel 3 Duration set to 0x0003"}));
    EXPECT_EQ(audio.StartAddress(3), 0x20200u);
    Play(20);
    EXPECT_EQ(audio.ReadStatus(), 0x88);
    EXPECT_EQ(audio.StartAddress(3), 0x20400u);
    EXPECT_EQ(audio.Length(3), 6u);

    std::vector<int16_t> values;
    for (int16_t v : Last(3, 24))
        if (values.empty() || values.back() != v) values.push_back(v);
    EXPECT_EQ(values, (std::vector<int16_t>{2, 4, 6, 8, 20, 40, 60, 80, 100, 120, 20, 40, 60, 80, 100, 120}));

    audio.ClearLoopFlag(3);
    EXPECT_EQ(audio.ReadStatus(), 0x08);
    audio.ClearLoopFlag(3);  // already clear: only the message
    EXPECT_EQ(audio.ReadStatus(), 0x08);
    EXPECT_EQ(Messages(), (Texts{"Clear Audio Loop on Channel: 3", "Clear Audio Loop on Channel: 3"}));
}

TEST_F(AudioTest, DurationZeroLoopsOneByteAndEndsAtEveryStep) {
    ram[0x20000] = 5;
    Set(1, 3, 1);
    audio.WriteChannelEnable(0x02);
    Play(3);
    EXPECT_EQ(audio.ReadStatus(), 0x22);
    EXPECT_EQ(Last(1, 3), (std::vector<int16_t>{10, 10, 10}));
}

struct ArithmeticCase {
    uint8_t sample;
    uint8_t volume;
    int16_t value;
};

TEST_F(AudioTest, SampleTimesVolumeTimesTwoOnBothHalves) {
    for (const ArithmeticCase& c : {ArithmeticCase{0x80, 64, -16384}, ArithmeticCase{0x7F, 64, 16256},
                                    ArithmeticCase{0xFF, 64, -128}, ArithmeticCase{0x7F, 0xFF, 16256},
                                    ArithmeticCase{0x80, 0, 0}, ArithmeticCase{0x40, 1, 128}}) {
        ram[0x20000] = c.sample;
        Set(0, 3, c.volume);
        audio.WriteChannelEnable(0x01);
        Play(2);
        const uint32_t at = output.cursor[0] / SoundOutput::kBytesPerFrame - 1;
        EXPECT_EQ(output.buffer[0][at][0], c.value) << int(c.sample) << " x " << int(c.volume);
        EXPECT_EQ(output.buffer[0][at][1], c.value);
    }
}

TEST_F(AudioTest, VolumeIsClampedAndTheMessageShowsTheByteWritten) {
    Set(2, 3, 0x1280);  // the high byte is not part of the volume
    EXPECT_EQ(audio.Volume(2), 64);
    Set(2, 3, 0x0040);  // the same as the stored, clamped volume
    Set(2, 3, 0x0041);  // clamps to the same 64, but differs from it: posted
    EXPECT_EQ(Messages(), (Texts{"Channel 2 Volume set to 0x80", "Channel 2 Volume set to 0x41"}));
    EXPECT_EQ(audio.Volume(2), 64);
}

TEST_F(AudioTest, EnablePortStartsOnceAndStopsEveryChannelWhoseBitIsClear) {
    audio.WriteChannelEnable(0x0F);
    audio.WriteChannelEnable(0x0F);
    EXPECT_EQ(Messages(), (Texts{"Start Channel: 0", "Start Channel: 1", "Start Channel: 2", "Start Channel: 3"}));
    audio.WriteChannelEnable(0x00);
    EXPECT_EQ(Messages(), (Texts{"Stop Channel: 0", "Stop Channel: 1", "Stop Channel: 2", "Stop Channel: 3"}));
    EXPECT_EQ(audio.ReadStatus(), 0x0F);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(audio.IsPlaying(i));

    ram[0x20000] = 0x40;
    Set(0, 3, 64);
    Play(10);  // a stopped channel plays silence
    EXPECT_EQ(Last(0, 10), std::vector<int16_t>(10, 0));
}

TEST_F(AudioTest, RegisterReadsGiveTheLowByteAndPostTheirMessage) {
    Set(1, 0, 0x1234);
    Set(1, 1, 0x5678);
    Set(1, 2, 0x9ABC);
    Set(1, 3, 0x00C0);
    Messages();
    EXPECT_EQ(audio.ReadChannelRegister(0x14), 0x34);
    EXPECT_EQ(audio.ReadChannelRegister(0x15), 0x78);
    EXPECT_EQ(audio.ReadChannelRegister(0x16), 0xBC);
    EXPECT_EQ(audio.ReadChannelRegister(0x17), 64);
    EXPECT_EQ(Messages(), (Texts{"Channel 1 Location read", "Channel 1 Duration read", "Channel 1 SampRate read",
                                 "Channel 1 Volume read"}));
}

}  // namespace
