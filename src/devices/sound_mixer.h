// SoundMixer: the host side of the board's sound, in place of one hardware
// sound buffer per channel.
//
// It holds the four looping channel buffers that the audio system fills and
// plays them together as one 48 kHz 16-bit stereo stream: channels 0 and 2
// full on the left and 10 dB quieter on the right, channels 1 and 3 the
// other way round, summed and clipped. All four buffers play in step, so one
// play position serves every channel's cursor.
//
// What moves the play position is chosen once, before the board runs:
//   Device    - a sound device pulls the stream through Render, on its own
//               thread;
//   HostTime  - no device: the position follows the host's clock and nothing
//               is heard, so the channels advance as if it played;
//   Emulated  - the position follows emulated time at the paced rate
//               (300000 T-states per 9 ms) and each stretch played is handed
//               to a recorder on the CPU thread: deterministic, for the
//               headless runner.
//
// The CPU thread writes frames only behind the play position, and the device
// thread reads only at it; each frame is one relaxed atomic word, so even a
// paused writer that the reader laps is a stale read, not a data race, and
// neither side ever waits for the other.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/sound_output.h"

class SoundMixer final : public SoundOutput {
public:
    enum class Clock { Device, HostTime, Emulated };
    // Receives each stretch of the mixed stream, frames as left/right pairs.
    using Recorder = std::function<void(const int16_t* frames, uint32_t count)>;

    // The paced rate: 48000 frames per second of emulated time, where
    // 300000 T-states take 9 ms.
    static constexpr uint64_t kPacedTStates = 300000;
    static constexpr uint64_t kPacedFrames = kFrameRate * 9 / 1000;  // 432 frames per slice

    explicit SoundMixer(Clock clock = Clock::HostTime);
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;

    // Changes what moves the play position; only while no board plays into
    // the mixer (before it runs, or after its threads have stopped).
    void SetClock(Clock clock);
    Clock GetClock() const { return clock_.load(std::memory_order_relaxed); }
    // Emulated clock only: where the played stream goes (none: dropped).
    void SetRecorder(Recorder recorder) { recorder_ = std::move(recorder); }

    // SoundOutput, on the CPU thread.
    uint32_t PlayCursor(int channel) const override;
    void PlayCursors(uint32_t (&cursors)[kChannels]) const override;  // one reading of the clock
    void WriteFrames(int channel, uint32_t first, const int16_t* frames, uint32_t count) override;
    void CyclesElapsed(uint32_t tstates) override;
    // With the Emulated clock: the play position, the slice remainder and
    // the frames written but not yet played, so a recording goes on exactly
    // across a save and a load. With the other clocks nothing (host side).
    void SaveState(StateWriter& w) const override;
    void LoadState(StateReader& r) override;

    // Mixes count frames from the play position into out (left, right
    // interleaved) and moves the position on. The device's thread calls it;
    // it never blocks.
    void Render(int16_t* out, uint32_t count);

    // The mix of one frame of the four channels, as Render makes it.
    static void MixFrame(const int16_t (&channels)[kChannels][2], int16_t* out);

private:
    uint32_t PlayFrame() const;

    std::atomic<Clock> clock_;
    Recorder recorder_;
    // One stereo frame per word: left in the low half, right in the high.
    std::unique_ptr<std::array<std::array<std::atomic<uint32_t>, kFrames>, kChannels>> buffers_;
    std::atomic<uint32_t> playFrame_{0};
    std::chrono::steady_clock::time_point hostStart_;
    uint64_t emulatedTStates_ = 0;  // T-states into the current paced slice
};
