// The fixed-point multiply unit: products, byte-wise loading, lazy results
// and the messages with their signed widening.
#include "devices/maths_assist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/diag_capture.h"

namespace {

using Texts = std::vector<std::string>;

void LoadEntry(TKUVOMathsAssist& unit, int entry, uint16_t value) {
    unit.SetTableByte(static_cast<uint16_t>(0x600 + entry * 2), static_cast<uint8_t>(value));
    unit.SetTableByte(static_cast<uint16_t>(0x600 + entry * 2 + 1), static_cast<uint8_t>(value >> 8));
}

void SetMultiplier(TKUVOMathsAssist& unit, uint16_t value) {
    unit.SetMultiplierLow(static_cast<uint8_t>(value));
    unit.SetMultiplierHigh(static_cast<uint8_t>(value >> 8));
}

uint16_t Result(TKUVOMathsAssist& unit) {
    const uint8_t low = unit.ReadResultLow();
    return static_cast<uint16_t>(low | unit.ReadResultHigh() << 8);
}

struct ProductCase {
    int entry;
    uint16_t factor;
    uint16_t multiplier;
    uint16_t result;
};

class MathsProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(MathsProduct, ScalesTheProductByTwoToTheFourteenth) {
    const ProductCase& c = GetParam();
    DiagLink noChannel;
    TKUVOMathsAssist unit(noChannel);
    LoadEntry(unit, c.entry, c.factor);
    unit.SetTableIndex(static_cast<uint8_t>(c.entry));
    SetMultiplier(unit, c.multiplier);
    EXPECT_EQ(Result(unit), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, MathsProduct,
                         ::testing::Values(ProductCase{0, 0x4000, 0x1234, 0x1234},    // 1.0
                                           ProductCase{5, 0xC000, 0x0100, 0xFF00},    // -1.0
                                           ProductCase{9, 0x2000, 0xFFFF, 0xFFFF},    // 0.5 x -1 rounds down
                                           ProductCase{255, 0x7FFF, 0x7FFF, 0xFFFC},  // 0x3FFF0001
                                           ProductCase{128, 0x8000, 0x8000, 0x0000},  // bit 30 dropped
                                           ProductCase{7, 0xC000, 0x8000, 0x8000},    // +32768 wraps
                                           ProductCase{8, 0x8000, 0x7FFF, 0x0002},    // 0xC0008000
                                           ProductCase{10, 0xC000, 0xFFFF, 0x0001},   // -1.0 x -1
                                           ProductCase{11, 0xE000, 0xFF00, 0x0080},   // -0.5 x -256
                                           ProductCase{12, 0x4000, 0x8000, 0x8000},   // 1.0 x -32768
                                           ProductCase{13, 0x0001, 0x3FFF, 0x0000}    // below one step
                                           ));

TEST(MathsAssist, TableBytesAreWrittenSeparately) {
    DiagLink noChannel;
    TKUVOMathsAssist unit(noChannel);
    LoadEntry(unit, 3, 0x4000);
    unit.SetTableIndex(3);
    SetMultiplier(unit, 0x0011);
    unit.SetTableByte(0x607, 0x20);  // high byte only: 0x2000, low byte kept
    EXPECT_EQ(Result(unit), 0x0008);
    unit.SetTableByte(0x606, 0x00);
    unit.SetTableByte(0x7FF, 0x40);  // only address bits 8-0 count: entry 255
    unit.SetTableByte(0x5FE, 0x00);  // ... and 0x5FE is entry 255's low byte
    unit.SetTableIndex(255);
    EXPECT_EQ(Result(unit), 0x0011);
}

TEST(MathsAssist, ResultIsComputedOnceUntilTheNextWrite) {
    DiagLink noChannel;
    TKUVOMathsAssist unit(noChannel);
    EXPECT_EQ(Result(unit), 0x0000);  // power-on: everything zero
    LoadEntry(unit, 0, 0x4000);
    SetMultiplier(unit, 0x0102);
    EXPECT_EQ(Result(unit), 0x0102);
    EXPECT_EQ(Result(unit), 0x0102);
    unit.SetMultiplierLow(0x03);
    EXPECT_EQ(Result(unit), 0x0103);
    unit.Reset();
    EXPECT_EQ(Result(unit), 0x0000);
}

TEST(MathsAssist, MessagesWidenSignedValues) {
    DiagCapture diag;
    TKUVOMathsAssist unit(diag.Link());
    unit.SetMultiplierHigh(0x80);
    unit.SetTableByte(0x60B, 0xFF);
    unit.SetTableIndex(0x0A);
    unit.ReadResultLow();
    unit.ReadResultHigh();
    EXPECT_EQ(diag.Take(DiagCategory::MathsUnit),
              (Texts{"Multiplier Value set to: 0xFFFF8000", "Table Entry 5 set to 0xFFFFFF00",
                     "Table Index 0x0A selected", "Maths Result LSB: 0x00", "Maths Result MSB: 0x00"}));
    // Entry numbers in decimal, upper-case digits, the whole multiplier after either half.
    unit.SetTableByte(0x790, 0x00);
    unit.SetTableByte(0x791, 0x40);
    unit.SetTableIndex(0xC8);
    unit.SetMultiplierLow(0xCD);
    unit.SetMultiplierHigh(0x2B);
    unit.ReadResultLow();
    unit.ReadResultHigh();
    EXPECT_EQ(diag.Take(DiagCategory::MathsUnit),
              (Texts{"Table Entry 200 set to 0x0000", "Table Entry 200 set to 0x4000",
                     "Table Index 0xC8 selected", "Multiplier Value set to: 0xFFFF80CD",
                     "Multiplier Value set to: 0x2BCD", "Maths Result LSB: 0xCD", "Maths Result MSB: 0x2B"}));
}

}  // namespace
