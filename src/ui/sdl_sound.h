// SdlSoundOutput: plays the mixer's stream on the host's default sound
// device through SDL2, on SDL's own audio thread.
//
// Start opens the device for 48 kHz 16-bit stereo (SDL converts when the
// device wants something else), switches the mixer to the device clock and
// starts playback; the sound keeps playing whatever window has the focus.
// When no device can be opened the mixer is left on the host clock: nothing
// is heard and the board runs exactly as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SoundMixer;

class SdlSoundOutput {
public:
    // Null when no device could be opened; error then says why, for the
    // caller to put after its own words ("no sound: ...").
    static std::unique_ptr<SdlSoundOutput> Start(SoundMixer& mixer, std::string* error);
    ~SdlSoundOutput();  // stops the device before the mixer may go
    SdlSoundOutput(const SdlSoundOutput&) = delete;
    SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

    // The name of the SDL audio driver in use ("pulseaudio", "alsa", "dummy"...).
    const char* DriverName() const;

private:
    SdlSoundOutput(SoundMixer& mixer, uint32_t device) : mixer_(mixer), device_(device) {}
    static void Callback(void* self, uint8_t* stream, int bytes);

    SoundMixer& mixer_;
    uint32_t device_;
};
