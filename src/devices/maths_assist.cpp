/*
 * Models a multiply unit in which every setter only stores its input and marks the result stale.
 * The product of the multiplier and the selected table entry is computed on the first result read
 * after a change, and it is kept until another input changes. PeekResult works out the same value
 * but does not store it or post a message. SaveState and LoadState write and read the fields in
 * one fixed order.
 */
#include "devices/maths_assist.h"

TKUVOMathsAssist::TKUVOMathsAssist(const DiagLink& diag) : diag_(diag) { Reset(); }

void TKUVOMathsAssist::Reset() {
    table_.fill(0);
    index_ = 0;
    multiplier_ = 0;
    result_ = 0;
    stale_ = false;
}

void TKUVOMathsAssist::SetMultiplierLow(uint8_t value) {
    // Keeps the high byte and replaces the low one: with multiplier 0x12FF, writing 0x34 gives
    // 0x1234. The sign comes only from the high byte.
    multiplier_ = static_cast<int16_t>((static_cast<uint16_t>(multiplier_) & 0xFF00u) | value);
    stale_ = true;
    diag_.Post(DiagCategory::MathsUnit, "Multiplier Value set to: 0x%4.4x",
               static_cast<int32_t>(multiplier_));
}

void TKUVOMathsAssist::SetMultiplierHigh(uint8_t value) {
    multiplier_ = static_cast<int16_t>((static_cast<uint16_t>(multiplier_) & 0x00FFu) | (value << 8));
    stale_ = true;
    diag_.Post(DiagCategory::MathsUnit, "Multiplier Value set to: 0x%4.4x",
               static_cast<int32_t>(multiplier_));
}

void TKUVOMathsAssist::SetTableIndex(uint8_t value) {
    index_ = value;
    stale_ = true;
    diag_.Post(DiagCategory::MathsUnit, "Table Index 0x%2.2x selected", static_cast<int>(index_));
}

void TKUVOMathsAssist::SetTableByte(uint16_t address, uint8_t value) {
    // Address 0x601 masks to 0x001, which is entry 0, high byte; 0x7FF gives entry 255, high byte.
    // Every address therefore lands inside the 256 entries.
    const int entry = (address & 0x1FF) >> 1;
    uint16_t word = static_cast<uint16_t>(table_[entry]);
    word = (address & 1) ? static_cast<uint16_t>((word & 0x00FFu) | (value << 8))
                         : static_cast<uint16_t>((word & 0xFF00u) | value);
    table_[entry] = static_cast<int16_t>(word);
    stale_ = true;
    diag_.Post(DiagCategory::MathsUnit, "Table Entry %d set to 0x%4.4x", entry,
               static_cast<int32_t>(table_[entry]));
}

uint16_t TKUVOMathsAssist::PeekResult() const {
    if (!stale_) return result_;
    const int32_t product = static_cast<int32_t>(multiplier_) * static_cast<int32_t>(table_[index_]);
    return static_cast<uint16_t>(product >> 14);
}

void TKUVOMathsAssist::Update() {
    if (!stale_) return;
    // Signed 2.14 factor: bits 29-14 of the 32-bit product; bits 31 and 30 drop.
    const int32_t product = static_cast<int32_t>(multiplier_) * static_cast<int32_t>(table_[index_]);
    // Example: multiplier 0x4000 times entry 0x4000 (1.0) is 2^28, and 2^28 >> 14 gives 0x4000
    // again; the cast keeps only the low 16 bits of the shifted product.
    result_ = static_cast<uint16_t>(product >> 14);
    stale_ = false;
}

uint8_t TKUVOMathsAssist::ReadResultLow() {
    Update();
    const uint8_t v = static_cast<uint8_t>(result_);
    diag_.Post(DiagCategory::MathsUnit, "Maths Result LSB: 0x%2.2x", static_cast<int>(v));
    return v;
}

uint8_t TKUVOMathsAssist::ReadResultHigh() {
    Update();
    const uint8_t v = static_cast<uint8_t>(result_ >> 8);
    diag_.Post(DiagCategory::MathsUnit, "Maths Result MSB: 0x%2.2x", static_cast<int>(v));
    return v;
}

void TKUVOMathsAssist::SaveState(StateWriter& w) const {
    w.Bool(stale_);
    w.Array(table_);
    w.U8(index_);
    w.I16(multiplier_);
    w.U16(result_);
}

void TKUVOMathsAssist::LoadState(StateReader& r) {
    stale_ = r.Bool();
    r.Array(table_);
    index_ = r.U8();
    multiplier_ = r.I16();
    result_ = r.U16();
}
