#include "devices/timer.h"

TKUVOTimer::TKUVOTimer(const DiagLink& diag) : diag_(diag) { Reset(); }

void TKUVOTimer::Reset() {
    irq_ = false;
    seed_ = 0;
    counter_ = 0;
    cycles_ = 0;
}

void TKUVOTimer::Step() {
    uint32_t steps = cycles_ / kCyclesPerStep;
    cycles_ %= kCyclesPerStep;

    const uint32_t toOverflow = 256u - counter_;
    if (steps < toOverflow) {
        counter_ = static_cast<uint8_t>(counter_ + steps);
        return;
    }
    // The first overflow reloads the seed; any further steps run whole
    // periods of 256 - seed steps, each ending in a reload again. A flag
    // still set is not set twice, so one call posts at most one message.
    steps -= toOverflow;
    const uint32_t period = 256u - seed_;
    counter_ = static_cast<uint8_t>(seed_ + steps % period);
    if (!irq_) {
        irq_ = true;
        diag_.Post(DiagCategory::Timer, "Timer Elapsed, IRQ Set");
    }
}

void TKUVOTimer::SetSeed(uint8_t value) {
    seed_ = value;
    counter_ = value;
    cycles_ = 0;
    diag_.Post(DiagCategory::Timer, "New Seed Value: 0x%2.2x", static_cast<int>(seed_));
}

void TKUVOTimer::ClearIRQ() {
    diag_.Post(DiagCategory::Timer, "IRQ Cleared");
    irq_ = false;
}

void TKUVOTimer::SaveState(StateWriter& w) const {
    w.Bool(irq_);
    w.U8(seed_);
    w.U8(counter_);
    w.U32(cycles_);
}

void TKUVOTimer::LoadState(StateReader& r) {
    irq_ = r.Bool();
    seed_ = r.U8();
    counter_ = r.U8();
    cycles_ = r.Ranged<uint32_t>(0, kCyclesPerStep - 1, "the timer's cycle count");
}
