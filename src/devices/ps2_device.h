// TKUVOPS2Device: one end of a PS/2 link, the common base of the keyboard and
// the mouse.
//
// The board drives the host's clock and data lines from the PS/2 line control
// port (SetHostLines), reads the device's line levels and queued bytes through
// its status and data ports, and hands the device the T-states of every
// instruction through Clock. Host-to-device traffic is bit by bit; device-to-
// host bytes wait in a small queue whose non-empty state is the interrupt
// request.
#pragma once

#include <climits>
#include <cstdint>

#include "host/diagnostics.h"

class TKUVOPS2Device {
public:
    // One half-period of the device-generated clock.
    static constexpr int32_t kHalfPeriod = 1150;
    static constexpr int kQueueSize = 32;

    explicit TKUVOPS2Device(const DiagLink& diag);
    virtual ~TKUVOPS2Device() = default;
    TKUVOPS2Device(const TKUVOPS2Device&) = delete;
    TKUVOPS2Device& operator=(const TKUVOPS2Device&) = delete;

    virtual void Reset();

    bool Clock(int32_t /*tstates*/) { return HasByte(); }
    // The most cycles the board may gather before the link changes by itself
    // (nothing moves on the link yet without the host).
    int32_t CyclesToNextEvent() const { return INT32_MAX; }
    void SetHostLines(bool clockPulled, bool dataPulled);
    uint8_t ReadByte();
    bool HasByte() const { return readIndex_ != writeIndex_; }
    bool DeviceClock() const { return deviceClock_; }
    bool DeviceData() const { return deviceData_; }
    void ClearIRQFlag();

protected:
    // A byte the host has sent to the device.
    virtual void Command(uint8_t byte) = 0;

    const DiagLink& diag_;

private:
    // Line levels: true = released (high), false = pulled low.
    bool hostClock_ = true;
    bool hostData_ = true;
    bool deviceClock_ = false;
    bool deviceData_ = false;
    bool activity_ = false;
    int32_t state_ = 0;  // 0 idle, 1 receiving from the host
    uint8_t readIndex_ = 0;
    uint8_t writeIndex_ = 0;
};
