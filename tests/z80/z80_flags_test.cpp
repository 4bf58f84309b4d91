// Flag results of the processor's instruction families, one table row per case,
// and DAA checked over all of its inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "z80/test_machine.h"

namespace {

// Checks the flags, accumulator, T-state total and final PC that the emulated Z80 core leaves
// after one instruction, with each case written as a FlagCase row and run by the parameterized
// Z80Flags test. RunCase places the row's bytes at kOrigin with SP at kStack, lets the row's setup
// write registers, memory and port values, then makes a single Run call. The test then compares AF
// as AfText strings, the T-state total, PC just past the instruction, and whatever extra effects
// the row's verify lambda checks. Each group of rows gets its own INSTANTIATE_TEST_SUITE_P, with
// test names taken from CaseName. Separate tests check the SZTable and SZPTable lookups and
// DAATable, and run the DAA instruction over all 2048 input combinations against ReferenceDaa.
constexpr uint16_t kOrigin = 0x1000;
// RunCase loads SP with this value before setup runs, so PushWord pushes just below it, and the
// ADD HL,SP and SBC HL,SP rows use 0x8000 as their operand.
constexpr uint16_t kStack = 0x8000;

// These are short aliases for the eight flag masks; AfText prints them in this bit order, from bit
// 7 down to bit 0.
constexpr uint8_t kS = z80flag::S, kZ = z80flag::Z, kB5 = z80flag::B5, kH = z80flag::H, kB3 = z80flag::B3,
                  kPV = z80flag::PV, kN = z80flag::N, kC = z80flag::C;

// "A=80 F=87 [S-----PNC]": readable when a row fails.
std::string AfText(unsigned af) {
    // The high byte of af is A and the low byte is F. For 0x4214 the text is "A=42 F=14
    // [---H-P--]", because 0x14 is H plus PV. Comparing strings rather than numbers makes gtest
    // show both flag sets letter by letter.
    const unsigned f = af & 0xFF;
    char text[32];
    std::snprintf(text, sizeof text, "A=%02X F=%02X [%c%c%c%c%c%c%c%c]", (af >> 8) & 0xFF, f,
                  f & kS ? 'S' : '-', f & kZ ? 'Z' : '-', f & kB5 ? '5' : '-', f & kH ? 'H' : '-',
                  f & kB3 ? '3' : '-', f & kPV ? 'P' : '-', f & kN ? 'N' : '-', f & kC ? 'C' : '-');
    return text;
}

using Setup = void (*)(TestMachine&);
using Verify = void (*)(const TestMachine&);

// One table row: a single instruction, how to prepare the machine, and what AF and the T-state
// total must be afterwards. Because verify defaults to nullptr, rows that only pin AF can list
// five initializers.
struct FlagCase {
    const char* name;
    std::vector<uint8_t> code;  // one instruction at kOrigin
    Setup setup;
    uint16_t af;  // A and F afterwards
    // This is compared with TotalChecked after the single Run, e.g. 7 for an immediate ALU
    // operation, 15 for an ED 16-bit operation and 23 for a DD CB write.
    int32_t tstates;
    Verify verify = nullptr;  // other effects worth pinning
};
// gtest calls this to print the parameter in failure messages, so a failing row shows its name
// instead of a raw byte dump of the struct.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// PC, SP and the code are set before setup, so setup may override any of them and PushWord sees SP
// at kStack. Loading the code first also means a setup that writes RAM in another region cannot be
// overwritten by the load.
void RunCase(TestMachine& m, const FlagCase& c) {
    m.Regs().PC = kOrigin;
    m.Regs().SP = kStack;
    m.Load(kOrigin, c.code);
    if (c.setup) c.setup(m);
    // Each row expects one whole instruction to complete, as the Result test checks through PC and
    // the T-state total. AddThenDaaGivesDecimal instead passes 11 to cover a 7-state and a 4-state
    // instruction.
    m.Run(1, 0);
}

class Z80Flags : public ::testing::TestWithParam<FlagCase> {};

// Every row gets a fresh machine, so no register, RAM or port state carries over from an earlier
// row.
TEST_P(Z80Flags, Result) {
    const FlagCase& c = GetParam();
    auto m = std::make_unique<TestMachine>();
    RunCase(*m, c);
    // Comparing AfText strings checks A and F together and prints flag letters when they differ.
    EXPECT_EQ(AfText(m->Regs().AF), AfText(c.af));
    EXPECT_EQ(m->TotalChecked(), c.tstates);
    // No row jumps, so PC must land exactly after the row's bytes. A decoder that reads the wrong
    // number of displacement or immediate bytes fails here.
    EXPECT_EQ(m->Regs().PC, kOrigin + c.code.size());
    EXPECT_EQ(m->altAccesses, 0);
    // The verify lambda runs after the common checks and pins side effects beyond AF, such as
    // memory, other register pairs, port reads and port writes.
    if (c.verify) c.verify(*m);
}

// gtest requires these names to be unique within an instantiation and to use only letters, digits
// and underscores, which every row name does.
std::string CaseName(const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; }

// ---- 8-bit arithmetic and logic ----------------------------------------------------------------

const FlagCase kAluCases[] = {
    {"ADD_does_not_copy_bits_5_3", {0xC6, 0x00}, [](TestMachine& m) { m.SetAF(0x28, 0xFF); }, 0x2800, 7},
    {"ADD_overflow", {0xC6, 0x01}, [](TestMachine& m) { m.SetAF(0x7F, 0x00); }, 0x8094, 7},
    {"ADD_carry_to_zero", {0xC6, 0x01}, [](TestMachine& m) { m.SetAF(0xFF, 0x00); }, 0x0051, 7},
    {"ADD_A_B_half_carry",
     {0x80},
     [](TestMachine& m) {
         // 0x0A + 0x06 = 0x10 carries out of the low nibble only, so F is H alone (0x10) with no
         // carry, overflow or sign.
         m.SetAF(0x0A, 0x00);
         m.Regs().BC = 0x0600;
     },
     0x1010,
     4},
    {"ADD_A_A_overflow_and_carry", {0x87}, [](TestMachine& m) { m.SetAF(0x80, 0x00); }, 0x0045, 4},
    {"ADC_carry_in_overflow", {0xCE, 0x00}, [](TestMachine& m) { m.SetAF(0x7F, kC); }, 0x8094, 7},
    {"ADC_FF_FF_carry_in", {0xCE, 0xFF}, [](TestMachine& m) { m.SetAF(0xFF, kC); }, 0xFF91, 7},
    {"ADC_A_HLi",
     {0x8E},
     [](TestMachine& m) {
         // 0x00 + 0x0F + carry 1 = 0x10: the carry-in produces a half carry, and the incoming C is
         // consumed, so F is 0x10. Memory operand forms take 7 T-states.
         m.SetAF(0x00, kC);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x0F;
     },
     0x1010,
     7},
    {"SUB_overflow", {0xD6, 0x01}, [](TestMachine& m) { m.SetAF(0x80, 0x00); }, 0x7F16, 7},
    {"SUB_no_overflow", {0xD6, 0x01}, [](TestMachine& m) { m.SetAF(0x81, 0x00); }, 0x8082, 7},
    {"SUB_B_to_zero",
     {0x90},
     [](TestMachine& m) {
         // 0x42 - 0x42 = 0 gives Z and N (0x42 in F), and the bits 5 and 3 preset in F do not
         // survive.
         m.SetAF(0x42, kB5 | kB3);
         m.Regs().BC = 0x4200;
     },
     0x0042,
     4},
    {"SBC_borrow_in", {0xDE, 0x00}, [](TestMachine& m) { m.SetAF(0x00, kC); }, 0xFF93, 7},
    {"SBC_A_HLi_half_borrow",
     {0x9E},
     [](TestMachine& m) {
         // 0x10 - 0x0F = 0x01 borrows from bit 4, so F is H plus N (0x12), with no carry because
         // the full byte did not underflow.
         m.SetAF(0x10, 0x00);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x0F;
     },
     0x0112,
     7},
    {"CP_keeps_A", {0xFE, 0xFF}, [](TestMachine& m) { m.SetAF(0x7F, 0x00); }, 0x7F87, 7},
    {"CP_HLi_equal",
     {0xBE},
     [](TestMachine& m) {
         // CP subtracts without storing: A stays 0x42, F becomes Z plus N, and the preset bits 5
         // and 3 are cleared.
         m.SetAF(0x42, kB5 | kB3);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x42;
     },
     0x4242,
     7},
    {"AND_to_zero", {0xE6, 0x0F}, [](TestMachine& m) { m.SetAF(0xF0, 0xFF); }, 0x0054, 7},
    {"AND_B_bits_5_3_cleared",
     {0xA0},
     [](TestMachine& m) {
         // 0xFF AND 0x28 = 0x28. AND always sets H, 0x28 has two set bits so PV marks even parity,
         // and F is 0x14 without the result's bits 5 and 3.
         m.SetAF(0xFF, 0xFF);
         m.Regs().BC = 0x2800;
     },
     0x2814,
     4},
    {"XOR_A", {0xAF}, [](TestMachine& m) { m.SetAF(0x5A, 0xFF); }, 0x0044, 4},
    {"XOR_odd_parity", {0xEE, 0x80}, [](TestMachine& m) { m.SetAF(0x00, kH | kN | kC); }, 0x8080, 7},
    {"OR_even_parity", {0xF6, 0x02}, [](TestMachine& m) { m.SetAF(0x01, 0xFF); }, 0x0304, 7},
    {"OR_HLi",
     {0xB6},
     [](TestMachine& m) {
         // OR with 0x28 from memory gives 0x28; its parity is even, so F is 0x04 only.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x28;
     },
     0x2804,
     7},
};
// Rows that preload F with 0xFF show what each operation clears. AND_to_zero turns 0xF0 AND 0x0F
// into 0 with F 0x54 (Z, H, PV), and XOR_A gives F 0x44 (Z, PV). The CP_keeps_A row subtracts 0xFF
// from 0x7F and expects A unchanged with F 0x87 (S, PV, N, C).
INSTANTIATE_TEST_SUITE_P(Alu, Z80Flags, ::testing::ValuesIn(kAluCases), CaseName);

// ---- INC and DEC ---------------------------------------------------------------------------------

const FlagCase kIncDecCases[] = {
    {"INC_A_to_zero_keeps_carry", {0x3C}, [](TestMachine& m) { m.SetAF(0xFF, kC); }, 0x0051, 4},
    {"INC_A_to_zero_no_carry", {0x3C}, [](TestMachine& m) { m.SetAF(0xFF, 0x00); }, 0x0050, 4},
    {"INC_B_overflow",
     {0x04},
     [](TestMachine& m) {
         // 0x7F + 1 = 0x80 gives S, H and signed overflow. INC never touches C, so the preset C
         // stays and F is 0x95, while the preset bits 5 and 3 are dropped.
         m.SetAF(0x00, kB5 | kB3 | kC);
         m.Regs().BC = 0x7F00;
     },
     0x0095,
     4,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0x8000u); }},
    {"DEC_A_overflow_keeps_carry", {0x3D}, [](TestMachine& m) { m.SetAF(0x80, kC); }, 0x7F17, 4},
    {"DEC_D_to_zero",
     {0x15},
     [](TestMachine& m) {
         // D goes from 1 to 0, giving Z plus N (0x42). The verify checks that E in the same pair
         // is untouched.
         m.SetAF(0x00, 0x00);
         m.Regs().DE = 0x0100;
     },
     0x0042,
     4,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().DE, 0x0000u); }},
    {"DEC_L_from_zero",
     {0x2D},
     [](TestMachine& m) {
         // L goes from 0 to 0xFF, giving S, H (borrow out of the low nibble) and N, so F is 0x92.
         // H in the pair keeps 0x12.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x1200;
     },
     0x0092,
     4,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x12FFu); }},
    {"INC_HLi_half_carry",
     {0x34},
     [](TestMachine& m) {
         // The memory byte goes from 0x0F to 0x10, so only H is set. The read-modify-write on
         // memory takes 11 T-states.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x0F;
     },
     0x0010,
     11,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x10); }},
    {"DEC_HLi_from_zero",
     {0x35},
     [](TestMachine& m) {
         // The row expects 0xFF after the decrement, so the untouched byte at 0x2000 must read 0
         // beforehand. F 0x93 is S, H and N plus the preset C, which DEC keeps.
         m.SetAF(0x00, kC);
         m.Regs().HL = 0x2000;
     },
     0x0093,
     11,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0xFF); }},
};
// The same instructions appear with and without C preset: INC_A_to_zero gives 0x51 with C and 0x50
// without, which pins that INC and DEC pass C through.
INSTANTIATE_TEST_SUITE_P(IncDec, Z80Flags, ::testing::ValuesIn(kIncDecCases), CaseName);

