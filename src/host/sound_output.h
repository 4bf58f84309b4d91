// SoundOutput: what the board's audio system asks of the host's sound.
//
// Four looping buffers, one per sound channel, each of 6000 frames of 16-bit
// stereo at 48 kHz (24000 bytes, 125 ms), and a play cursor per buffer that
// the output advances as it plays. The audio system fills each buffer from
// where it last wrote up to that buffer's play cursor, so what it writes is
// heard one buffer length later. Implementations: the mixer (which plays the
// four buffers with their pan as one stream, driven by an SDL2 device, by
// host time when there is no device, or by emulated time in the headless
// runner) and the tests' fakes.
#pragma once

#include <cstdint>

#include "state/state_io.h"

class SoundOutput {
public:
    static constexpr int kChannels = 4;
    static constexpr uint32_t kFrameRate = 48000;
    static constexpr uint32_t kFrames = 6000;  // per buffer
    static constexpr uint32_t kBytesPerFrame = 4;
    static constexpr uint32_t kBufferBytes = kFrames * kBytesPerFrame;

    virtual ~SoundOutput() = default;

    // Byte offset (a multiple of 4, below kBufferBytes) being played in a
    // channel's buffer. Called on the CPU thread.
    virtual uint32_t PlayCursor(int channel) const = 0;
    // All four play cursors at one moment, as the audio system reads them
    // before each fill. Outputs whose buffers play in step may read their
    // clock once.
    virtual void PlayCursors(uint32_t (&cursors)[kChannels]) const {
        for (int n = 0; n < kChannels; ++n) cursors[n] = PlayCursor(n);
    }
    // Stores count stereo frames (left, right interleaved) in a channel's
    // buffer from frame index first on; first + count never passes kFrames.
    // Called on the CPU thread.
    virtual void WriteFrames(int channel, uint32_t first, const int16_t* frames, uint32_t count) = 0;
    // Emulated time that passed since the last call, in T-states, told as the
    // board clocks its devices and so before each fill. Outputs that play by
    // emulated time (the headless recorder) advance their play cursors by it;
    // the others ignore it. Called on the CPU thread.
    virtual void CyclesElapsed(uint32_t /*tstates*/) {}

    // Saved states: what of the output belongs to the emulated machine
    // (nothing, unless it plays by emulated time). CPU thread, processor held.
    static constexpr StateTag kStateTag{"SNDO"};
    static constexpr uint16_t kStateVersion = 1;
    virtual void SaveState(StateWriter& /*w*/) const {}
    virtual void LoadState(StateReader& /*r*/) {}
};
