// TKUVOMouse: the PS/2 mouse on the board's mouse port.
//
// Without the `mouse` key of config.txt it only exists so that the software
// finds a device on the mouse port: it takes the host's bytes over the link
// like the keyboard, answers none of them and never sends anything.
//
// With the key it is a standard three-byte PS/2 mouse (device ID 0x00). It
// reads the host's bits from the data line, answers every command with the
// acknowledge byte 0xFA and its data, and reports movement in three-byte
// packets:
//   byte 0  Y overflow, X overflow, Y sign, X sign, 1, middle, right, left
//   byte 1  X movement, low eight bits (nine-bit two's complement with the sign)
//   byte 2  Y movement, the same; positive upwards
// In stream mode with data reporting enabled, the movement and button
// changes gathered since the last packet go out at most once per sample
// period, timed in the board's T-states (33.3 MHz), never by host time, so a
// run without windows is reproducible.
//
// The host side (HostMotion) may be called from any thread: it adds to a
// small accumulator under a short lock, which the CPU thread takes at the
// sample times and when a command needs the mouse's state.
//
// Counts: a host pixel is one count at the default resolution (2, four
// counts per millimetre); resolution 3 doubles it, 1 halves it and 0
// quarters it, the remainder of a count carried to the next packet. A
// movement beyond what a packet holds (-256 to 255) is sent clamped to that
// range with the overflow bit set, and the excess is dropped, as the counters
// of a mouse restart with each packet.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "devices/ps2_device.h"

// The host's pointer input as the mouse takes it into its counters.
struct MouseHostInput {
    int64_t dx = 0;
    int64_t dy = 0;  // downwards
    unsigned buttons = 0;
};

// Sees every take of the host's input: the board's history, which logs them
// and, in a replay, hands back what was taken then. CPU thread.
class MouseInputTap {
public:
    virtual ~MouseInputTap() = default;
    // True while the host's input is to be left waiting (a replay).
    virtual bool Replaying() const = 0;
    // One take: changed and input as the host gave them (nothing while
    // replaying); the tap may replace both.
    virtual void Take(bool& changed, MouseHostInput& input) = 0;
};

class TKUVOMouse : public TKUVOPS2Device {
public:
    // The board's clock: 300000 T-states every 9 ms.
    static constexpr int32_t kBoardClockHz = 33333333;
    static constexpr uint8_t kAck = 0xFA;
    static constexpr uint8_t kResend = 0xFE;
    static constexpr uint8_t kError = 0xFC;
    static constexpr uint8_t kSelfTestPassed = 0xAA;
    static constexpr uint8_t kDeviceId = 0x00;
    static constexpr int kDefaultSampleRate = 100;
    static constexpr int kDefaultResolution = 2;

    explicit TKUVOMouse(const DiagLink& diag) : TKUVOPS2Device(diag) {}

    void Reset() override;

    // Saved states: the link and the device's own state. Host input not yet
    // taken by the board is left out.
    static constexpr StateTag kStateTag{"MOUS"};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);

    // The tap that sees the takes of host input (null: none). CPU thread,
    // while the processor stands still.
    void SetInputTap(MouseInputTap* tap) { tap_ = tap; }

    // The `mouse` key of config.txt: a standard PS/2 mouse instead of the silent device.
    bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Host pointer input, any thread: movement since the last call (dx to the
    // right, dy downwards, as on the screen, in host pixels) and the buttons
    // now held (bit 0 left, bit 1 right, bit 2 middle).
    void HostMotion(int dx, int dy, unsigned buttons);

    // The board, at a cold reset before Reset, while the processor stands still.
    void SetEnabled(bool on) {
        enabled_.store(on, std::memory_order_relaxed);
        SampleDataLine(on);
    }

    // The link's Clock and CyclesToNextEvent with the sample clock added;
    // the board reaches them through the mouse's own type. Nothing is added
    // while the mouse is not streaming.
    bool Clock(int32_t tstates) {
        // Streaming that a command starts during this call counts from the next.
        if (!streaming_) [[likely]]
            return TKUVOPS2Device::Clock(tstates);
        TKUVOPS2Device::Clock(tstates);
        Sample(tstates);
        return HasByte();
    }
    int32_t CyclesToNextEvent() const {
        const int32_t link = TKUVOPS2Device::CyclesToNextEvent();
        return streaming_ ? std::min(link, samplePeriod_ - sampleCycles_) : link;
    }

    // For the tests and the monitor.
    int SampleRate() const { return sampleRate_; }
    int Resolution() const { return resolution_; }
    bool Scaling2To1() const { return scaling2To1_; }
    bool RemoteMode() const { return remote_; }
    bool Reporting() const { return reporting_; }
    bool WrapMode() const { return wrap_; }
    int32_t SamplePeriod() const { return samplePeriod_; }

    // 2:1 scaling of a movement count, as a mouse applies it in stream mode.
    static int Scale2To1(int count);

protected:
    void Command(uint8_t byte) override;

private:
    enum class Awaiting : uint8_t { Command, SampleRate, Resolution };

    // Runs the sample clock; at each sample time a packet may go out.
    void Sample(int32_t tstates);
    // Stream mode: sends what has changed, when it fits in the ring.
    void Report();
    // Moves the host's input into the mouse's counters and buttons.
    void TakeHostInput();
    void TakeTapped();
    // The movement packet of the counters; they restart (bar a remainder
    // below one count).
    void MakePacket(bool scaled, uint8_t packet[3]);
    bool HasChanges() const;
    // Power-on values: rate, resolution, scaling, stream mode, reporting off.
    void SetDefaults();
    // The counters restart; a button held now is not news.
    void ClearCounters();
    void UpdateStreaming();
    // Queues an answer; data (after the acknowledge, if any) is what a
    // resend repeats.
    void Answer(bool ack, const uint8_t* data, std::size_t count);
    void Invalid();

    std::atomic<bool> enabled_{false};

    // Mode, CPU thread.
    int sampleRate_ = kDefaultSampleRate;
    int resolution_ = kDefaultResolution;
    bool scaling2To1_ = false;
    bool remote_ = false;
    bool reporting_ = false;
    bool wrap_ = false;
    bool streaming_ = false;  // enabled, stream mode, reporting on, not wrapping
    Awaiting awaiting_ = Awaiting::Command;
    bool lastInvalid_ = false;  // the byte before was refused: the next refusal is an error
    int32_t samplePeriod_ = kBoardClockHz / kDefaultSampleRate;
    int32_t sampleCycles_ = 0;        // since the last sample time
    uint8_t last_[3] = {kAck, 0, 0};  // what a resend repeats
    std::size_t lastCount_ = 1;

    // Counters in host pixels, and the buttons, CPU thread.
    int64_t pixelsX_ = 0;
    int64_t pixelsY_ = 0;  // downwards
    unsigned buttons_ = 0;
    unsigned reportedButtons_ = 0;

    // The host's input not yet taken, under hostLock_.
    std::mutex hostLock_;
    int64_t hostX_ = 0;
    int64_t hostY_ = 0;
    unsigned hostButtons_ = 0;
    std::atomic<bool> hostChanged_{false};
    MouseInputTap* tap_ = nullptr;
};
