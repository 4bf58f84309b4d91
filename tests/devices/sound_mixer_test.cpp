// The mixer of the four channel buffers: pan and clipping, the play
// position under each clock, and the emulated clock's recording.
#include "devices/sound_mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Each channel holds a left and a right sample. The expected outputs are checked to within 1.
struct MixCase {
    const char* what;
    int16_t channels[4][2];
    int16_t left, right;
};

// 10 dB down is a factor of 0.31623.
const MixCase kMixCases[] = {
    {"channel 0 is full on the left", {{10000, 10000}, {0, 0}, {0, 0}, {0, 0}}, 10000, 3162},
    {"channel 2 likewise", {{0, 0}, {0, 0}, {-16384, -16384}, {0, 0}}, -16384, -5181},
    {"channel 1 is full on the right", {{0, 0}, {10000, 10000}, {0, 0}, {0, 0}}, 3162, 10000},
    {"channel 3 likewise", {{0, 0}, {0, 0}, {0, 0}, {16256, 16256}}, 5140, 16256},
    {"the channels add", {{1000, 1000}, {2000, 2000}, {3000, 3000}, {4000, 4000}}, 5897, 7265},
    {"each half keeps its own side", {{1000, -1000}, {0, 0}, {0, 0}, {0, 0}}, 1000, -316},
    {"loud channels clip high", {{16256, 16256}, {16256, 16256}, {16256, 16256}, {16256, 16256}}, 32767, 32767},
    {"and low", {{-16384, -16384}, {-16384, -16384}, {-16384, -16384}, {0, 0}}, -32768, -26746},
};

// Channels 0 and 2 go to the left at full level and to the right at 0.31623, and channels 1 and 3
// the other way round. For "the channels add", left = 1000 + 3000 + 0.31623 * (2000 + 4000) =
// 5897. A channel's left sample only reaches the left output, so {1000, -1000} gives 1000 and
// -316.
TEST(SoundMixer, PansChannelsAndClipsTheSum) {
    for (const MixCase& c : kMixCases) {
        int16_t out[2];
        SoundMixer::MixFrame(c.channels, out);
        EXPECT_NEAR(out[0], c.left, 1) << c.what;
        EXPECT_NEAR(out[1], c.right, 1) << c.what;
    }
}

TEST(SoundMixer, RenderPlaysTheWrittenFramesAndMovesTheCursorRoundTheBuffer) {
    SoundMixer mixer(SoundMixer::Clock::Device);
    std::vector<int16_t> frames;
    for (int i = 0; i < 6; ++i) frames.insert(frames.end(), {static_cast<int16_t>(100 * i), static_cast<int16_t>(100 * i)});
    // Frames 0 to 2 go at the end of the buffer and frames 3 to 5 at its start, so rendering has
    // to cross the wrap.
    mixer.WriteFrames(0, SoundOutput::kFrames - 3, frames.data(), 3);  // the last three frames
    mixer.WriteFrames(0, 0, frames.data() + 6, 3);                     // and the first three

    std::vector<int16_t> out(2 * (SoundOutput::kFrames - 3));
    mixer.Render(out.data(), SoundOutput::kFrames - 3);
    // The cursor counts bytes, four per stereo frame of two int16 samples.
    EXPECT_EQ(mixer.PlayCursor(0), (SoundOutput::kFrames - 3) * 4);
    EXPECT_EQ(mixer.PlayCursor(3), mixer.PlayCursor(0));  // the buffers play in step
    uint32_t cursors[SoundOutput::kChannels];
    mixer.PlayCursors(cursors);
    for (const uint32_t cursor : cursors) EXPECT_EQ(cursor, mixer.PlayCursor(0));

    // The buffer is filled with -1 so any sample that Render does not write shows up.
    out.assign(12, -1);
    mixer.Render(out.data(), 6);
    EXPECT_EQ(mixer.PlayCursor(0), 3u * 4);
    // Channel 0 is full left and 0.31623 right, and the right side is rounded down: 300 gives 94,
    // not 95.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 100, 31, 200, 63, 300, 94, 400, 126, 500, 158}));
}

TEST(SoundMixer, EmulatedClockRecordsAtThePacedRate) {
    SoundMixer mixer(SoundMixer::Clock::Emulated);
    const std::vector<int16_t> frame{1000, 1000};
    for (uint32_t i = 0; i < SoundOutput::kFrames; ++i) mixer.WriteFrames(1, i, frame.data(), 1);
    std::vector<int16_t> recorded;
    mixer.SetRecorder([&](const int16_t* frames, uint32_t count) { recorded.insert(recorded.end(), frames, frames + 2 * count); });

    // 300000 cycles give 432 frames, and the same ratio gives 7.236 frames per 5025 cycles and
    // 4320 per 3000000.
    mixer.CyclesElapsed(300000);  // 9 ms: 432 frames
    EXPECT_EQ(recorded.size(), 2u * 432);
    EXPECT_EQ(mixer.PlayCursor(1), 432u * 4);
    // Channel 1 is full right, so 1000 becomes 316 on the left.
    EXPECT_EQ(recorded[0], 316);
    EXPECT_EQ(recorded[1], 1000);

    // Small steps carry their remainders: 5025 T-states are 7.236 frames.
    for (int i = 0; i < 1000; ++i) mixer.CyclesElapsed(5025);
    // 7236 frames come out only if the fractional frames of each step carry over to the next.
    EXPECT_EQ(recorded.size(), 2u * (432 + 7236));
    // One large step (a HALT giving up a slice) renders across the wrap.
    mixer.CyclesElapsed(3000000);
    EXPECT_EQ(recorded.size(), 2u * (432 + 7236 + 4320));
    EXPECT_EQ(mixer.PlayCursor(1), (432u + 7236 + 4320) % SoundOutput::kFrames * 4);
}

TEST(SoundMixer, OtherClocksIgnoreEmulatedTime) {
    for (SoundMixer::Clock clock : {SoundMixer::Clock::Device, SoundMixer::Clock::HostTime}) {
        SoundMixer mixer(clock);
        bool recorded = false;
        mixer.SetRecorder([&](const int16_t*, uint32_t) { recorded = true; });
        const uint32_t before = mixer.PlayCursor(0);
        mixer.CyclesElapsed(300000);
        // Only the device clock's cursor is sure to stand still. The host clock may move with wall
        // time.
        if (clock == SoundMixer::Clock::Device) {
            EXPECT_EQ(mixer.PlayCursor(0), before);
        }
        EXPECT_FALSE(recorded);
    }
}

TEST(SoundMixer, HostClockMovesTheCursorWithoutADevice) {
    SoundMixer mixer(SoundMixer::Clock::HostTime);
    const uint32_t before = mixer.PlayCursor(0);
    // 30 ms at 48 frames per ms is about 1440 frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // about 1440 frames
    const uint32_t after = mixer.PlayCursor(0);
    EXPECT_NE(after, before);
    // A byte cursor on a frame boundary is a multiple of 4, and it wraps below the buffer size.
    EXPECT_EQ(after % 4, 0u);
    EXPECT_LT(after, SoundOutput::kBufferBytes);
}

}  // namespace