// ---- 16-bit arithmetic ---------------------------------------------------------------------------

const FlagCase kWordCases[] = {
    {"ADD_HL_DE_half_carry_keeps_S_Z_PV",
     {0x19},
     [](TestMachine& m) {
         // 0x0FFF + 1 carries out of bit 11, so H is set. From F=0xFF, S, Z and PV survive, while
         // bits 5 and 3, N and C are rewritten, giving 0xD4.
         m.SetAF(0x00, 0xFF);
         m.Regs().HL = 0x0FFF;
         m.Regs().DE = 0x0001;
     },
     0x00D4,
     11,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x1000u); }},
    {"ADD_HL_BC_carry",
     {0x09},
     [](TestMachine& m) {
         // 0xFFFF + 1 = 0 carries out of both bit 11 and bit 15, so F is H plus C (0x11). Z stays
         // clear because 16-bit ADD keeps the old Z.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0xFFFF;
         m.Regs().BC = 0x0001;
     },
     0x0011,
     11,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x0000u); }},
    {"ADD_HL_HL_zero_result_keeps_old_Z",
     {0x29},
     [](TestMachine& m) {
         // 0x8000 + 0x8000 = 0 with carry out. The old Z stays while N is cleared, so F is Z plus
         // C (0x41).
         m.SetAF(0x00, kZ | kN);
         m.Regs().HL = 0x8000;
     },
     0x0041,
     11,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x0000u); }},
    {"ADD_HL_SP_clears_5_H_3_N",
     {0x39},
     [](TestMachine& m) {
         // SP is kStack from RunCase, so HL becomes 0x1000 + 0x8000 = 0x9000 with no carries.
         // Every preset flag that ADD HL rewrites drops to 0.
         m.SetAF(0x00, kB5 | kH | kB3 | kN);
         m.Regs().HL = 0x1000;
     },
     0x0000,
     11,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x9000u); }},
    {"SBC_HL_DE_overflow",
     {0xED, 0x52},
     [](TestMachine& m) {
         // 0x8000 - 1 = 0x7FFF: borrow from bit 12 gives H, the sign change gives PV, and SBC sets
         // N, so F is 0x16.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x8000;
         m.Regs().DE = 0x0001;
     },
     0x0016,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x7FFFu); }},
    {"SBC_HL_HL_borrow_in",
     {0xED, 0x62},
     [](TestMachine& m) {
         // 0x1234 - 0x1234 - 1 wraps to 0xFFFF, so F is S, H, N and C (0x93).
         m.SetAF(0x00, kC);
         m.Regs().HL = 0x1234;
     },
     0x0093,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0xFFFFu); }},
    {"SBC_HL_SP_to_zero",
     {0xED, 0x72},
     [](TestMachine& m) {
         // HL equals SP (both kStack), so the difference is 0. F is Z plus N (0x42), and the
         // preset bits 5 and 3 are gone.
         m.SetAF(0x00, kB5 | kB3);
         m.Regs().HL = kStack;
     },
     0x0042,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x0000u); }},
    {"ADC_HL_HL_to_zero",
     {0xED, 0x6A},
     [](TestMachine& m) {
         // Unlike 16-bit ADD, ADC HL sets Z: 0x8000 + 0x8000 gives 0 with overflow and carry, so F
         // is 0x45.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x8000;
     },
     0x0045,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x0000u); }},
    {"ADC_HL_BC_carry_in_overflow",
     {0xED, 0x4A},
     [](TestMachine& m) {
         // 0x7FFF + 0 + carry 1 = 0x8000 gives S, H and PV (0x94). The carry-in is used up, so C
         // ends clear.
         m.SetAF(0x00, kC);
         m.Regs().HL = 0x7FFF;
         m.Regs().BC = 0x0000;
     },
     0x0094,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x8000u); }},
};
// The ED-prefixed ADC and SBC forms take 15 T-states and set S, Z and PV from the 16-bit result.
// The plain ADD forms take 11 and keep them.
INSTANTIATE_TEST_SUITE_P(Word, Z80Flags, ::testing::ValuesIn(kWordCases), CaseName);

