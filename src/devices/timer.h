// TKUVOTimer: the board's programmable interval timer.
//
// An 8-bit up-counter that steps once every 256 processor cycles, reloads
// from its seed when it overflows and then raises an interrupt flag that
// stays set until the processor acknowledges it. The board hands it the
// elapsed cycles (Clock), writes the seed from the timer port,
// clears the flag from the interrupt acknowledge port and reads it in the
// interrupt and system status ports.
#pragma once

#include <climits>
#include <cstdint>

#include "host/diagnostics.h"
#include "state/state_io.h"

class TKUVOTimer {
public:
    static constexpr uint32_t kCyclesPerStep = 256;

    explicit TKUVOTimer(const DiagLink& diag);
    TKUVOTimer(const TKUVOTimer&) = delete;
    TKUVOTimer& operator=(const TKUVOTimer&) = delete;

    void Reset();

    // Saved states: the chunk's payload; LoadState refuses what would break
    // the device's invariants (StateError).
    static constexpr StateTag kStateTag{"TIMR"};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);

    // Counts the elapsed processor cycles; returns the interrupt flag.
    bool Clock(int32_t tstates) {
        if (tstates > 0) cycles_ += static_cast<uint32_t>(tstates);
        if (cycles_ >= kCyclesPerStep) [[unlikely]]
            Step();
        return irq_;
    }

    // The most cycles the board may gather before the flag can change: the
    // next overflow while it is clear, never while it is set (only the
    // acknowledge clears it). The counter itself is not visible to the
    // processor, and a seed write reaches a timer that has been clocked up.
    int32_t CyclesToNextEvent() const {
        if (irq_) return INT32_MAX;
        return static_cast<int32_t>((256u - counter_) * kCyclesPerStep - cycles_);
    }

    void SetSeed(uint8_t value);
    void ClearIRQ();
    bool IsIRQSet() const { return irq_; }

    uint8_t Counter() const { return counter_; }
    uint8_t Seed() const { return seed_; }
    uint32_t PendingCycles() const { return cycles_; }

private:
    // Turns whole 256-cycle steps of the accumulator into counter steps.
    void Step();

    const DiagLink& diag_;
    bool irq_ = false;
    uint8_t seed_ = 0;
    uint8_t counter_ = 0;
    uint32_t cycles_ = 0;  // below 256 between calls
};
