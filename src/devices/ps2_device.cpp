#include "devices/ps2_device.h"

#include <algorithm>

TKUVOPS2Device::TKUVOPS2Device(const DiagLink& diag) : diag_(diag) {
    // Only the link's own reset runs while the object is still the base.
    TKUVOPS2Device::Reset();
}

void TKUVOPS2Device::Reset() {
    diag_.Post(DiagCategory::KBMouse, "PS2 Reset");
    {
        std::lock_guard lock(writers_);
        queue_.fill(0);
        readIndex_.store(0, std::memory_order_release);
        writeIndex_.store(0, std::memory_order_release);
        activity_.store(false, std::memory_order_relaxed);
    }
    hostClock_ = true;
    hostData_ = true;
    // Both device lines read low until a first transfer completes.
    deviceClock_ = false;
    deviceData_ = false;
    state_ = kIdle;
}

void TKUVOPS2Device::SetHostLines(bool clockPulled, bool dataPulled) {
    if (hostClock_ && clockPulled) {
        diag_.Post(DiagCategory::KBMouse, "Comms Inhibited by host");
    } else if (!hostClock_ && !clockPulled && dataPulled) {
        // Clock held low, data pulled low, clock released: a request to send.
        // A transfer already running starts again from its first bit.
        diag_.Post(DiagCategory::KBMouse, "Host is RTS");
        state_ = kReceiving;
        cycleCount_ = 0;
        bitCount_ = 0;
        shift_ = 0;
        parity_ = true;
        ones_ = 0;
    }
    hostClock_ = !clockPulled;
    hostData_ = !dataPulled;
}

void TKUVOPS2Device::Advance(int32_t tstates) {
    if (tstates <= 0) return;
    // Wide enough for any count the board hands over; the loop ends with the
    // transfer, so a long gap costs at most twenty-four turns.
    int64_t cycles = int64_t{cycleCount_} + tstates;
    while (cycles > kHalfPeriod && state_ == kReceiving) {
        cycles -= kHalfPeriod;
        deviceClock_ = !deviceClock_;
        if (!deviceClock_) continue;

        // A rising edge. The bits are sampled from the host's clock line,
        // which the host holds released while the device clocks (or from
        // its data line, for a device that takes the real bits).
        ++bitCount_;
        const bool bit = sampleData_ ? hostData_ : hostClock_;
        if (bitCount_ <= 8) {
            shift_ = static_cast<uint8_t>(shift_ << 1 | (bit ? 1 : 0));
            if (bit) ++ones_;
        } else if (bitCount_ == 9) {
            parity_ = bit;
            diag_.Post(DiagCategory::KBMouse, "Received Data: 0x%2.2x with parity %3s", shift_,
                       parity_ ? "SET" : "CLR");
            deviceData_ = false;  // the device pulls the data line low
        } else if (bitCount_ == 12) {
            state_ = kIdle;
            deviceData_ = true;
            deviceClock_ = true;
            Command(shift_);
        }
    }
    cycleCount_ = static_cast<int32_t>(std::min<int64_t>(cycles, INT32_MAX));
}

uint8_t TKUVOPS2Device::ReadByte() {
    // The read index has no other writer while the processor runs.
    const uint8_t read = readIndex_.load(std::memory_order_relaxed);
    if (read == writeIndex_.load(std::memory_order_acquire)) return 0x00;
    const uint8_t value = queue_[read];
    readIndex_.store(static_cast<uint8_t>((read + 1) & kIndexMask), std::memory_order_release);
    activity_.store(true, std::memory_order_relaxed);
    return value;
}

void TKUVOPS2Device::ClearIRQFlag() {
    // The interrupt request itself stays until every queued byte is read.
    if (activity_.exchange(false, std::memory_order_relaxed))
        diag_.Post(DiagCategory::KBMouse, "IRQ Flag Cleared");
}

void TKUVOPS2Device::QueueBytes(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(writers_);
    AppendLocked(bytes, count);
}

void TKUVOPS2Device::ReplaceQueue(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(writers_);
    readIndex_.store(0, std::memory_order_release);
    writeIndex_.store(0, std::memory_order_release);
    activity_.store(false, std::memory_order_relaxed);
    AppendLocked(bytes, count);
}

void TKUVOPS2Device::AppendLocked(const uint8_t* bytes, std::size_t count) {
    uint8_t write = writeIndex_.load(std::memory_order_relaxed);  // only writers store it, under the lock
    for (std::size_t i = 0; i < count; ++i) {
        activity_.store(true, std::memory_order_relaxed);
        const auto next = static_cast<uint8_t>((write + 1) & kIndexMask);
        if (next == readIndex_.load(std::memory_order_acquire))
            return;  // full: this byte and the rest are lost
        queue_[write] = bytes[i];
        writeIndex_.store(next, std::memory_order_release);
        write = next;
    }
}

// The writers' lock keeps a host key from landing in the ring halfway
// through; the processor is held, so the reader does not move.
void TKUVOPS2Device::SaveLink(StateWriter& w) const {
    w.Bool(hostClock_);
    w.Bool(hostData_);
    w.Bool(sampleData_);
    w.Bool(deviceClock_);
    w.Bool(deviceData_);
    w.I32(state_);
    w.I32(cycleCount_);
    w.U8(bitCount_);
    w.U8(shift_);
    w.Bool(parity_);
    w.U8(ones_);
    std::lock_guard lock(writers_);
    w.Bool(activity_.load(std::memory_order_relaxed));
    w.U8(readIndex_.load(std::memory_order_acquire));
    w.U8(writeIndex_.load(std::memory_order_acquire));
    w.Array(queue_);
}

void TKUVOPS2Device::LoadLink(StateReader& r) {
    hostClock_ = r.Bool();
    hostData_ = r.Bool();
    sampleData_ = r.Bool();
    deviceClock_ = r.Bool();
    deviceData_ = r.Bool();
    state_ = r.Ranged<int32_t>(kIdle, kReceiving, "the link's transfer state");
    // While a byte comes in, the clock count stays within one half-period
    // and the transfer ends at its twelfth rising edge.
    const bool receiving = state_ == kReceiving;
    cycleCount_ = r.Ranged<int32_t>(0, receiving ? kHalfPeriod : INT32_MAX, "the link's clock count");
    bitCount_ = r.Ranged<uint8_t>(0, receiving ? 11 : 12, "the link's bit count");
    shift_ = r.U8();
    parity_ = r.Bool();
    ones_ = r.Ranged<uint8_t>(0, 8, "the link's count of one bits");
    const bool activity = r.Bool();
    const uint8_t read = r.Ranged<uint8_t>(0, kIndexMask, "the link's read index");
    const uint8_t write = r.Ranged<uint8_t>(0, kIndexMask, "the link's write index");
    std::array<uint8_t, kQueueSize> queue{};
    r.Array(queue);
    std::lock_guard lock(writers_);
    queue_ = queue;
    activity_.store(activity, std::memory_order_relaxed);
    readIndex_.store(read, std::memory_order_release);
    writeIndex_.store(write, std::memory_order_release);
}