// ---- Accumulator rotates, CPL, SCF, CCF, DAA, loads of F -----------------------------------------

const FlagCase kAccumulatorCases[] = {
    {"RLCA_keeps_S_Z_5_3_PV", {0x07}, [](TestMachine& m) { m.SetAF(0x81, 0xFF); }, 0x03ED, 4},
    {"RRCA", {0x0F}, [](TestMachine& m) { m.SetAF(0x01, 0x00); }, 0x8001, 4},
    {"RRCA_keeps_S_Z_PV", {0x0F}, [](TestMachine& m) { m.SetAF(0x02, kS | kZ | kPV); }, 0x01C4, 4},
    {"RLA", {0x17}, [](TestMachine& m) { m.SetAF(0x80, 0x00); }, 0x0001, 4},
    {"RLA_carry_in", {0x17}, [](TestMachine& m) { m.SetAF(0x00, kH | kN | kC); }, 0x0100, 4},
    {"RRA_carry_in", {0x1F}, [](TestMachine& m) { m.SetAF(0x01, kH | kN | kC); }, 0x8001, 4},
    {"CPL", {0x2F}, [](TestMachine& m) { m.SetAF(0x5A, 0x00); }, 0xA512, 4},
    {"CPL_keeps_the_rest", {0x2F}, [](TestMachine& m) { m.SetAF(0x00, 0xED); }, 0xFFFF, 4},
    {"SCF_keeps_5_3", {0x37}, [](TestMachine& m) { m.SetAF(0x00, 0x28); }, 0x0029, 4},
    {"SCF_clears_H_N", {0x37}, [](TestMachine& m) { m.SetAF(0x00, kS | kZ | kH | kN); }, 0x00C1, 4},
    {"CCF_H_from_old_carry", {0x3F}, [](TestMachine& m) { m.SetAF(0x00, 0x29); }, 0x0038, 4},
    {"CCF_sets_carry", {0x3F}, [](TestMachine& m) { m.SetAF(0x00, kH | kN); }, 0x0001, 4},
    {"DAA_after_add", {0x27}, [](TestMachine& m) { m.SetAF(0x3C, 0x00); }, 0x4214, 4},
    {"POP_AF_loads_F_whole",
     {0xF1},
     [](TestMachine& m) { m.PushWord(0x12FF); },
     0x12FF,
     10,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().SP, kStack); }},
    {"EX_AF_AF_swaps_whole_cells",
     {0x08},
     [](TestMachine& m) {
         // AF_ is written before SetAF so the two pairs hold distinct values. After the swap, A
         // and F move as a whole 16-bit cell, with F 0xD7 intact.
         m.Regs().AF_ = 0x3428;
         m.SetAF(0x12, 0xD7);
     },
     0x3428,
     4,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().AF_, 0x12D7u); }},
};
// RLCA turns A=0x81, F=0xFF into A=0x03, F=0xED: only H and N drop, and C takes the old bit 7. CCF
// moves the old carry into H, so F 0x29 becomes 0x38. CPL sets H and N and keeps every other bit,
// so F 0xED becomes 0xFF. DAA turns 0x3C into 0x42 with F 0x14.
INSTANTIATE_TEST_SUITE_P(Accumulator, Z80Flags, ::testing::ValuesIn(kAccumulatorCases), CaseName);

// ---- CB page ----------------------------------------------------------------------------------------

