// TKUVOAudioSystem: the board's four sample-playing sound channels.
//
// Each channel plays 8-bit signed samples straight out of system RAM at a
// programmable rate and volume, loops over its sample and raises an
// end-of-sample flag each time round. The board writes and reads the channel
// registers through ports 0x10-0x1F, starts and stops channels through the
// enable port, reads the status byte and clears end-of-sample flags from the
// interrupt acknowledge port, and calls Update from its periodic hook. The
// samples are read through the pointer to system RAM the board hands over
// (SetRam), and played through the host's SoundOutput (SetOutput): each
// channel fills its own looping buffer there up to the buffer's play cursor.
#pragma once

#include <array>
#include <cstdint>

#include "host/diagnostics.h"
#include "host/sound_output.h"
#include "state/state_io.h"

class TKUVOAudioSystem {
public:
    static constexpr int kChannels = 4;
    static constexpr uint32_t kSampleBase = 0x20000;
    static constexpr uint32_t kMaxRate = 31250;
    static constexpr uint8_t kMaxVolume = 64;
    static constexpr double kOutputRate = 48000.0;
    static constexpr uint32_t kUpdatePeriod = 5025;  // T-states between two Update calls

    explicit TKUVOAudioSystem(const DiagLink& diag);
    TKUVOAudioSystem(const TKUVOAudioSystem&) = delete;
    TKUVOAudioSystem& operator=(const TKUVOAudioSystem&) = delete;

    // Puts every channel in its power-on state. The board's cold reset
    // leaves the audio system alone; this runs once, at construction.
    void Reset();

    // Saved states: registers, latched starts and lengths, sample positions
    // and flags. After loading, each channel writes on from its output's
    // play cursors as they are now. LoadState refuses what would break the
    // channels' invariants (StateError).
    static constexpr StateTag kStateTag{"AUDI"};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);

    // The board's 512 KB system RAM, read for the samples.
    void SetRam(const uint8_t* ram) { ram_ = ram; }
    // Where the channels play; null: nowhere (the channels stand still).
    void SetOutput(SoundOutput* output) { output_ = output; }

    // r = port AND 0x3F (0x10-0x1F): channel (r >> 2) AND 3; r AND 3 picks
    // location, duration, period or volume.
    void WriteChannelRegister(uint8_t reg, uint16_t value);
    uint8_t ReadChannelRegister(uint8_t reg);
    void WriteChannelEnable(uint8_t value);
    // Bit i: channel i was started; bit 4 + i: its end-of-sample flag.
    uint8_t ReadStatus() const { return status_; }
    void ClearLoopFlag(int channel);
    // Fills each channel's output buffer from where the last call stopped up
    // to its play cursor (nothing when the cursor has not moved), playing the
    // channel on; the board calls it every kUpdatePeriod T-states.
    void Update();
    // Emulated time passing, for an output that plays by it.
    void Elapse(uint32_t tstates) {
        if (realign_) [[unlikely]]
            Realign();
        if (output_) output_->CyclesElapsed(tstates);
    }

    // Sample rate in Hz for a period register value.
    static constexpr uint32_t RateFor(uint16_t period) {
        return period >= 512 ? 16000000u / period : kMaxRate;
    }

    bool IsPlaying(int channel) const { return channels_[channel & 3].playing; }
    uint32_t Rate(int channel) const { return channels_[channel & 3].rate; }
    uint8_t Volume(int channel) const { return channels_[channel & 3].volume; }
    uint32_t StartAddress(int channel) const { return channels_[channel & 3].start; }
    uint32_t Length(int channel) const { return channels_[channel & 3].length; }

private:
    struct Channel {
        bool playing = false;
        uint8_t volume = 0;
        uint16_t location = 0;  // words from 0x20000
        uint16_t duration = 0;  // words
        uint16_t period = 0;
        uint32_t start = kSampleBase;  // latched at each start
        uint32_t length = 0;           // bytes, latched at each start
        uint32_t rate = kMaxRate;
    };

    // Latches location and duration and (re)starts the channel.
    void Start(int channel);
    // Plays channel n on for count output frames into frames_.
    void Mix(int n, uint32_t count);
    // After a load, before the output plays on: a channel whose output
    // stands where it stood when the state was saved writes on from the
    // saved offset; any other starts at its cursor, so that it neither
    // fills a stretch it never played nor writes at a stale place.
    void Realign();

    const DiagLink& diag_;
    const uint8_t* ram_ = nullptr;
    SoundOutput* output_ = nullptr;
    std::array<uint32_t, kChannels> writeOffsets_{};          // bytes into each output buffer
    std::array<int16_t, 2 * SoundOutput::kFrames> frames_{};  // one buffer's worth, left/right
    std::array<double, kChannels> stepAccumulators_{};
    std::array<uint32_t, kChannels> currentAddresses_{};
    std::array<Channel, kChannels> channels_{};
    uint8_t status_ = 0;
    // Set by LoadState: the play cursors read when the state was saved,
    // looked at before the next fill or the next time passing.
    bool realign_ = false;
    std::array<uint32_t, kChannels> savedCursors_{};
};
