// TKUVOMathsAssist: the board's fixed-point multiply unit.
//
// The software fills a table of 256 signed 2.14 factors, picks one, writes a
// signed 16-bit multiplier and reads back the product shifted down by 14
// bits. The board reaches it through the hardware register window: writes of
// 0x208-0x20A (multiplier and index) and 0x600-0x7FF (table), reads of 0x704
// and 0x705 (result); the LineCop writes the same registers.
#pragma once

#include <array>
#include <cstdint>

#include "host/diagnostics.h"
#include "state/state_io.h"

class TKUVOMathsAssist {
public:
    explicit TKUVOMathsAssist(const DiagLink& diag);
    TKUVOMathsAssist(const TKUVOMathsAssist&) = delete;
    TKUVOMathsAssist& operator=(const TKUVOMathsAssist&) = delete;

    void Reset();

    // Saved states: the chunk's payload; LoadState refuses what would break
    // the device's invariants (StateError).
    static constexpr StateTag kStateTag{"MATH"};
    static constexpr uint16_t kStateVersion = 1;
    void SaveState(StateWriter& w) const;
    void LoadState(StateReader& r);

    void SetMultiplierLow(uint8_t value);
    void SetMultiplierHigh(uint8_t value);
    void SetTableIndex(uint8_t value);
    // Only address bits 8-0 count: entry = bits 8-1, bit 0 picks the high byte.
    void SetTableByte(uint16_t address, uint8_t value);
    uint8_t ReadResultLow();
    uint8_t ReadResultHigh();
    // The result as a read would give it, without computing or reporting
    // anything (for the debugger).
    uint16_t PeekResult() const;

private:
    // Recomputes the result when an input changed since the last read.
    void Update();

    const DiagLink& diag_;
    bool stale_ = false;
    std::array<int16_t, 256> table_{};
    uint8_t index_ = 0;
    int16_t multiplier_ = 0;
    uint16_t result_ = 0;
};