const FlagCase kCbCases[] = {
    {"RLC_B",
     {0xCB, 0x00},
     [](TestMachine& m) {
         // 0x81 rotates to 0x03 with bit 7 going into C. The result has even parity, so F is PV
         // plus C (0x05).
         m.SetAF(0x00, 0x00);
         m.Regs().BC = 0x8100;
     },
     0x0005,
     8,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0x0300u); }},
    {"RRC_C",
     {0xCB, 0x09},
     [](TestMachine& m) {
         // 0x01 rotates right to 0x80 with C set. 0x80 has odd parity, so F is S plus C (0x81).
         m.SetAF(0x00, 0x00);
         m.Regs().BC = 0x0001;
     },
     0x0081,
     8,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0x0080u); }},
    {"RL_D_to_zero",
     {0xCB, 0x12},
     [](TestMachine& m) {
         // 0x80 shifts out into C and the old C of 0 comes in, leaving D at 0. F is Z, PV and C
         // (0x45).
         m.SetAF(0x00, 0x00);
         m.Regs().DE = 0x8000;
     },
     0x0045,
     8,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().DE, 0x0000u); }},
    {"RR_E_carry_in",
     {0xCB, 0x1B},
     [](TestMachine& m) {
         // The incoming C fills bit 7 while bit 0 goes out to C, so E becomes 0x80 and F is 0x81.
         m.SetAF(0x00, kC);
         m.Regs().DE = 0x0001;
     },
     0x0081,
     8,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().DE, 0x0080u); }},
    {"SLA_H",
     {0xCB, 0x24},
     [](TestMachine& m) {
         // 0xC0 shifts left to 0x80 with C taken from bit 7. 0x80 has odd parity, so F is 0x81.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0xC000;
     },
     0x0081,
     8,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x8000u); }},
    {"SRA_L_keeps_bit_7",
     {0xCB, 0x2D},
     [](TestMachine& m) {
         // 0x81 shifts right to 0xC0: bit 7 is copied back in and bit 0 goes to C. F is S, PV and
         // C (0x85).
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x0081;
     },
     0x0085,
     8,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().HL, 0x00C0u); }},
    {"SLL_HLi",
     {0xCB, 0x36},
     [](TestMachine& m) {
         // Unlike SLA, this shift fills bit 0 with 1, so 0x81 becomes 0x03 with C set. Memory
         // forms take 15 T-states.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x81;
     },
     0x0005,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x03); }},
    {"SLL_A_sets_bit_0", {0xCB, 0x37}, [](TestMachine& m) { m.SetAF(0x00, 0xFF); }, 0x0100, 8},
    {"SRL_A_to_zero", {0xCB, 0x3F}, [](TestMachine& m) { m.SetAF(0x01, 0x00); }, 0x0045, 8},
    {"RLC_A_bits_5_3_cleared", {0xCB, 0x07}, [](TestMachine& m) { m.SetAF(0x14, 0xFF); }, 0x2804, 8},
    {"BIT_7_A_set_keeps_carry", {0xCB, 0x7F}, [](TestMachine& m) { m.SetAF(0x80, kC); }, 0x8011, 8},
    {"BIT_7_A_set_clears_S_PV", {0xCB, 0x7F}, [](TestMachine& m) { m.SetAF(0x80, 0xFE); }, 0x8010, 8},
    {"BIT_7_A_clear", {0xCB, 0x7F}, [](TestMachine& m) { m.SetAF(0x00, 0x00); }, 0x0050, 8},
    {"BIT_3_B_bits_5_3_cleared",
     {0xCB, 0x58},
     [](TestMachine& m) {
         // B=0x28 has bit 3 set, so Z stays clear and F is H only. The tested byte's bits 5 and 3
         // do not appear in F.
         m.SetAF(0x00, 0x00);
         m.Regs().BC = 0x2800;
     },
     0x0010,
     8},
    {"BIT_0_HLi",
     {0xCB, 0x46},
     [](TestMachine& m) {
         // Bit 0 of 0xFE is clear, so Z is set. H is always set, C from the preset 0xFF stays, and
         // the rest are cleared, giving 0x51. BIT on memory takes 12 T-states and leaves the byte
         // unchanged.
         m.SetAF(0x00, 0xFF);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0xFE;
     },
     0x0051,
     12,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0xFE); }},
    {"SET_7_HLi_keeps_flags",
     {0xCB, 0xFE},
     [](TestMachine& m) {
         // SET changes only memory: the byte goes from 0 to 0x80 and F keeps its preset 0xA5.
         m.SetAF(0x00, 0xA5);
         m.Regs().HL = 0x2000;
     },
     0x00A5,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x80); }},
    {"RES_0_A_keeps_flags", {0xCB, 0x87}, [](TestMachine& m) { m.SetAF(0xFF, 0x5A); }, 0xFE5A, 8},
};
// BIT on a set bit 7 leaves only H plus any old C: F 0xFE becomes 0x10, with S and PV cleared. RES
// 0 on A takes 0xFF to 0xFE and leaves F 0x5A as it was.
INSTANTIATE_TEST_SUITE_P(CB, Z80Flags, ::testing::ValuesIn(kCbCases), CaseName);

// ---- ED page ------------------------------------------------------------------------------------------

