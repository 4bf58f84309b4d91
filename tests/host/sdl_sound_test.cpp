// The SDL2 sound output: it drives the mixer from SDL's audio thread when a
// device opens, and leaves the mixer on the host clock when none does.
#include "ui/sdl_sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "devices/sound_mixer.h"

namespace {

// Waits up to a second for the play cursor to leave where it stands.
bool CursorMoves(const SoundMixer& mixer) {
    const uint32_t start = mixer.PlayCursor(0);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (mixer.PlayCursor(0) != start) return true;
    }
    return false;
}

TEST(SdlSoundOutput, PlaysTheMixerOnTheDummyDevice) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SoundMixer mixer(SoundMixer::Clock::HostTime);
    std::string error;
    auto output = SdlSoundOutput::Start(mixer, &error);
    ASSERT_NE(output, nullptr) << error;
    EXPECT_STREQ(output->DriverName(), "dummy");
    EXPECT_EQ(mixer.GetClock(), SoundMixer::Clock::Device);
    EXPECT_TRUE(CursorMoves(mixer));
    output.reset();
    EXPECT_EQ(mixer.GetClock(), SoundMixer::Clock::HostTime);
}

TEST(SdlSoundOutput, WithoutADeviceTheMixerKeepsTheHostClock) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SoundMixer mixer(SoundMixer::Clock::HostTime);
    std::string error;
    auto output = SdlSoundOutput::Start(mixer, &error);
    EXPECT_EQ(output, nullptr);
    // The reason alone: the program prints it after its own "no sound: ".
    EXPECT_EQ(error.find("no sound"), std::string::npos) << error;
    EXPECT_NE(error.find("SDL audio did not start: "), std::string::npos) << error;
    EXPECT_EQ(mixer.GetClock(), SoundMixer::Clock::HostTime);
    EXPECT_TRUE(CursorMoves(mixer));  // the channels still advance
}

}  // namespace
