// The catch example, played with typed keys: Space starts a game, each typed
// Z or X holds its key for one frame, which steps the paddle 4 pixels left
// or right. The game is deterministic for a given key sequence, so a caught
// ball, a missed one and the picture are the same on every run. The game
// reports its events (start, caught, missed, over) through the debug port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/sdk_run.h"
#include "support/png_reader.h"
#include "support/wav_reader.h"

namespace {

namespace fs = std::filesystem;

// Space at frame 50, then one key every two frames.
constexpr int kTypeAt = 50;
// The paddle's left edge at the start: the middle of the 400-pixel picture.
constexpr int kPaddleStart = 184;
// The paddle's body colour (palette 0x48F) as the picture shows it, on
// picture line 228.
constexpr uint32_t kPaddleBody = 0xFF4080F0u;
constexpr int kPaddleLine = 228;
// The first ball of a game started at frame 50 drops at column 118 and
// reaches the paddle's line at frame 280: fourteen steps left put the
// paddle (184 - 56 = 128) under it.
const std::string kCatchFirst = " " + std::string(14, 'z');

class CatchGame : public KitProgram {
protected:
    // Runs the game for frames with typed keys; the game never ends by itself.
    BoardRun Play(const std::string& typed, int frames, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{
            "--debug-ports", "--frames", std::to_string(frames), "--type-at", std::to_string(kTypeAt),
            "--type",        typed};
        args.insert(args.end(), more.begin(), more.end());
        BoardRun run = Run(fs::path(KUVO_SDK_EXAMPLES_DIR) / "catch", args);
        EXPECT_EQ(run.status, 124) << run.err;
        return run;
    }
};

// What the reference image shows, looked at when it was accepted.
constexpr const char* kCatchShows =
    "on a black sky with grey and light grey dots and plus signs for stars: a light cyan bar across the "
    "top row with 'CATCH!' in blue, 'SCORE 1' and 'BEST 1' in black and 'LIVES' in black with three "
    "light red '*'; a plain brown ground along the bottom row; the blue paddle, 32 x 6 with a light top "
    "edge and rounded ends, resting on the ground at columns 128-159; one red ball with a darker rim "
    "and a white shine at the right edge, about two fifths of the way down; no message in the middle";

TEST_F(CatchGame, CaughtBallShowsInTheScoreAndThePicture) {
    SCOPED_TRACE(kCatchShows);
    const fs::path shot = Scratch() / "catch.png";
    const BoardRun run = Play(kCatchFirst, 400, {"--screenshot", shot.string()});
    EXPECT_EQ(run.out, "start\ncaught\n");
    PngImage actual, expected;
    std::string error;
    ASSERT_TRUE(ReadPng(shot.string(), &actual, &error)) << error;
    const fs::path reference = fs::path(KUVO_SDK_TEST_SOURCE_DIR) / "reference" / "catch.png";
    ASSERT_TRUE(ReadPng(reference.string(), &expected, &error)) << error;
    ASSERT_EQ(actual.width, 400);
    ASSERT_EQ(actual.height, 240);
    if (actual.pixels != expected.pixels) {
        const fs::path kept = fs::path(KUVO_SDK_TEST_DIR) / "catch.actual.png";
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << "the picture differs from " << reference << "; it is kept as " << kept;
    }
}

// Each key typed is held for one frame: one 4-pixel step, stopping at the
// walls. The paddle is found by its colour in the picture.
TEST_F(CatchGame, EachTypedKeyStepsThePaddle) {
    struct Case {
        std::string typed;
        int left;
    };
    const Case cases[] = {
        {" ", kPaddleStart},
        {" xxxxx", kPaddleStart + 20},
        {" zzz", kPaddleStart - 12},
        {" zzzxx", kPaddleStart - 4},
        {" " + std::string(50, 'z'), 0},    // the left wall
        {" " + std::string(50, 'x'), 368},  // the right wall: 400 - 32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        const fs::path shot = Scratch() / "paddle.png";
        const BoardRun run = Play(c.typed, 160, {"--screenshot", shot.string()});
        EXPECT_EQ(run.out, "start\n");
        PngImage image;
        std::string error;
        ASSERT_TRUE(ReadPng(shot.string(), &image, &error)) << error;
        std::vector<int> columns;
        for (int x = 0; x < image.width; ++x)
            if (image.pixels[static_cast<std::size_t>(kPaddleLine * image.width + x)] == kPaddleBody)
                columns.push_back(x);
        ASSERT_EQ(columns.size(), 32u) << "the paddle is not whole on line " << kPaddleLine;
        EXPECT_EQ(columns.front(), c.left);
        EXPECT_EQ(columns.back(), c.left + 31);
    }
}

// The first sound of the recording on one side: where it starts and ends
// (the last sound before 50 ms of silence) and its frequency.
struct Tone {
    std::size_t first = 0, last = 0;
    double hz = 0;
};

Tone FirstTone(const std::vector<int16_t>& samples, int side) {
    Tone tone;
    const std::size_t frames = samples.size() / 2;
    auto at = [&](std::size_t f) { return samples[2 * f + static_cast<std::size_t>(side)]; };
    while (tone.first < frames && at(tone.first) == 0) ++tone.first;
    int changes = 0;
    tone.last = tone.first;
    for (std::size_t f = tone.first + 1; f < frames && f < tone.last + 2400; ++f) {
        if (at(f) == 0) continue;
        if ((at(f) < 0) != (at(tone.last) < 0)) ++changes;
        tone.last = f;
    }
    if (tone.last > tone.first) tone.hz = changes * 48000.0 / 2 / static_cast<double>(tone.last - tone.first);
    return tone;
}

// A caught ball beeps high and short, a missed one low and longer, on both
// sides; before it the game is silent.
TEST_F(CatchGame, CaughtAndMissedBallsSoundTheirTones) {
    struct Case {
        std::string typed, event;
        double hz, ms;
    };
    const Case cases[] = {
        {kCatchFirst, "caught", 1319, 100},  // 10 frames
        {" ", "missed", 165, 300},           // 30 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const fs::path wav = Scratch() / "sound.wav";
        const BoardRun run = Play(c.typed, 340, {"--wav", wav.string()});
        EXPECT_EQ(run.out, "start\n" + c.event + "\n");
        std::vector<int16_t> samples;
        std::string error;
        ASSERT_TRUE(ReadWav(wav, &samples, &error)) << error;
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side ? "right" : "left");
            const Tone tone = FirstTone(samples, side);
            // The ball falls for about two seconds first.
            ASSERT_GT(tone.first, 48000u * 2) << "sound before the ball came down";
            ASSERT_LT(tone.first, samples.size() / 2) << "no sound";
            EXPECT_NEAR(tone.hz, c.hz, c.hz / 50);
            EXPECT_NEAR(static_cast<double>(tone.last - tone.first) / 48.0, c.ms, 25);
        }
    }
}

TEST_F(CatchGame, ThreeMissesEndTheGameAndSpaceStartsAnother) {
    // Space, eight seconds of keys that do nothing, Space again.
    const BoardRun run = Play(" " + std::string(420, '.') + " ", 950);
    EXPECT_EQ(run.out, "start\nmissed\nmissed\nmissed\nover\nstart\n");
}

}  // namespace