const FlagCase kEdCases[] = {
    {"IN_A_C_zero",
     {0xED, 0x78},
     [](TestMachine& m) {
         // The port address is all of BC (0x1234), as the portReads check shows. Reading 0 into A
         // gives Z and PV, keeps C, and clears S, H and N from the preset 0xFF, so F is 0x45.
         m.SetAF(0x33, 0xFF);
         m.Regs().BC = 0x1234;
         m.portValues[0x1234] = 0x00;
     },
     0x0045,
     12,
     [](const TestMachine& m) { EXPECT_EQ(m.portReads, std::vector<uint16_t>{0x1234}); }},
    {"IN_B_C_odd_parity",
     {0xED, 0x40},
     [](TestMachine& m) {
         // B receives 0x80 and C is unchanged, so BC reads 0x8034. The value has odd parity, so F
         // is S only.
         m.SetAF(0x00, 0x00);
         m.Regs().BC = 0x1234;
         m.portValues[0x1234] = 0x80;
     },
     0x0080,
     12,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0x8034u); }},
    {"IN_C_flags_only",
     {0xED, 0x70},
     [](TestMachine& m) {
         // ED 70 sets flags from the input byte without storing it: 0x28 has even parity, giving F
         // 0x04. A, BC and HL all keep their values.
         m.SetAF(0x11, 0x00);
         m.Regs().BC = 0x1234;
         m.Regs().HL = 0x5678;
         m.portValues[0x1234] = 0x28;
     },
     0x1104,
     12,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().BC, 0x1234u);
         EXPECT_EQ(m.Regs().HL, 0x5678u);
     }},
    {"LD_A_I_with_IFF2",
     {0xED, 0x57},
     [](TestMachine& m) {
         // A takes I=0x80 and PV copies IFF2=1. With S and the preset C kept, F is 0x85.
         m.SetAF(0x00, kC);
         m.Regs().I = 0x80;
         m.Regs().IFF2 = 1;
     },
     0x8085,
     9},
    {"LD_A_I_zero",
     {0xED, 0x57},
     [](TestMachine& m) {
         // I=0 gives Z, and IFF2=0 leaves PV clear. Every other bit of the preset 0xFE is cleared,
         // so F is 0x40.
         m.SetAF(0x55, 0xFE);
         m.Regs().I = 0x00;
         m.Regs().IFF2 = 0;
     },
     0x0040,
     9},
    {"LD_A_R_bit_7_stays_out",
     {0xED, 0x5F},
     [](TestMachine& m) {
         m.SetAF(0x00, 0x00);
         m.Regs().R = 0x7E;  // 0x80 after the two fetches
         // R7 supplies bit 7 apart from the counting low seven bits: 0x7E + 2 wraps those seven
         // bits to 0, so A is 0. F is then Z plus PV from IFF2 (0x44).
         m.Regs().R7 = 0x00;
         m.Regs().IFF2 = 1;
     },
     0x0044,
     9},
    {"RRD",
     {0xED, 0x67},
     [](TestMachine& m) {
         // The low nibble of memory (0) goes to A's low nibble, giving 0x80. A's old low nibble 4
         // moves into memory's high nibble and memory's old high nibble 2 drops to its low nibble,
         // giving 0x42. F is S plus the kept C (0x81).
         m.SetAF(0x84, kC);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x20;
     },
     0x8081,
     18,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x42); }},
    {"RLD",
     {0xED, 0x6F},
     [](TestMachine& m) {
         // Memory 0x31 shifts left by a nibble and takes A's low nibble A, giving 0x1A. A keeps
         // its high nibble 7 and gets memory's old high nibble 3, giving 0x73. 0x73 has five set
         // bits, so PV is clear and F is 0.
         m.SetAF(0x7A, 0xFE);
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x31;
     },
     0x7300,
     18,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x1A); }},
    {"LDI_more_to_go",
     {0xED, 0xA0},
     [](TestMachine& m) {
         // One byte is copied from HL to DE and BC drops from 2 to 1. F 0xFF becomes 0xED: H and N
         // are cleared, and PV stays set because BC is not yet 0.
         m.SetAF(0x00, 0xFF);
         m.Regs().HL = 0x2000;
         m.Regs().DE = 0x3000;
         m.Regs().BC = 2;
         m.ram[0x2000] = 0x55;
     },
     0x00ED,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.ram[0x3000], 0x55);
         EXPECT_EQ(m.Regs().HL, 0x2001u);
         EXPECT_EQ(m.Regs().DE, 0x3001u);
         EXPECT_EQ(m.Regs().BC, 1u);
     }},
    {"LDI_last",
     {0xED, 0xA0},
     [](TestMachine& m) {
         // BC reaches 0, so PV clears along with H and N, leaving F at 0.
         m.SetAF(0x00, kH | kPV | kN);
         m.Regs().HL = 0x2000;
         m.Regs().DE = 0x3000;
         m.Regs().BC = 1;
     },
     0x0000,
     16,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0u); }},
    {"LDD_count_wraps",
     {0xED, 0xA8},
     [](TestMachine& m) {
         // LDD moves HL and DE down, and a BC of 0 wraps to 0xFFFF. Since the count is not zero,
         // PV is set and F is 0x04.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x2000;
         m.Regs().DE = 0x3000;
         m.Regs().BC = 0;
         m.ram[0x2000] = 0x66;
     },
     0x0004,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.ram[0x3000], 0x66);
         EXPECT_EQ(m.Regs().HL, 0x1FFFu);
         EXPECT_EQ(m.Regs().DE, 0x2FFFu);
         EXPECT_EQ(m.Regs().BC, 0xFFFFu);
     }},
    {"CPI_half_borrow_last",
     {0xED, 0xA1},
     [](TestMachine& m) {
         // 0x10 - 0x01 = 0x0F borrows from bit 4, giving H. N is set, PV is clear because BC hit
         // 0, and C is kept, so F is 0x13.
         m.SetAF(0x10, kC);
         m.Regs().HL = 0x2000;
         m.Regs().BC = 1;
         m.ram[0x2000] = 0x01;
     },
     0x1013,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().HL, 0x2001u);
         EXPECT_EQ(m.Regs().BC, 0u);
     }},
    {"CPI_negative",
     {0xED, 0xA1},
     [](TestMachine& m) {
         // 0 - 1 = 0xFF gives S and H. With N, and PV because BC 5 becomes 4, F is 0x96.
         m.SetAF(0x00, 0x00);
         m.Regs().HL = 0x2000;
         m.Regs().BC = 5;
         m.ram[0x2000] = 0x01;
     },
     0x0096,
     16},
    {"CPD_match",
     {0xED, 0xA9},
     [](TestMachine& m) {
         // A matches the byte, giving Z. With PV (BC 2 becomes 1) and N, F is 0x46. HL moves down
         // because this is CPD.
         m.SetAF(0x42, kB5 | kB3);
         m.Regs().HL = 0x2000;
         m.Regs().BC = 2;
         m.ram[0x2000] = 0x42;
     },
     0x4246,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().HL, 0x1FFFu);
         EXPECT_EQ(m.Regs().BC, 1u);
     }},
    {"INI_last",
     {0xED, 0xA2},
     [](TestMachine& m) {
         // The port is read at 0x010A, which is BC before B drops. B then goes from 1 to 0, giving
         // Z and N, and the preset C survives, so F is 0x43.
         m.SetAF(0x00, 0xFF);
         m.Regs().BC = 0x010A;
         m.Regs().HL = 0x2000;
         m.portValues[0x010A] = 0x77;
     },
     0x0043,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.portReads, std::vector<uint16_t>{0x010A});
         EXPECT_EQ(m.ram[0x2000], 0x77);
         EXPECT_EQ(m.Regs().BC, 0x000Au);
         EXPECT_EQ(m.Regs().HL, 0x2001u);
     }},
    {"IND_clears_S_and_PV",
     {0xED, 0xAA},
     [](TestMachine& m) {
         // B goes from 0x81 to 0x80 and F becomes N only (0x02), even though the new B has bit 7
         // set. The port is read at the pre-decrement 0x810A.
         m.SetAF(0x00, 0xFC);
         m.Regs().BC = 0x810A;
         m.Regs().HL = 0x2000;
         m.portValues[0x810A] = 0xFF;
     },
     0x0002,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.portReads, std::vector<uint16_t>{0x810A});
         EXPECT_EQ(m.ram[0x2000], 0xFF);
         EXPECT_EQ(m.Regs().BC, 0x800Au);
         EXPECT_EQ(m.Regs().HL, 0x1FFFu);
     }},
    {"OUTI",
     {0xED, 0xA3},
     [](TestMachine& m) {
         // The write goes to 0x0134, so unlike INI, B is decremented before the port address is
         // formed. B is then 1, so F is N only.
         m.SetAF(0x00, 0x00);
         m.Regs().BC = 0x0234;
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x99;
     },
     0x0002,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.portWrites, (std::vector<TestMachine::PortWrite>{{0x0134, 0x99}}));
         EXPECT_EQ(m.Regs().HL, 0x2001u);
     }},
    {"OUTD_last_keeps_carry",
     {0xED, 0xAB},
     [](TestMachine& m) {
         // B goes from 1 to 0 before the write at 0x0034. F is Z, N and the kept C (0x43).
         m.SetAF(0x00, kC);
         m.Regs().BC = 0x0134;
         m.Regs().HL = 0x2000;
         m.ram[0x2000] = 0x99;
     },
     0x0043,
     16,
     [](const TestMachine& m) {
         EXPECT_EQ(m.portWrites, (std::vector<TestMachine::PortWrite>{{0x0034, 0x99}}));
         EXPECT_EQ(m.Regs().HL, 0x1FFFu);
     }},
    {"NEG_80", {0xED, 0x44}, [](TestMachine& m) { m.SetAF(0x80, 0x00); }, 0x8087, 8},
    {"NEG_0", {0xED, 0x44}, [](TestMachine& m) { m.SetAF(0x00, kC); }, 0x0042, 8},
    {"NEG_1_mirror_4C", {0xED, 0x4C}, [](TestMachine& m) { m.SetAF(0x01, 0x00); }, 0xFF93, 8},
    {"NEG_10_mirror_7C", {0xED, 0x7C}, [](TestMachine& m) { m.SetAF(0x10, 0x00); }, 0xF083, 8},
};
// NEG of 0x80 gives 0x80 with overflow and carry (0x87). NEG of 0 clears the preset C (0x42). ED
// 4C and ED 7C decode as NEG too: 1 becomes 0xFF with F 0x93, and 0x10 becomes 0xF0 with F 0x83.
INSTANTIATE_TEST_SUITE_P(ED, Z80Flags, ::testing::ValuesIn(kEdCases), CaseName);

