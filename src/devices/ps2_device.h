// TKUVOPS2Device: one end of a PS/2 link, the common base of the keyboard and
// the mouse.
//
// The board drives the host's clock and data lines from the PS/2 line control
// port (SetHostLines), reads the device's line levels and queued bytes through
// its status and data ports, and hands the device the T-states of the
// instructions through Clock. Host-to-device traffic is bit by bit: after the
// host's request to send, the device clocks in eight data bits, a parity bit
// and the stop and acknowledge slots, one bit per 2300 T-states, and passes the
// byte to Command. Device-to-host bytes wait in a small ring whose non-empty
// state is the interrupt request.
//
// The ring has one reader, the CPU thread (ReadByte, HasByte), and two
// writers: the device's own answers on the CPU thread and, for the keyboard,
// host keys from the user-interface thread. The writers take a short lock
// among themselves, so that the bytes of one key event or one answer stay
// together; the reader never locks. A writer stores the byte in its slot and
// then publishes the write index with release ordering; the reader loads the
// write index with acquire ordering before it takes a slot and publishes its
// read index the same way, so a slot is never read before it is written nor
// overwritten before it is read.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/diagnostics.h"
#include "state/state_io.h"

class TKUVOPS2Device {
public:
    // One half-period of the device-generated clock.
    static constexpr int32_t kHalfPeriod = 1150;
    static constexpr int kQueueSize = 32;  // a ring: it holds at most 31 bytes

    explicit TKUVOPS2Device(const DiagLink& diag);
    virtual ~TKUVOPS2Device() = default;
    TKUVOPS2Device(const TKUVOPS2Device&) = delete;
    TKUVOPS2Device& operator=(const TKUVOPS2Device&) = delete;

    virtual void Reset();

    // Advances a transfer from the host; returns the interrupt request.
    bool Clock(int32_t tstates) {
        if (state_ != kIdle) [[unlikely]]
            Advance(tstates);
        return HasByte();
    }
    // The most cycles the board may gather before the device clock toggles;
    // nothing moves by itself while no transfer runs.
    int32_t CyclesToNextEvent() const { return state_ != kIdle ? kHalfPeriod + 1 - cycleCount_ : INT32_MAX; }

    // The host's lines from the line control port: true pulls the line low.
    void SetHostLines(bool clockPulled, bool dataPulled);
    // The oldest queued byte, 0x00 when there is none. CPU thread.
    uint8_t ReadByte();
    bool HasByte() const {
        return readIndex_.load(std::memory_order_relaxed) != writeIndex_.load(std::memory_order_relaxed);
    }
    bool DeviceClock() const { return deviceClock_; }
    bool DeviceData() const { return deviceData_; }
    void ClearIRQFlag();

    // Appends a byte for the host; dropped when the ring is full. Any thread.
    void QueueByte(uint8_t value) { QueueBytes(&value, 1); }
    // Appends the bytes as one event: no other writer's bytes come between
    // them. Once one does not fit, the rest of the event is dropped as well,
    // so that a byte read meanwhile cannot let a lone tail follow a gap.
    void QueueBytes(const uint8_t* bytes, std::size_t count);

    // For the tests and the monitor: the line levels as the host drives them.
    bool HostClock() const { return hostClock_; }
    bool HostData() const { return hostData_; }
    bool Receiving() const { return state_ != kIdle; }
    int QueuedCount() const {
        return (writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire)) &
               (kQueueSize - 1);
    }

protected:
    // A byte the host has sent to the device.
    virtual void Command(uint8_t byte) = 0;

    // The link's part of a saved state: the lines, the bit-level transfer
    // and the ring of bytes for the host. CPU thread, processor held.
    void SaveLink(StateWriter& w) const;
    void LoadLink(StateReader& r);

    // Empties the ring and queues the bytes in its place, with no other
    // writer in between (the answer to a reset command).
    void ReplaceQueue(const uint8_t* bytes, std::size_t count);

    // Where the received bits come from: the host's clock line, as the
    // board's link has always sampled them, or its data line, which carries
    // the bits the host really sends. Set while the processor stands still.
    void SampleDataLine(bool on) { sampleData_ = on; }
    // Odd parity over the last byte received and its parity bit.
    bool ParityGood() const { return ((ones_ + (parity_ ? 1 : 0)) & 1) != 0; }

    const DiagLink& diag_;

private:
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kReceiving = 1;
    static constexpr uint8_t kIndexMask = kQueueSize - 1;

    // Runs the device clock over the cycles of a transfer.
    void Advance(int32_t tstates);
    // Appends under the writers' lock.
    void AppendLocked(const uint8_t* bytes, std::size_t count);

    // Line levels: true = released (high), false = pulled low.
    bool hostClock_ = true;
    bool hostData_ = true;     // recorded; the received bits come from the clock line
    bool sampleData_ = false;  // ... unless the device reads them from the data line
    bool deviceClock_ = false;
    bool deviceData_ = false;
    int32_t cycleCount_ = 0;  // towards the next half-period
    uint8_t bitCount_ = 0;    // rising clock edges of the current transfer
    uint8_t shift_ = 0;
    bool parity_ = true;
    uint8_t ones_ = 0;
    int32_t state_ = kIdle;

    std::atomic<bool> activity_{false};  // a byte went in or out since the last acknowledge
    std::array<uint8_t, kQueueSize> queue_{};
    std::atomic<uint8_t> readIndex_{0};
    std::atomic<uint8_t> writeIndex_{0};
    mutable std::mutex writers_;  // also taken to save the ring
};