// ---- Index registers --------------------------------------------------------------------------------

const FlagCase kIndexCases[] = {
    {"INC_IXH_overflow",
     {0xDD, 0x24},
     [](TestMachine& m) {
         // The DD prefix redirects the 04-style INC to the high byte of IX. 0x7F becomes 0x80 with
         // F 0x94, in 9 T-states.
         m.SetAF(0x00, 0x00);
         m.Regs().IX = 0x7F00;
     },
     0x0094,
     9,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().IX, 0x8000u); }},
    {"DEC_IYL_from_zero",
     {0xFD, 0x2D},
     [](TestMachine& m) {
         // The low byte of IY goes from 0 to 0xFF with S, H and N, and C is kept, giving 0x93. The
         // high byte stays 0x12.
         m.SetAF(0x00, kC);
         m.Regs().IY = 0x1200;
     },
     0x0093,
     9,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().IY, 0x12FFu); }},
    {"INC_IXL_stays_in_its_byte",
     {0xDD, 0x2C},
     [](TestMachine& m) {
         // The low byte wraps from 0xFF to 0 without carrying into the high byte, so IX is 0 and F
         // is Z plus H. HL is a sentinel that must stay 0x1111.
         m.SetAF(0x00, 0x00);
         m.Regs().IX = 0x00FF;
         m.Regs().HL = 0x1111;
     },
     0x0050,
     9,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().IX, 0x0000u);
         EXPECT_EQ(m.Regs().HL, 0x1111u);
     }},
    {"ADD_A_IXL",
     {0xDD, 0x85},
     [](TestMachine& m) {
         // L is 0, so if the instruction read L instead of the low byte of IX, the result would be
         // 0x7F, not 0x80 with F 0x94.
         m.SetAF(0x7F, 0x00);
         m.Regs().IX = 0x0001;
         m.Regs().HL = 0x0000;
     },
     0x8094,
     9},
    {"ADC_A_IXH",
     {0xDD, 0x8C},
     [](TestMachine& m) {
         // 0x0F + 0 + 1 = 0x10 gives H only. Reading H from HL (0xFF) would give 0x0F with carry
         // instead.
         m.SetAF(0x0F, kC);
         m.Regs().IX = 0x0000;
         m.Regs().HL = 0xFFFF;
     },
     0x1010,
     9},
    {"SUB_IXd",
     {0xDD, 0x96, 0x05},
     [](TestMachine& m) {
         // The address is IX + 5 = 0x2005. 0x80 - 1 = 0x7F overflows, giving F 0x16. Indexed
         // memory ALU forms take 19 T-states.
         m.SetAF(0x80, 0x00);
         m.Regs().IX = 0x2000;
         m.ram[0x2005] = 0x01;
     },
     0x7F16,
     19},
    {"SUB_IYd_negative_displacement",
     {0xFD, 0x96, 0xFF},
     [](TestMachine& m) {
         // The displacement byte 0xFF is signed, so IY + (-1) addresses 0x2000.
         m.SetAF(0x81, 0x00);
         m.Regs().IY = 0x2001;
         m.ram[0x2000] = 0x01;
     },
     0x8082,
     19},
    {"SBC_A_IYd",
     {0xFD, 0x9E, 0x01},
     [](TestMachine& m) {
         m.SetAF(0x00, kC);
         // IY + 1 is 0x2000, which the row leaves at 0, so 0 - 0 - 1 = 0xFF, giving S, H, N and C.
         m.Regs().IY = 0x1FFF;
     },
     0xFF93,
     19},
    {"CP_IXH",
     {0xDD, 0xBC},
     [](TestMachine& m) {
         // 0x7F - 0xFF borrows and overflows, giving F 0x87, and A is kept. Comparing with H
         // (0x7F) would instead set Z.
         m.SetAF(0x7F, 0x00);
         m.Regs().IX = 0xFF00;
         m.Regs().HL = 0x7F00;
     },
     0x7F87,
     9},
    {"AND_IYH",
     {0xFD, 0xA4},
     [](TestMachine& m) {
         // 0xF0 AND 0x0F = 0 with F 0x54, the same flags as the plain AND_to_zero row.
         m.SetAF(0xF0, 0xFF);
         m.Regs().IY = 0x0F00;
     },
     0x0054,
     9},
    {"XOR_IXd",
     {0xDD, 0xAE, 0x00},
     [](TestMachine& m) {
         // 0 XOR 0x80 gives 0x80 with odd parity, so F is S only.
         m.SetAF(0x00, 0x00);
         m.Regs().IX = 0x2000;
         m.ram[0x2000] = 0x80;
     },
     0x8080,
     19},
    {"OR_IYL",
     {0xFD, 0xB5},
     [](TestMachine& m) {
         // 0 OR 0x28 gives 0x28 with even parity, so F is PV only, without bits 5 and 3.
         m.SetAF(0x00, 0x00);
         m.Regs().IY = 0x0028;
     },
     0x2804,
     9},
    {"INC_IXd",
     {0xDD, 0x34, 0x01},
     [](TestMachine& m) {
         // Memory at IX + 1 goes from 0x7F to 0x80, giving S, H and PV plus the kept C (0x95). The
         // indexed read-modify-write takes 23 T-states.
         m.SetAF(0x00, kC);
         m.Regs().IX = 0x2000;
         m.ram[0x2001] = 0x7F;
     },
     0x0095,
     23,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2001], 0x80); }},
    {"ADD_IX_BC",
     {0xDD, 0x09},
     [](TestMachine& m) {
         // The flags match ADD HL,DE in the Word table (0xD4), while HL keeps its sentinel 0x5555.
         m.SetAF(0x00, 0xFF);
         m.Regs().IX = 0x0FFF;
         m.Regs().BC = 0x0001;
         m.Regs().HL = 0x5555;
     },
     0x00D4,
     15,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().IX, 0x1000u);
         EXPECT_EQ(m.Regs().HL, 0x5555u);
     }},
    {"ADD_IX_IX",
     {0xDD, 0x29},
     [](TestMachine& m) {
         // DD 29 doubles IX, not HL: 0x8000 * 2 = 0 with carry, giving F 0x01. Doubling HL
         // (0x1111) would give no carry.
         m.SetAF(0x00, 0x00);
         m.Regs().IX = 0x8000;
         m.Regs().HL = 0x1111;
     },
     0x0001,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().IX, 0x0000u); }},
    {"ADD_IY_IY",
     {0xFD, 0x29},
     [](TestMachine& m) {
         // FD 29 doubles IY: 0x0800 * 2 = 0x1000 carries out of bit 11, giving H. IX holds 0x8000
         // so that using IX would show up as a carry.
         m.SetAF(0x00, 0x00);
         m.Regs().IY = 0x0800;
         m.Regs().IX = 0x8000;
     },
     0x0010,
     15,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().IY, 0x1000u); }},
    {"LD_H_IXd_loads_real_H",
     {0xDD, 0x66, 0x00},
     [](TestMachine& m) {
         // With a displacement, H is the real H, not the high byte of IX, so HL becomes 0x5A00 and
         // IX stays 0x2000.
         m.Regs().IX = 0x2000;
         m.Regs().HL = 0x0000;
         m.ram[0x2000] = 0x5A;
     },
     0x0000,
     19,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().HL, 0x5A00u);
         EXPECT_EQ(m.Regs().IX, 0x2000u);
     }},
    {"LD_L_IYd_loads_real_L",
     {0xFD, 0x6E, 0x01},
     [](TestMachine& m) {
         // L receives 0xAB from IY + 1. The row expects HL to read 0x00AB, so its high byte must
         // start at 0.
         m.Regs().IY = 0x2000;
         m.ram[0x2001] = 0xAB;
     },
     0x0000,
     19,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().HL, 0x00ABu);
         EXPECT_EQ(m.Regs().IY, 0x2000u);
     }},
    {"LD_IXd_H_stores_real_H",
     {0xDD, 0x74, 0x00},
     [](TestMachine& m) {
         // The stored byte is the real H (0x77), written to IX + 0 = 0x3344.
         m.Regs().IX = 0x3344;
         m.Regs().HL = 0x7788;
     },
     0x0000,
     19,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x3344], 0x77); }},
    {"LD_A_IYd_negative_displacement",
     {0xFD, 0x7E, 0xFB},
     [](TestMachine& m) {
         // 0xFB is -5 as a signed displacement, so the read comes from 0x2000 - 5 = 0x1FFB.
         m.Regs().IY = 0x2000;
         m.ram[0x1FFB] = 0x5C;
     },
     0x5C00,
     19},
    {"LD_A_IXd",
     {0xDD, 0x7E, 0x05},
     [](TestMachine& m) {
         // A receives the byte at IX + 5. F is expected at 0 because loads do not write it.
         m.Regs().IX = 0x2000;
         m.ram[0x2005] = 0x3D;
     },
     0x3D00,
     19},
    {"LD_IXH_n",
     {0xDD, 0x26, 0x12},
     [](TestMachine& m) {
         // Only the high byte of IX changes, from 0x00 to 0x12. The immediate byte follows the
         // opcode, and H keeps 0x56.
         m.Regs().IX = 0x0034;
         m.Regs().HL = 0x5678;
     },
     0x0000,
     9,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().IX, 0x1234u);
         EXPECT_EQ(m.Regs().HL, 0x5678u);
     }},
    {"LD_IXH_IXL",
     {0xDD, 0x65},
     [](TestMachine& m) {
         // Both operands are halves of IX, so 0x00AB becomes 0xABAB while HL keeps 0x1122.
         m.Regs().IX = 0x00AB;
         m.Regs().HL = 0x1122;
     },
     0x0000,
     9,
     [](const TestMachine& m) {
         EXPECT_EQ(m.Regs().IX, 0xABABu);
         EXPECT_EQ(m.Regs().HL, 0x1122u);
     }},
    {"LD_IYL_A",
     {0xFD, 0x6F},
     [](TestMachine& m) {
         // A (0x42) goes into the low byte of IY, giving 0x1242.
         m.SetAF(0x42, 0x00);
         m.Regs().IY = 0x1200;
     },
     0x4200,
     9,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().IY, 0x1242u); }},
    {"LD_B_IYH",
     {0xFD, 0x44},
     [](TestMachine& m) {
         // B takes the high byte of IY (0x56), not H (0x99). The expected BC of 0x5600 shows C
         // stays 0.
         m.Regs().IY = 0x5600;
         m.Regs().HL = 0x9900;
     },
     0x0000,
     9,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0x5600u); }},
    {"LD_IXd_n",
     {0xDD, 0x36, 0x02, 0xAB},
     [](TestMachine& m) { m.Regs().IX = 0x2000; },
     0x0000,
     19,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2002], 0xAB); }},
    {"LD_IYd_n_negative_displacement",
     {0xFD, 0x36, 0xFE, 0x12},
     [](TestMachine& m) { m.Regs().IY = 0x2002; },
     0x0000,
     19,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x12); }},
};
// In the two-operand store rows, the displacement comes before the immediate byte: DD 36 02 AB
// writes 0xAB at IX + 2. Each takes 19 T-states.
INSTANTIATE_TEST_SUITE_P(Index, Z80Flags, ::testing::ValuesIn(kIndexCases), CaseName);

// ---- DD CB and FD CB ------------------------------------------------------------------------------------

const FlagCase kIndexBitCases[] = {
    {"RLC_IXd",
     {0xDD, 0xCB, 0x03, 0x06},
     [](TestMachine& m) {
         // In the DD CB form, the displacement byte precedes the final opcode byte. 0x81 at IX + 3
         // rotates to 0x03 with F 0x05, in 23 T-states.
         m.SetAF(0x00, 0x00);
         m.Regs().IX = 0x2000;
         m.ram[0x2003] = 0x81;
     },
     0x0005,
     23,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2003], 0x03); }},
    {"SLL_IYd_negative_displacement",
     {0xFD, 0xCB, 0xFF, 0x36},
     [](TestMachine& m) {
         // 0xFF as a displacement is -1, so the shift hits 0x2000. Like plain SLL, it fills bit 0,
         // so 0x81 becomes 0x03.
         m.SetAF(0x00, 0x00);
         m.Regs().IY = 0x2001;
         m.ram[0x2000] = 0x81;
     },
     0x0005,
     23,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2000], 0x03); }},
    {"BIT_0_IXd_set",
     {0xDD, 0xCB, 0x03, 0x46},
     [](TestMachine& m) {
         // The tested bit is set, so F is H plus the kept C (0x11). BIT takes 20 T-states instead
         // of 23 because memory is not written back.
         m.SetAF(0x00, kC);
         m.Regs().IX = 0x2000;
         m.ram[0x2003] = 0x01;
     },
     0x0011,
     20,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2003], 0x01); }},
    {"BIT_0_IXd_low_bits_7",
     {0xDD, 0xCB, 0x03, 0x47},
     [](TestMachine& m) {
         // Opcode 0x47 has 7 in its low three bits, yet it still only tests bit 0: A keeps 0x33
         // and F is Z plus H.
         m.SetAF(0x33, 0x00);
         m.Regs().IX = 0x2000;
         m.ram[0x2003] = 0x00;
     },
     0x3350,
     20},
    {"BIT_7_IYd_low_bits_0",
     {0xFD, 0xCB, 0x03, 0x78},
     [](TestMachine& m) {
         // Opcode 0x78 has 0 in its low bits, and BC must stay 0x1234. Bit 7 of 0xA8 is set, so F
         // is H only, without the byte's bits 5 and 3.
         m.SetAF(0x00, 0x00);
         m.Regs().IY = 0x2000;
         m.Regs().BC = 0x1234;
         m.ram[0x2003] = 0xA8;
     },
     0x0010,
     20,
     [](const TestMachine& m) { EXPECT_EQ(m.Regs().BC, 0x1234u); }},
    {"RES_0_IXd_keeps_flags",
     {0xDD, 0xCB, 0x03, 0x86},
     [](TestMachine& m) {
         // RES clears bit 0 of memory (0xFF to 0xFE) and leaves F at its preset 0xA5.
         m.SetAF(0x00, 0xA5);
         m.Regs().IX = 0x2000;
         m.ram[0x2003] = 0xFF;
     },
     0x00A5,
     23,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2003], 0xFE); }},
    {"SET_7_IYd",
     {0xFD, 0xCB, 0x03, 0xFE},
     [](TestMachine& m) {
         // Memory at IY + 3 starts at 0 and becomes 0x80. F stays 0.
         m.SetAF(0x00, 0x00);
         m.Regs().IY = 0x2000;
     },
     0x0000,
     23,
     [](const TestMachine& m) { EXPECT_EQ(m.ram[0x2003], 0x80); }},
};
// These DD CB and FD CB rows run through the same Z80Flags test and PC check, so the four-byte
// length is verified too.
INSTANTIATE_TEST_SUITE_P(IndexBit, Z80Flags, ::testing::ValuesIn(kIndexBitCases), CaseName);

// ---- Lookup tables and DAA --------------------------------------------------------------------------------

bool EvenParity(unsigned v) {
    // Counts the set bits one at a time. For example, 0x28 has two, so it has even parity, and
    // 0x80 has one, so it does not.
    unsigned ones = 0;
    for (; v != 0; v >>= 1) ones += v & 1;
    return ones % 2 == 0;
}

// Checks all 256 entries of both tables against values computed here.
TEST(Z80Tables, SignZeroParity) {
    for (unsigned v = 0; v < 256; ++v) {
        // S is bit 7 of the value and Z is 0x40 when the value is 0. For v=0 this gives 0x40 and
        // SZPTable adds PV, giving 0x44. For v=0x80 both tables give 0x80, because one set bit is
        // odd parity.
        const unsigned sz = (v & 0x80) | (v == 0 ? 0x40 : 0);
        EXPECT_EQ(z80cpu::SZTable[v], sz) << v;
        EXPECT_EQ(z80cpu::SZPTable[v], sz | (EvenParity(v) ? 0x04 : 0)) << v;
    }
}

// DAA written out step by step from its definition. Returns A in the high
// byte and F in the low byte.
uint16_t ReferenceDaa(unsigned a, bool c, bool h, bool n) {
    // Addition example: a=0x9A with no flags. The low nibble A is above 9 and a is above 0x99, so
    // diff is 0x66 and C is set. 0x9A + 0x66 wraps to 0x00, so the result is 0x0055 (Z, PV, H, C).
    const unsigned lo = a & 0x0F;
    unsigned diff = 0;
    if (h || lo > 9) diff += 0x06;
    if (c || a > 0x99) diff += 0x60;
    const bool newC = c || a > 0x99;
    bool newH;
    unsigned result;
    // Subtraction example: a=0x05 with H and N set. diff is 6 and the low nibble is below 6, so H
    // stays set. 0x05 - 0x06 = 0xFF, so F is S, 5, H, 3, PV and N (0xBE), and C stays clear.
    if (n) {
        newH = h && lo < 6;
        result = (a - diff) & 0xFF;
    } else {
        newH = lo > 9;
        result = (a + diff) & 0xFF;
    }
    unsigned f = (result & 0x80) | (result == 0 ? 0x40 : 0) | (EvenParity(result) ? 0x04 : 0);
    // Unlike the lookup tables, this model copies bits 5 and 3 of the adjusted result into F.
    f |= result & 0x28;
    if (newH) f |= 0x10;
    if (n) f |= 0x02;
    if (newC) f |= 0x01;
    return static_cast<uint16_t>(result << 8 | f);
}

// The table index packs the inputs as A in bits 0 to 7, C in bit 8, H in bit 9 and N in bit 10, so
// 2048 entries cover every case. For example, entry 0x19A is A=0x9A with C set.
TEST(Z80Daa, TableMatchesTheRule) {
    int mismatches = 0;
    for (unsigned i = 0; i < 2048; ++i) {
        const uint16_t expected = ReferenceDaa(i & 0xFF, i & 0x100, i & 0x200, i & 0x400);
        // Every mismatch is counted, but only the first eight are printed, so a broken table does
        // not flood the log.
        if (z80cpu::DAATable[i] != expected && ++mismatches <= 8) {
            ADD_FAILURE() << "entry " << i << ": " << AfText(z80cpu::DAATable[i]) << ", expected "
                          << AfText(expected);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Z80Daa, InstructionOverAllInputs) {
    // One machine is reused for all 2048 runs. The DAA opcode is written once at kOrigin, and PC
    // is reset before each run.
    auto m = std::make_unique<TestMachine>();
    m->ram[kOrigin] = 0x27;
    int mismatches = 0;
    for (unsigned i = 0; i < 2048; ++i) {
        const bool c = i & 0x100, h = i & 0x200, n = i & 0x400;
        // The flags DAA does not read must not matter either.
        const uint8_t other = (i & 1) ? (kS | kZ | kB5 | kB3 | kPV) : 0;
        // The cast keeps the low byte of i as A, and F combines C, H and N from bits 8 to 10 with
        // the unread flags set on odd i.
        m->SetAF(static_cast<uint8_t>(i),
                 static_cast<uint8_t>(other | (c ? kC : 0) | (h ? kH : 0) | (n ? kN : 0)));
        // The previous run left PC past the opcode, so without this reset the next Run would
        // execute whatever byte follows it.
        m->Regs().PC = kOrigin;
        m->Run(1, 0);
        const uint16_t expected = ReferenceDaa(i & 0xFF, c, h, n);
        // The whole AF is compared, so S, Z, PV and bits 5 and 3 must be recomputed rather than
        // left from the preset bits.
        const uint16_t seen = static_cast<uint16_t>(m->Regs().AF);
        if (seen != expected && ++mismatches <= 8) {
            ADD_FAILURE() << "A=" << (i & 0xFF) << " C=" << c << " H=" << h << " N=" << n << ": "
                          << AfText(seen) << ", expected " << AfText(expected);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Z80Daa, AddThenDaaGivesDecimal) {
    // The binary sum 0x15 + 0x27 = 0x3C is adjusted to 0x42, the decimal sum of 15 and 27. The
    // budget of 11 equals the 7 T-states of ADD A,n plus the 4 of DAA, as the rows above count
    // them.
    auto m = std::make_unique<TestMachine>();
    m->Load(kOrigin, {0xC6, 0x27, 0x27});  // ADD A,0x27; DAA
    m->Regs().PC = kOrigin;
    m->SetAF(0x15, 0x00);
    m->Run(11, 0);
    EXPECT_EQ(AfText(m->Regs().AF), AfText(0x4214));
}

}  // namespace
