// The processor's run loop: T-state accounting, the periodic check, HALT and
// EI, interrupt entry, the return hooks, the refresh counter and reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "z80/test_machine.h"

namespace {

// Drives a TestMachine through short programs loaded at kOrigin and checks the T-states it reports
// to its periodic check, the registers it leaves, and the memory, port and hook records it keeps.
// Each test gets a fresh machine from the fixture and sets registers through r(). It then either
// calls Run with a budget and a period or calls Interrupt directly. Records such as checks,
// portReads and retnCalls are compared afterwards, so a test that runs twice clears them first
// with ClearRecords or checks.clear(). Table-driven suites pair a case struct with a TEST_P body
// and a generator that names each instance after its case, and ExpectSameRegisters compares whole
// register blocks through the kCells member pointers.
constexpr uint16_t kOrigin = 0x1000;
// Stack top for every test: a push lands at kStack - 2, and a word pushed before a taken RET is
// popped back to kStack.
constexpr uint16_t kStack = 0x8000;

using Setup = void (*)(TestMachine&);

// A machine with a program at kOrigin, the stack at kStack and R at 0.
class Z80Execution : public ::testing::Test {
protected:
    // Runs before each test, so every test starts on its own machine; R is zeroed because several
    // tests count opcode fetches from 0 through it.
    void SetUp() override {
        m = std::make_unique<TestMachine>();
        m->Regs().PC = kOrigin;
        m->Regs().SP = kStack;
        m->Regs().R = 0;
    }
    // Both overloads load at kOrigin; the vector form serves the table cases and code built at run
    // time. Loading again does not move PC, so tests that run a second program set r().PC =
    // kOrigin themselves.
    void Program(std::initializer_list<uint8_t> code) { m->Load(kOrigin, code); }
    void Program(const std::vector<uint8_t>& code) { m->Load(kOrigin, code); }
    // Returns a reference, so writes through it change the machine's own registers before Run.
    Z80Registers& r() { return m->Regs(); }

    // Owned by the fixture and rebuilt in SetUp, so no machine state passes from one test to the
    // next.
    std::unique_ptr<TestMachine> m;
};

// Pairs a printable name with a pointer to one 32-bit register cell, so loops can read or write
// any register as x.*cell.
struct NamedCell {
    const char* name;
    uint32_t Z80Registers::*cell;
};
// Nineteen cells: the main and shadow pairs, the index registers, PC, SP, both flip-flops, HALT,
// IM, I, R and R7. ExpectSameRegisters compares only these and the reset test fills only these, so
// a cell left off this list goes unchecked by both.
constexpr NamedCell kCells[] = {
    {"AF", &Z80Registers::AF},     {"BC", &Z80Registers::BC},     {"DE", &Z80Registers::DE},
    {"HL", &Z80Registers::HL},     {"IX", &Z80Registers::IX},     {"IY", &Z80Registers::IY},
    {"PC", &Z80Registers::PC},     {"SP", &Z80Registers::SP},     {"AF'", &Z80Registers::AF_},
    {"BC'", &Z80Registers::BC_},   {"DE'", &Z80Registers::DE_},   {"HL'", &Z80Registers::HL_},
    {"IFF1", &Z80Registers::IFF1}, {"IFF2", &Z80Registers::IFF2}, {"HALT", &Z80Registers::HALT},
    {"IM", &Z80Registers::IM},     {"I", &Z80Registers::I},       {"R", &Z80Registers::R},
    {"R7", &Z80Registers::R7}};

// Compares two register blocks cell by cell, skipping the cells in `skip`.
void ExpectSameRegisters(const Z80Registers& before, const Z80Registers& after,
                         std::initializer_list<uint32_t Z80Registers::*> skip = {}) {
    // Each mismatch is reported with the cell's name; a cell is skipped when any pointer in skip
    // equals its member pointer, so passing PC and R leaves just those two unchecked.
    for (const auto& c : kCells) {
        bool skipped = false;
        for (auto s : skip) skipped = skipped || s == c.cell;
        if (!skipped) {
            EXPECT_EQ(before.*c.cell, after.*c.cell) << c.name;
        }
    }
}

// ---- Branch costs -------------------------------------------------------------

struct BranchCase {
    const char* name;
    std::vector<uint8_t> code;
    // Optional; null keeps the fixture's flags, which are all clear, so NZ, NC, PO and P hold and
    // Z, C, PE and M fail.
    Setup setup;
    int32_t tstates;
    uint16_t pc;      // after the instruction
    uint16_t sp;      // after the instruction
    // Checked only when nonzero, so a case that pushes nothing leaves it 0 and no case can expect
    // a zero word on the stack.
    uint16_t pushed;  // word at the new SP when something was pushed
};
// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture's machine with a BranchCase parameter.
class Z80Branch : public Z80Execution, public ::testing::WithParamInterface<BranchCase> {};

// Single flag bits passed to SetAF as the F byte, so each case sets exactly one condition.
constexpr uint8_t kS = z80flag::S, kZ = z80flag::Z, kPV = z80flag::PV, kC = z80flag::C;

// Taken relative jumps add the signed offset to the address after the two bytes: 0x18 0x05 lands
// on 0x1002 + 5 = 0x1007, 0xFE loops back to 0x1000, and 0x80 gives 0x1002 - 128 = 0x0F82. DJNZ
// with B = 0 decrements to 0xFF and is taken, reaching 0x1012. A conditional RET that is not taken
// leaves 0x2345 at kStack - 2, and a taken CALL pushes the address after its three bytes, 0x1003.
const BranchCase kBranchCases[] = {
    {"JR", {0x18, 0x05}, nullptr, 12, 0x1007, kStack, 0},
    {"JR_to_itself", {0x18, 0xFE}, nullptr, 12, 0x1000, kStack, 0},
    {"JR_NZ_taken", {0x20, 0x05}, nullptr, 12, 0x1007, kStack, 0},
    {"JR_NZ_not_taken", {0x20, 0x05}, [](TestMachine& m) { m.SetAF(0, kZ); }, 7, 0x1002, kStack, 0},
    {"JR_Z_taken", {0x28, 0x05}, [](TestMachine& m) { m.SetAF(0, kZ); }, 12, 0x1007, kStack, 0},
    {"JR_NC_not_taken", {0x30, 0x05}, [](TestMachine& m) { m.SetAF(0, kC); }, 7, 0x1002, kStack, 0},
    {"JR_C_backwards", {0x38, 0x80}, [](TestMachine& m) { m.SetAF(0, kC); }, 12, 0x0F82, kStack, 0},
    {"DJNZ_taken", {0x10, 0xFE}, [](TestMachine& m) { m.Regs().BC = 0x0200; }, 13, 0x1000, kStack, 0},
    {"DJNZ_not_taken", {0x10, 0xFE}, [](TestMachine& m) { m.Regs().BC = 0x0100; }, 8, 0x1002, kStack, 0},
    {"DJNZ_from_zero", {0x10, 0x10}, [](TestMachine& m) { m.Regs().BC = 0x0000; }, 13, 0x1012, kStack, 0},
    {"RET", {0xC9}, [](TestMachine& m) { m.PushWord(0x2345); }, 10, 0x2345, kStack, 0},
    {"RET_NZ_not_taken",
     {0xC0},
     [](TestMachine& m) {
         m.PushWord(0x2345);
         m.SetAF(0, kZ);
     },
     5,
     0x1001,
     kStack - 2,
     0x2345},
    {"RET_Z_taken",
     {0xC8},
     [](TestMachine& m) {
         m.PushWord(0x2345);
         m.SetAF(0, kZ);
     },
     11,
     0x2345,
     kStack,
     0},
    {"RET_NC_taken", {0xD0}, [](TestMachine& m) { m.PushWord(0x2345); }, 11, 0x2345, kStack, 0},
    {"RET_PO_taken", {0xE0}, [](TestMachine& m) { m.PushWord(0x2345); }, 11, 0x2345, kStack, 0},
    {"RET_PE_not_taken", {0xE8}, [](TestMachine& m) { m.PushWord(0x2345); }, 5, 0x1001, kStack - 2, 0x2345},
    {"RET_P_not_taken",
     {0xF0},
     [](TestMachine& m) {
         m.PushWord(0x2345);
         m.SetAF(0, kS);
     },
     5,
     0x1001,
     kStack - 2,
     0x2345},
    {"RET_M_taken",
     {0xF8},
     [](TestMachine& m) {
         m.PushWord(0x2345);
         m.SetAF(0, kS);
     },
     11,
     0x2345,
     kStack,
     0},
    {"CALL", {0xCD, 0x34, 0x12}, nullptr, 17, 0x1234, kStack - 2, 0x1003},
    {"CALL_NZ_not_taken", {0xC4, 0x34, 0x12}, [](TestMachine& m) { m.SetAF(0, kZ); }, 10, 0x1003, kStack, 0},
    {"CALL_Z_taken",
     {0xCC, 0x34, 0x12},
     [](TestMachine& m) { m.SetAF(0, kZ); },
     17,
     0x1234,
     kStack - 2,
     0x1003},
    {"CALL_C_not_taken", {0xDC, 0x34, 0x12}, nullptr, 10, 0x1003, kStack, 0},
    {"CALL_PE_taken",
     {0xEC, 0x34, 0x12},
     [](TestMachine& m) { m.SetAF(0, kPV); },
     17,
     0x1234,
     kStack - 2,
     0x1003},
    {"CALL_M_not_taken", {0xFC, 0x34, 0x12}, nullptr, 10, 0x1003, kStack, 0},
    {"JP", {0xC3, 0x34, 0x12}, nullptr, 10, 0x1234, kStack, 0},
    {"JP_NZ_taken", {0xC2, 0x34, 0x12}, nullptr, 10, 0x1234, kStack, 0},
    {"JP_Z_not_taken", {0xCA, 0x34, 0x12}, nullptr, 10, 0x1003, kStack, 0},
    {"JP_P_not_taken", {0xF2, 0x34, 0x12}, [](TestMachine& m) { m.SetAF(0, kS); }, 10, 0x1003, kStack, 0},
    {"JP_PO_taken", {0xE2, 0x34, 0x12}, nullptr, 10, 0x1234, kStack, 0},
    {"JP_HL", {0xE9}, [](TestMachine& m) { m.Regs().HL = 0x4321; }, 4, 0x4321, kStack, 0},
    {"JP_IX", {0xDD, 0xE9}, [](TestMachine& m) { m.Regs().IX = 0x4321; }, 8, 0x4321, kStack, 0},
    {"JP_IY", {0xFD, 0xE9}, [](TestMachine& m) { m.Regs().IY = 0x4321; }, 8, 0x4321, kStack, 0},
    {"RST_38", {0xFF}, nullptr, 11, 0x0038, kStack - 2, 0x1001},
    {"RST_08", {0xCF}, nullptr, 11, 0x0008, kStack - 2, 0x1001},
};

TEST_P(Z80Branch, CostAndTarget) {
    const BranchCase& c = GetParam();
    Program(c.code);
    if (c.setup) c.setup(*m);
    // A budget of 1 with period 0 stops after one instruction, since every case costs more than 1,
    // so the budget left is 1 minus its cost: a taken CALL leaves 1 - 17 = -16.
    m->Run(1, 0);
    // Exactly one periodic check, carrying the whole cost of the instruction including a taken
    // branch's extra T-states.
    EXPECT_EQ(m->checks, std::vector<int32_t>{c.tstates});
    EXPECT_EQ(m->CycleBudget, 1 - c.tstates);
    EXPECT_EQ(r().PC, c.pc);
    EXPECT_EQ(r().SP, c.sp);
    // Only cases that push have a nonzero pushed word; for the others, only SP is checked.
    if (c.pushed != 0) {
        EXPECT_EQ(m->Word(static_cast<uint16_t>(r().SP)), c.pushed);
    }
}

// Each instance is named after its case, so case names may hold only letters, digits and
// underscores, the characters gtest accepts in parameter names.
INSTANTIATE_TEST_SUITE_P(Table, Z80Branch, ::testing::ValuesIn(kBranchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Costs of other instructions --------------------------------------------------

struct CostCase {
    const char* name;
    std::vector<uint8_t> code;
    int32_t tstates;
};
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class Z80Cost : public Z80Execution, public ::testing::WithParamInterface<CostCase> {};

// Each instruction runs alone and leaves PC after its last byte.
const CostCase kCostCases[] = {
    {"LD_BC_nn", {0x01, 0x34, 0x12}, 10},
    {"LD_nn_HL", {0x22, 0x00, 0x30}, 16},
    {"LD_HL_nn", {0x2A, 0x00, 0x30}, 16},
    {"LD_nn_A", {0x32, 0x00, 0x30}, 13},
    {"LD_HLi_n", {0x36, 0x12}, 10},
    {"INC_HLi", {0x34}, 11},
    {"EX_SPi_HL", {0xE3}, 19},
    {"PUSH_BC", {0xC5}, 11},
    {"POP_BC", {0xC1}, 10},
    {"LD_SP_HL", {0xF9}, 6},
    {"INC_BC", {0x03}, 6},
    {"ADD_HL_BC", {0x09}, 11},
    {"OUT_n_A", {0xD3, 0x10}, 11},
    {"IN_A_n", {0xDB, 0x10}, 11},
    {"EXX", {0xD9}, 4},
    {"RLC_B", {0xCB, 0x00}, 8},
    {"RLC_HLi", {0xCB, 0x06}, 15},
    {"BIT_0_HLi", {0xCB, 0x46}, 12},
    {"RES_0_HLi", {0xCB, 0x86}, 15},
    {"SET_0_HLi", {0xCB, 0xC6}, 15},
    {"SBC_HL_BC", {0xED, 0x42}, 15},
    {"LD_nn_BC", {0xED, 0x43, 0x00, 0x30}, 20},
    {"LD_BC_nni", {0xED, 0x4B, 0x00, 0x30}, 20},
    {"ED_LD_nn_HL", {0xED, 0x63, 0x00, 0x30}, 20},
    {"ED_LD_HL_nn", {0xED, 0x6B, 0x00, 0x30}, 20},
    {"IN_B_C", {0xED, 0x40}, 12},
    {"OUT_C_B", {0xED, 0x41}, 12},
    {"NEG", {0xED, 0x44}, 8},
    {"IM_1", {0xED, 0x56}, 8},
    {"LD_I_A", {0xED, 0x47}, 9},
    {"LD_A_I", {0xED, 0x57}, 9},
    {"RRD", {0xED, 0x67}, 18},
    {"RLD", {0xED, 0x6F}, 18},
    {"LDI", {0xED, 0xA0}, 16},
    {"LD_IX_nn", {0xDD, 0x21, 0x34, 0x12}, 14},
    {"LD_nn_IX", {0xDD, 0x22, 0x00, 0x30}, 20},
    {"INC_IX", {0xDD, 0x23}, 10},
    {"INC_IXH", {0xDD, 0x24}, 9},
    {"LD_IXH_n", {0xDD, 0x26, 0x12}, 9},
    {"LD_IXL_n", {0xDD, 0x2E, 0x12}, 9},
    {"INC_IXdi", {0xDD, 0x34, 0x05}, 23},
    {"LD_IXdi_n", {0xDD, 0x36, 0x05, 0x12}, 19},
    {"LD_B_IXdi", {0xDD, 0x46, 0x05}, 19},
    {"LD_IXdi_B", {0xDD, 0x70, 0x05}, 19},
    {"LD_B_IXH", {0xDD, 0x44}, 9},
    {"LD_IXH_B", {0xDD, 0x60}, 9},
    {"ADD_A_IXH", {0xDD, 0x84}, 9},
    {"ADD_A_IXdi", {0xDD, 0x86, 0x05}, 19},
    {"ADD_IX_BC", {0xDD, 0x09}, 15},
    {"POP_IX", {0xDD, 0xE1}, 14},
    {"EX_SPi_IX", {0xDD, 0xE3}, 23},
    {"PUSH_IX", {0xDD, 0xE5}, 15},
    {"LD_SP_IX", {0xDD, 0xF9}, 10},
    {"LD_IY_nn", {0xFD, 0x21, 0x34, 0x12}, 14},
    {"RLC_IXdi", {0xDD, 0xCB, 0x05, 0x06}, 23},
    {"BIT_0_IXdi", {0xDD, 0xCB, 0x05, 0x46}, 20},
    {"RES_0_IXdi", {0xDD, 0xCB, 0x05, 0x86}, 23},
    {"SET_7_IYdi", {0xFD, 0xCB, 0x05, 0xFE}, 23},
    {"BIT_7_IYdi_undocumented", {0xFD, 0xCB, 0x05, 0x7F}, 20},
};

TEST_P(Z80Cost, TStatesAndLength) {
    const CostCase& c = GetParam();
    Program(c.code);
    // HL, IX and IY point at 0x3000 and BC is 5, so instructions that write through them, such as
    // INC (HL) or SET 0,(IX+5), change bytes there rather than the program at kOrigin.
    r().HL = 0x3000;
    r().IX = 0x3000;
    r().IY = 0x3000;
    r().BC = 0x0005;
    m->Run(1, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{c.tstates});
    // The instruction must consume exactly its own bytes: LD (IX+5),n, for example, ends at 0x1000
    // + 4 = 0x1004.
    EXPECT_EQ(r().PC, kOrigin + c.code.size());
    // Every table entry expects this TestMachine counter to stay at 0.
    EXPECT_EQ(m->altAccesses, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Z80Cost, ::testing::ValuesIn(kCostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The run loop ------------------------------------------------------------------

TEST_F(Z80Execution, FreshMachineDefaults) {
    // The fixture's constructor resets, which takes CycleBudget from BudgetPeriod.
    TestMachine fresh;
    EXPECT_FALSE(fresh.RunFlag);
    EXPECT_EQ(fresh.BudgetPeriod, 50000);
    EXPECT_EQ(fresh.CycleBudget, 50000);
}

// NOPs cost 4, and the loop keeps going while the budget is above zero: 10, 6, 2, -2 is three
// NOPs. The period 100 is then added to give 98, and Run returns true because RunFlag is set.
TEST_F(Z80Execution, BudgetOfTenRunsThreeNops) {
    EXPECT_TRUE(m->Run(10, 100));
    EXPECT_EQ(m->checks, (std::vector<int32_t>{4, 4, 4}));
    EXPECT_EQ(m->CycleBudget, 98);
    EXPECT_EQ(r().PC, 0x1003u);
}

// LD BC,nn costs 10 against a budget of 1, and the overrun is carried: 1 - 10 + 50 = 41. Execute
// then runs eleven NOPs, 44 T-states, to reach -3, and adding 50 again leaves 47.
TEST_F(Z80Execution, OverrunIsCarriedIntoTheNextRun) {
    Program({0x01, 0x34, 0x12});  // LD BC,nn (10), then NOPs
    m->Run(1, 50);
    EXPECT_EQ(m->checks, std::vector<int32_t>{10});
    EXPECT_EQ(m->CycleBudget, 1 - 10 + 50);
    m->checks.clear();
    m->Execute();  // 41 left: eleven NOPs
    EXPECT_EQ(m->checks, std::vector<int32_t>(11, 4));
    EXPECT_EQ(m->CycleBudget, 41 - 44 + 50);
}

// Run returns the RunFlag it finishes with and sets it on entry, so a flag cleared beforehand
// still comes back true when nothing clears it during the run.
TEST_F(Z80Execution, ExecuteSetsAndReturnsRunFlag) {
    m->RunFlag = false;
    EXPECT_TRUE(m->Run(1, 0));
    EXPECT_TRUE(m->RunFlag);

    // A breakpoint clears the flag; the run still ends only on its budget.
    m->checks.clear();
    // onCheck runs at each periodic check. Clearing RunFlag there does not stop the loop, so all
    // three NOPs of the budget of 10 still run, and Run returns false.
    m->onCheck = [](TestMachine& t) { t.RunFlag = false; };
    EXPECT_FALSE(m->Run(10, 0));
    EXPECT_EQ(m->checks.size(), 3u);
}

// Undefined forms cost nothing and run in the same call, before the first
// instruction that costs T-states.
struct ZeroCostCase {
    const char* name;
    std::vector<uint8_t> code;  // followed by a NOP
    uint16_t pc;                // after the NOP
};
void PrintTo(const ZeroCostCase& c, std::ostream* os) { *os << c.name; }

class Z80ZeroCost : public Z80Execution, public ::testing::WithParamInterface<ZeroCostCase> {};

// Undefined ED forms, DD CB and FD CB forms given no action here, and a lone prefix before a NOP:
// the table expects each to be charged 0, with the NOP after it running as the next instruction.
const ZeroCostCase kZeroCostCases[] = {
    {"ED_00", {0xED, 0x00}, 0x1003},
    {"ED_77", {0xED, 0x77}, 0x1003},
    {"ED_A4", {0xED, 0xA4}, 0x1003},
    {"ED_FF", {0xED, 0xFF}, 0x1003},
    {"DD_CB_d_07", {0xDD, 0xCB, 0x05, 0x07}, 0x1005},
    {"FD_CB_d_00", {0xFD, 0xCB, 0x05, 0x00}, 0x1005},
    {"DD_CB_d_C7", {0xDD, 0xCB, 0x05, 0xC7}, 0x1005},
    {"DD_before_NOP", {0xDD}, 0x1002},
    {"FD_before_NOP", {0xFD}, 0x1002},
};

TEST_P(Z80ZeroCost, RunsBeforeTheCostedInstruction) {
    const ZeroCostCase& c = GetParam();
    Program(c.code);
    // Puts the NOP right after the case's bytes: at 0x1002 after a two-byte form, 0x1004 after a
    // four-byte form and 0x1001 after a lone prefix.
    m->ram[0x1000 + c.code.size()] = 0x00;
    // Nonzero registers and a nonzero byte at IX+5 = 0x3005 make any stray write or flag change
    // visible to the comparisons below.
    r().AF = 0x81D7;
    r().BC = 0x1234;
    r().HL = 0x3000;
    r().IX = 0x3000;
    r().IY = 0x3000;
    m->ram[0x3005] = 0x81;
    const Z80Registers before = r();

    // With budget 2 and period 2, the free form reports a check of 0. The budget is still 2, so
    // the NOP runs and costs 4, leaving 2 - 4 + 2 = 0.
    m->Run(2, 2);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(m->CycleBudget, 2 - 4 + 2);
    EXPECT_EQ(r().PC, c.pc);
    EXPECT_EQ(r().R, 3u);  // two opcode fetches, then the NOP's
    // Only PC and R may differ from the block copied before the run.
    ExpectSameRegisters(before, r(), {&Z80Registers::PC, &Z80Registers::R});
    EXPECT_EQ(m->ram[0x3005], 0x81);
    EXPECT_TRUE(m->portReads.empty());
    EXPECT_TRUE(m->portWrites.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Z80ZeroCost, ::testing::ValuesIn(kZeroCostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Execution, TrapHookGetsTheRegisterBlockAndCostsNothing) {
    // ED FE is routed to the trap hook with a pointer to the machine's own register block, seen
    // with PC already past both bytes. The trap is charged 0 and the NOP at 0x1002 is charged 4.
    Program({0xED, 0xFE, 0x00});
    r().BC = 0x0209;
    r().DE = 0x4567;
    m->Run(2, 2);
    ASSERT_EQ(m->traps.size(), 1u);
    EXPECT_TRUE(m->trapPointerWasOwnBlock);
    EXPECT_EQ(m->traps[0].PC, 0x1002u);  // execution continues after FE
    EXPECT_EQ(m->traps[0].BC, 0x0209u);
    EXPECT_EQ(m->traps[0].DE, 0x4567u);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(r().PC, 0x1003u);
}

// ---- Index prefixes that fall back -----------------------------------------------------

TEST_F(Z80Execution, PrefixBeforeHaltChargesNineteenThenHalts) {
    // The prefix and HALT are reported together as one check of 19. HALT then sets HALT, leaves PC
    // on the 76 byte at 0x1001 and charges the rest, 1000 - 19 = 981, in a second check.
    Program({0xDD, 0x76});
    m->Run(1000, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{19, 1000 - 19}));
    EXPECT_EQ(r().HALT, 1u);
    EXPECT_EQ(r().PC, 0x1001u);
    EXPECT_EQ(r().R, 3u);
}

struct FallbackCase {
    const char* name;
    std::vector<uint8_t> code;
    // One entry per periodic check: a 0 for each prefix that is dropped, then the cost of the
    // instruction that the last prefix applies to.
    std::vector<int32_t> checks;
    uint32_t Z80Registers::*cell;  // the register the instruction loads
    uint32_t value;
    uint32_t r;  // R after, from 0
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class Z80Fallback : public Z80Execution, public ::testing::WithParamInterface<FallbackCase> {};

// A prefix followed by another prefix is dropped at no cost, so DD FD 21 nn loads IY, and FD FD FD
// 21 nn reports two free checks before LD IY,nn costs 14. After a prefix nothing uses, the byte
// runs as a plain opcode: DD 01 loads BC, DD ED 44 negates A from 1 to 0xFF, and FD EB swaps DE
// with HL, not IY. Each extra or unused prefix adds 2 to R, so DD 01 gives 3 against LD BC,nn's 1.
const FallbackCase kFallbackCases[] = {
    {"DD_DD_21", {0xDD, 0xDD, 0x21, 0x34, 0x12}, {0, 14}, &Z80Registers::IX, 0x1234, 4},
    {"DD_FD_21", {0xDD, 0xFD, 0x21, 0x34, 0x12}, {0, 14}, &Z80Registers::IY, 0x1234, 4},
    {"FD_DD_21", {0xFD, 0xDD, 0x21, 0x34, 0x12}, {0, 14}, &Z80Registers::IX, 0x1234, 4},
    {"FD_FD_FD_21", {0xFD, 0xFD, 0xFD, 0x21, 0x34, 0x12}, {0, 0, 14}, &Z80Registers::IY, 0x1234, 6},
    {"DD_LD_BC_nn", {0xDD, 0x01, 0x34, 0x12}, {0, 10}, &Z80Registers::BC, 0x1234, 3},
    {"DD_ED_NEG", {0xDD, 0xED, 0x44}, {0, 8}, &Z80Registers::AF, 0xFF93, 4},
    {"FD_EX_DE_HL", {0xFD, 0xEB}, {0, 4}, &Z80Registers::DE, 0x3000, 3},
};

TEST_P(Z80Fallback, OnlyTheLastPrefixActs) {
    const FallbackCase& c = GetParam();
    Program(c.code);
    // Distinct IX and IY values make a load into the wrong index register, or any write to the
    // unselected one, show up.
    r().AF = 0x0100;
    r().HL = 0x3000;
    r().IX = 0x5555;
    r().IY = 0x6666;
    m->Run(1, 0);
    EXPECT_EQ(m->checks, c.checks);
    EXPECT_EQ(r().*c.cell, c.value);
    EXPECT_EQ(r().PC, kOrigin + c.code.size());
    EXPECT_EQ(r().R, c.r);
    // The index register the case does not load must keep its starting value.
    if (c.cell != &Z80Registers::IX) {
        EXPECT_EQ(r().IX, 0x5555u);
    }
    if (c.cell != &Z80Registers::IY) {
        EXPECT_EQ(r().IY, 0x6666u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Z80Fallback, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The dropped DD reports a check of 0, and the interrupt is taken before the NOP, so the return
// address pushed is the NOP itself at 0x1001.
TEST_F(Z80Execution, InterruptCanFallBetweenPrefixAndInstruction) {
    Program({0xDD, 0x00});
    r().IFF1 = r().IFF2 = 1;
    r().IM = 1;
    m->pendingInterrupt = 1;
    m->Run(1, 0);
    EXPECT_EQ(m->checks.front(), 0);
    EXPECT_EQ(m->Word(kStack - 2), 0x1001);  // the byte after the prefix
    EXPECT_EQ(r().SP, kStack - 2u);
}

// ---- Block instructions ----------------------------------------------------------------

TEST_F(Z80Execution, LdirRepeatsThroughTheRunLoop) {
    Program({0xED, 0xB0});
    m->Load(0x2000, {0x11, 0x22, 0x33});
    r().HL = 0x2000;
    r().DE = 0x3000;
    r().BC = 3;
    r().AF = 0x00FF;
    // A budget of 58 is two repeating passes of 21 and a last pass of 16, so the run ends with the
    // budget at exactly 0.
    m->Run(21 + 21 + 16, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{21, 21, 16}));
    // Each repeating pass reports with PC back on the instruction at 0x1000; only the last pass
    // moves PC on to 0x1002.
    EXPECT_EQ(m->checkPCs, (std::vector<uint32_t>{0x1000, 0x1000, 0x1002}));
    EXPECT_EQ(m->CycleBudget, 0);
    EXPECT_EQ(r().PC, 0x1002u);
    EXPECT_EQ(r().BC, 0u);
    EXPECT_EQ(r().HL, 0x2003u);
    EXPECT_EQ(r().DE, 0x3003u);
    EXPECT_EQ(m->ram[0x3000], 0x11);
    EXPECT_EQ(m->ram[0x3002], 0x33);
    // Two opcode fetches per pass over three passes.
    EXPECT_EQ(r().R, 6u);
    // P/V, H and N clear; S, Z, bits 5 and 3 and C kept.
    EXPECT_EQ(m->GetF(), 0xE9);
}

TEST_F(Z80Execution, LdddRunsBackwards) {
    Program({0xED, 0xB8});
    m->Load(0x2000, {0x11, 0x22});
    // HL and DE start at the last byte and move down, so the byte at 0x2001 is copied first and
    // both pointers end one below the block.
    r().HL = 0x2001;
    r().DE = 0x3001;
    r().BC = 2;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{21, 16}));
    EXPECT_EQ(r().HL, 0x1FFFu);
    EXPECT_EQ(r().DE, 0x2FFFu);
    EXPECT_EQ(m->ram[0x3000], 0x11);
    EXPECT_EQ(m->ram[0x3001], 0x22);
}

TEST_F(Z80Execution, InterruptBetweenPassesReturnsToTheBlockInstruction) {
    Program({0xED, 0xB0});
    r().HL = 0x2000;
    r().DE = 0x3000;
    r().BC = 3;
    r().IFF1 = r().IFF2 = 1;
    r().IM = 1;
    m->pendingInterrupt = 1;
    // One pass of 21 uses up the budget of 1 and drops BC from 3 to 2. The pending interrupt then
    // pushes 0x1000, so the block instruction resumes after the handler returns.
    m->Run(1, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{21});
    EXPECT_EQ(r().PC, 0x0038u);
    EXPECT_EQ(m->Word(kStack - 2), 0x1000);
    EXPECT_EQ(r().BC, 2u);
}

TEST_F(Z80Execution, CpirStopsOnAMatch) {
    Program({0xED, 0xB1});
    m->Load(0x2000, {0x11, 0x42, 0x55});
    // A = 0x42 with all flags clear. The second byte matches, so the search stops after two
    // passes, with HL just past the match and BC at 5 - 2 = 3.
    r().AF = 0x4200;
    r().HL = 0x2000;
    r().BC = 5;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{21, 16}));
    EXPECT_EQ(r().PC, 0x1002u);
    EXPECT_EQ(r().HL, 0x2002u);
    EXPECT_EQ(r().BC, 3u);
    EXPECT_EQ(r().AF, 0x4246u);  // Z, P/V (BC not 0) and N
}

// No byte matches 0x42, so the search ends when BC reaches 0 after two passes.
TEST_F(Z80Execution, CpirStopsWhenCountRunsOut) {
    Program({0xED, 0xB1});
    m->Load(0x2000, {0x11, 0x12});
    r().AF = 0x4201;
    r().HL = 0x2000;
    r().BC = 2;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{21, 16}));
    EXPECT_EQ(r().PC, 0x1002u);
    EXPECT_EQ(r().BC, 0u);
    // 0x42 - 0x12 = 0x30: no half borrow, P/V clear, carry kept.
    EXPECT_EQ(m->GetF(), z80flag::N | z80flag::C);
}

// The port address is BC before B is decremented, 0x020A and then 0x010A, while C stays 0x0A and B
// ends at 0.
TEST_F(Z80Execution, InirReadsWithTheCountBeforeItsDecrement) {
    Program({0xED, 0xB2});
    r().BC = 0x020A;
    r().HL = 0x2000;
    r().AF = 0x0001;
    m->portValues[0x020A] = 0xAA;
    m->portValues[0x010A] = 0xBB;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{21, 16}));
    EXPECT_EQ(m->portReads, (std::vector<uint16_t>{0x020A, 0x010A}));
    EXPECT_EQ(m->ram[0x2000], 0xAA);
    EXPECT_EQ(m->ram[0x2001], 0xBB);
    EXPECT_EQ(r().BC, 0x000Au);
    EXPECT_EQ(r().HL, 0x2002u);
    // Z because B reached 0, N set, and C kept from the starting AF = 0x0001.
    EXPECT_EQ(m->GetF(), z80flag::Z | z80flag::N | z80flag::C);
}

// B = 1 gives a single pass costing 16 and one read at 0x010A.
TEST_F(Z80Execution, InirWithOneReadsOnce) {
    Program({0xED, 0xB2});
    r().BC = 0x010A;
    r().HL = 0x2000;
    r().AF = 0x0000;
    m->Run(1, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{16});
    EXPECT_EQ(m->portReads, std::vector<uint16_t>{0x010A});
    EXPECT_EQ(m->GetF(), z80flag::Z | z80flag::N);
}

// B = 0 wraps to 0xFF on the first pass, so 256 passes run: 255 repeats of 21 and a last pass of
// 16, 5371 T-states in all. The first read uses B = 0 and the last B = 1, and B ends back at 0.
TEST_F(Z80Execution, InirFromZeroMakes256Passes) {
    Program({0xED, 0xB2});
    r().BC = 0x0010;
    r().HL = 0x2000;
    m->Run(255 * 21 + 16, 0);
    EXPECT_EQ(m->portReads.size(), 256u);
    EXPECT_EQ(m->portReads.front(), 0x0010);
    EXPECT_EQ(m->portReads.back(), 0x0110);
    EXPECT_EQ(r().PC, 0x1002u);
    EXPECT_EQ(r().BC, 0x0010u);
}

// Here the port address uses B after its decrement: 0x02 becomes 0x01 before the first write, so
// the writes go to 0x0134 and then 0x0034.
TEST_F(Z80Execution, OtirWritesWithTheDecrementedCount) {
    Program({0xED, 0xB3});
    m->Load(0x2000, {0x5A, 0xA5});
    r().BC = 0x0234;
    r().HL = 0x2000;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{21, 16}));
    EXPECT_EQ(m->portWrites, (std::vector<TestMachine::PortWrite>{{0x0134, 0x5A}, {0x0034, 0xA5}}));
    EXPECT_EQ(r().BC, 0x0034u);
    EXPECT_EQ(r().HL, 0x2002u);
}

// OTDR reads memory downward from HL, so 0xA5 at 0x2001 is written first, to the already
// decremented port 0x0134.
TEST_F(Z80Execution, OtdrAndIndrRunDownwards) {
    Program({0xED, 0xBB});
    m->Load(0x2000, {0x5A, 0xA5});
    r().BC = 0x0234;
    r().HL = 0x2001;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->portWrites, (std::vector<TestMachine::PortWrite>{{0x0134, 0xA5}, {0x0034, 0x5A}}));
    EXPECT_EQ(r().HL, 0x1FFFu);

    // The second half reuses the same machine, so records are cleared and PC, BC and HL are set
    // again before INDR, which reads its first port with the count before the decrement.
    m->ClearRecords();
    Program({0xED, 0xBA});
    r().PC = kOrigin;
    r().BC = 0x0234;
    r().HL = 0x2001;
    m->portValues[0x0234] = 0x77;
    m->Run(21 + 16, 0);
    EXPECT_EQ(m->portReads, (std::vector<uint16_t>{0x0234, 0x0134}));
    EXPECT_EQ(m->ram[0x2001], 0x77);
    EXPECT_EQ(r().HL, 0x1FFFu);
}

// ---- HALT ------------------------------------------------------------------------

TEST_F(Z80Execution, HaltUsesUpTheBudget) {
    // A HALT reached with budget left charges all of it in one check, 1000 here, leaving exactly 0
    // and keeping PC on the HALT byte.
    Program({0x76});
    m->Run(1000, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{1000});
    EXPECT_EQ(m->CycleBudget, 0);
    EXPECT_EQ(r().PC, 0x1000u);
    EXPECT_EQ(r().HALT, 1u);

    // Each later run executes the HALT once more.
    m->checks.clear();
    // With HALT already set, the charge is 4 rather than the whole budget: 3 - 4 = -1.
    m->Run(3, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{4});
    EXPECT_EQ(m->CycleBudget, -1);
    EXPECT_EQ(r().PC, 0x1000u);
    EXPECT_EQ(r().HALT, 1u);
}

// The NOP takes 4 of the 1000 and HALT charges the other 996; the period 50 is then added to the 0
// left.
TEST_F(Z80Execution, HaltAfterAnotherInstructionGetsWhatIsLeft) {
    Program({0x00, 0x76});
    m->Run(1000, 50);
    EXPECT_EQ(m->checks, (std::vector<int32_t>{4, 996}));
    EXPECT_EQ(m->CycleBudget, 50);
    EXPECT_EQ(r().PC, 0x1001u);
}

// The first run only halts. The interrupt then pushes 0x1001, past the HALT byte, and clears HALT.
TEST_F(Z80Execution, HaltedProcessorLeavesOnAnInterrupt) {
    Program({0x76});
    r().IFF1 = r().IFF2 = 1;
    r().IM = 1;
    m->Run(100, 0);
    ASSERT_EQ(r().HALT, 1u);
    m->pendingInterrupt = 1;
    m->Run(100, 0);
    EXPECT_EQ(r().HALT, 0u);
    EXPECT_EQ(r().PC, 0x0038u);
    EXPECT_EQ(m->Word(kStack - 2), 0x1001);
}

// ---- EI and DI -------------------------------------------------------------------------

TEST_F(Z80Execution, EiRunsTheNextInstructionInTheSameStep) {
    // IFF1 starts at 0, so the request can only be taken after EI and the instruction after it,
    // which run as one check of 8 ending at PC 0x1002. Entry then pushes 0x1002 and costs 11
    // outside the checks, giving 8 - 8 - 11 = -11; R counts only the two opcode fetches.
    Program({0xFB, 0x00, 0x00});
    r().IM = 1;
    m->pendingInterrupt = 1;
    m->Run(8, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{8});
    EXPECT_EQ(m->checkPCs, std::vector<uint32_t>{0x1002});
    EXPECT_EQ(m->Word(kStack - 2), 0x1002);  // taken after the NOP
    EXPECT_EQ(r().PC, 0x0038u);
    EXPECT_EQ(r().IFF1, 0u);
    EXPECT_EQ(r().IFF2, 0u);
    EXPECT_EQ(r().R, 2u);
    EXPECT_EQ(m->CycleBudget, 8 - 8 - 11);
}

TEST_F(Z80Execution, EiFollowerIsAnyInstruction) {
    // LD A,n after EI shares its check: 4 + 7 = 11.
    Program({0xFB, 0x3E, 0x42});  // EI; LD A,0x42
    m->Run(1, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{4 + 7});
    EXPECT_EQ(m->GetA(), 0x42);
    EXPECT_EQ(r().IFF1, 1u);
    EXPECT_EQ(r().IFF2, 1u);
    EXPECT_EQ(r().PC, 0x1003u);
}

TEST_F(Z80Execution, EiWithInterruptsEnabledRunsNothingMore) {
    // With IFF1 already set, EI costs 4 on its own, and the NOP at 0x1001 does not run within the
    // budget of 1; EI still sets IFF2.
    Program({0xFB, 0x00});
    r().IFF1 = 1;
    r().IFF2 = 0;
    m->Run(1, 0);
    EXPECT_EQ(m->checks, std::vector<int32_t>{4});
    EXPECT_EQ(r().PC, 0x1001u);
    EXPECT_EQ(r().IFF2, 1u);
    EXPECT_EQ(r().R, 1u);
}

TEST_F(Z80Execution, DiBlocksAPendingInterrupt) {
    // DI clears both flip-flops before the pending request is looked at, so nothing is pushed and
    // SP stays at kStack.
    Program({0xF3});
    r().IFF1 = r().IFF2 = 1;
    r().IM = 1;
    m->pendingInterrupt = 1;
    m->Run(1, 0);
    EXPECT_EQ(r().IFF1, 0u);
    EXPECT_EQ(r().IFF2, 0u);
    EXPECT_EQ(r().PC, 0x1001u);
    EXPECT_EQ(r().SP, kStack);
}

// ---- Interrupt entry -----------------------------------------------------------------------

struct InterruptCase {
    const char* name;
    uint32_t im;
    // The value passed to Interrupt: the instruction run in mode 0, ignored in mode 1, the vector
    // low byte in mode 2, or z80cpu::kNmi.
    int32_t value;
    // T-states the entry takes from CycleBudget.
    int32_t charged;
    uint16_t pc;
    uint16_t pushed;  // 0: nothing pushed
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Z80Interrupt : public Z80Execution, public ::testing::WithParamInterface<InterruptCase> {};

// In mode 0, RST values cost 11 and push 0x1000; the JP case pushes nothing and the CALL case
// pushes 0x1000, neither charging the budget. Mode 2 reads the new PC from the word at I:low byte
// = 0x8001, where the test stores 0x1234, and an NMI goes to 0x0066 in mode 0 and mode 2 alike.
const InterruptCase kInterruptCases[] = {
    {"Mode0_RST_38", 0, 0xFF, 11, 0x0038, 0x1000},
    {"Mode0_RST_10", 0, 0xD7, 11, 0x0010, 0x1000},
    {"Mode0_JP_nn", 0, 0xC31234, 0, 0x1234, 0},
    {"Mode0_CALL_nn", 0, 0xCD1234, 0, 0x1234, 0x1000},
    {"Mode1", 1, 0xFF, 11, 0x0038, 0x1000},
    {"Mode1_ignores_the_value", 1, 0xC7, 11, 0x0038, 0x1000},
    {"Mode2", 2, 0x01, 0, 0x1234, 0x1000},
    {"Mode2_uses_the_low_byte", 2, 0x301, 0, 0x1234, 0x1000},
    {"NMI_mode0", 0, z80cpu::kNmi, 0, 0x0066, 0x1000},
    {"NMI_mode2", 2, z80cpu::kNmi, 0, 0x0066, 0x1000},
};

TEST_P(Z80Interrupt, Entry) {
    const InterruptCase& c = GetParam();
    r().IM = c.im;
    // I = 0x80 and the word 0x1234 at 0x8001 serve the mode 2 cases; CycleBudget is set by hand
    // because Interrupt is called without Run.
    r().I = 0x80;
    r().IFF1 = r().IFF2 = 1;
    m->Load(0x8001, {0x34, 0x12});
    m->CycleBudget = 100;
    m->Interrupt(c.value);
    EXPECT_EQ(r().PC, c.pc);
    EXPECT_EQ(m->CycleBudget, 100 - c.charged);
    if (c.pushed != 0) {
        EXPECT_EQ(r().SP, kStack - 2u);
        EXPECT_EQ(m->Word(kStack - 2), c.pushed);
    } else {
        EXPECT_EQ(r().SP, kStack);
    }
    EXPECT_EQ(r().IFF1, 0u);
    // An NMI leaves IFF2 at 1, while maskable entries clear it along with IFF1.
    EXPECT_EQ(r().IFF2, c.value == z80cpu::kNmi ? 1u : 0u);
    EXPECT_EQ(r().R, 0u);
    // Calling Interrupt directly reports nothing to the periodic check.
    EXPECT_TRUE(m->checks.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Z80Interrupt, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Execution, Mode0BusValueOneRunsLdBcNn) {
    // The board's own bus value is 1: the processor runs LD BC,nn with the
    // operand taken from the bytes at PC.
    Program({0x34, 0x12});
    r().IFF1 = r().IFF2 = 1;
    m->CycleBudget = 100;
    m->Interrupt(1);
    EXPECT_EQ(r().BC, 0x1234u);
    EXPECT_EQ(r().PC, 0x1002u);
    EXPECT_EQ(r().SP, kStack);
    // LD BC,nn costs 10, so 100 - 10 = 90, and nothing is pushed.
    EXPECT_EQ(m->CycleBudget, 90);
    EXPECT_EQ(r().IFF1, 0u);
    EXPECT_EQ(r().IFF2, 0u);
    EXPECT_EQ(r().R, 0u);
}

TEST_F(Z80Execution, Mode2TableAddressWraps) {
    // I = 0xFF and vector 0xFF give table address 0xFFFF; its high byte comes from 0x0000, so the
    // word read is 0x5678.
    r().IM = 2;
    r().I = 0xFF;
    r().IFF1 = 1;
    m->ram[0xFFFF] = 0x78;
    m->ram[0x0000] = 0x56;
    m->Interrupt(0xFF);
    EXPECT_EQ(r().PC, 0x5678u);
}

TEST_F(Z80Execution, Mode1CostIsNotReportedToThePeriodicCheck) {
    r().IFF1 = r().IFF2 = 1;
    r().IM = 1;
    m->pendingInterrupt = 1;
    m->Run(20, 0);  // NOP, entry (11), then NOPs at 0x0038
    EXPECT_EQ(m->checks, (std::vector<int32_t>{4, 4, 4}));
    // Three NOPs charge 12 and the entry charges 11, so the budget ends at 20 - 23 = -3 although
    // the checks sum to only 12.
    EXPECT_EQ(m->CycleBudget, 20 - 12 - 11);
    EXPECT_EQ(m->Word(kStack - 2), 0x1001);
    EXPECT_EQ(r().PC, 0x003Au);
    // Exactly one acknowledgement is recorded for the single request.
    EXPECT_EQ(m->acknowledges, 1);
}

TEST_F(Z80Execution, NmiIsTakenWithInterruptsDisabled) {
    // IFF1 = 0 does not block an NMI, and the flip-flops come out as they went in: IFF1 0, IFF2 1.
    r().IFF1 = 0;
    r().IFF2 = 1;
    m->pendingInterrupt = z80cpu::kNmi;
    m->Run(1, 0);
    EXPECT_EQ(r().PC, 0x0066u);
    EXPECT_EQ(m->Word(kStack - 2), 0x1001);
    EXPECT_EQ(r().IFF1, 0u);
    EXPECT_EQ(r().IFF2, 1u);
}

TEST_F(Z80Execution, InterruptWhileHaltedPushesTheFollowingAddress) {
    // For both an NMI and a mode 1 interrupt the pushed address is 0x1001, one past the halted PC,
    // and HALT is cleared.
    for (const int32_t value : {z80cpu::kNmi, 0xFF}) {
        SCOPED_TRACE(value);
        r().PC = 0x1000;
        r().SP = kStack;
        r().HALT = 1;
        r().IM = 1;
        r().IFF1 = 1;
        r().IFF2 = 1;
        m->Interrupt(value);
        EXPECT_EQ(m->Word(kStack - 2), 0x1001);
        EXPECT_EQ(r().HALT, 0u);
        EXPECT_EQ(r().IFF1, 0u);
        EXPECT_EQ(r().PC, value == z80cpu::kNmi ? 0x0066u : 0x0038u);
    }
}

// Maskable values with IFF1 = 0, and kNoInterrupt with IFF1 = 1, must leave every register cell
// and the budget unchanged, whether halted or not.
TEST_F(Z80Execution, IgnoredInterruptsChangeNothing) {
    struct {
        uint32_t iff1;
        int32_t value;
    } const kCases[] = {{0, 0xFF}, {0, 1}, {0, 0xC31234}, {1, z80cpu::kNoInterrupt}};
    for (const auto& c : kCases) {
        for (uint32_t halted : {0u, 1u}) {
            SCOPED_TRACE(testing::Message()
                         << "IFF1=" << c.iff1 << " value=" << c.value << " HALT=" << halted);
            r().HALT = halted;
            r().IFF1 = c.iff1;
            r().IFF2 = 1;
            r().IM = 1;
            m->CycleBudget = 100;
            const Z80Registers before = r();
            m->Interrupt(c.value);
            ExpectSameRegisters(before, r());
            EXPECT_EQ(m->CycleBudget, 100);
        }
    }
}

TEST_F(Z80Execution, MaskableRequestIgnoredWhileHaltedWithInterruptsOff) {
    Program({0x76});
    r().IM = 1;
    m->pendingInterrupt = 1;
    // Keeps the request pending across both runs, so it is offered again each time while IFF1
    // stays 0.
    m->withdrawOnAcknowledge = false;
    m->Run(100, 0);
    m->Run(100, 0);
    EXPECT_EQ(r().HALT, 1u);
    EXPECT_EQ(r().PC, 0x1000u);
    EXPECT_EQ(r().SP, kStack);
}

// ---- Returns from interrupts -------------------------------------------------------------------

struct ReturnCase {
    uint8_t op;
    // True for the RETN forms, false for the RETI forms.
    bool retn;
};

TEST_F(Z80Execution, ReturnHooksAndFlipFlops) {
    // The four ED x5 opcodes are the RETN forms and the four ED xD opcodes the RETI forms; each
    // runs with IFF2 at both 0 and 1.
    const ReturnCase kCases[] = {{0x45, true},  {0x55, true},  {0x65, true},  {0x75, true},
                                 {0x4D, false}, {0x5D, false}, {0x6D, false}, {0x7D, false}};
    for (const auto& c : kCases) {
        for (uint32_t iff2 : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "ED " << std::hex << int{c.op} << " IFF2=" << iff2);
            m->ClearRecords();
            Program({0xED, c.op});
            r().PC = kOrigin;
            r().SP = kStack;
            m->PushWord(0x2345);
            // IFF1 starts opposite to IFF2, so a copy from IFF2 into IFF1 shows up.
            r().IFF1 = 1 - iff2;
            r().IFF2 = iff2;
            m->Run(1, 0);
            // Every form costs 14 and pops the 0x2345 pushed above.
            EXPECT_EQ(m->checks, std::vector<int32_t>{14});
            EXPECT_EQ(r().PC, 0x2345u);
            EXPECT_EQ(r().SP, kStack);
            EXPECT_EQ(r().IFF2, iff2);
            if (c.retn) {
                EXPECT_EQ(r().IFF1, iff2);
                ASSERT_EQ(m->retnCalls.size(), 1u);
                EXPECT_TRUE(m->retiCalls.empty());
                EXPECT_EQ(m->retnCalls[0].iff1, iff2);       // copied before the hook
                EXPECT_EQ(m->retnCalls[0].sp, kStack - 2u);  // popped after it
            } else {
                // RETI leaves IFF1 as it was and calls only its own hook, seeing SP before the
                // pop.
                EXPECT_EQ(r().IFF1, 1 - iff2);
                ASSERT_EQ(m->retiCalls.size(), 1u);
                EXPECT_TRUE(m->retnCalls.empty());
                EXPECT_EQ(m->retiCalls[0].sp, kStack - 2u);
            }
        }
    }
}

TEST_F(Z80Execution, InterruptModeInstructions) {
    const struct {
        uint8_t op;
        uint32_t mode;
    } kCases[] = {{0x46, 0}, {0x4E, 0}, {0x66, 0}, {0x6E, 0}, {0x56, 1}, {0x76, 1}, {0x5E, 2}, {0x7E, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "ED " << std::hex << int{c.op});
        m->ClearRecords();
        Program({0xED, c.op});
        r().PC = kOrigin;
        // The mode starts at a value different from the expected one, so the check below sees a
        // change.
        r().IM = c.mode == 0 ? 2 : 0;
        m->Run(1, 0);
        EXPECT_EQ(r().IM, c.mode);
        EXPECT_EQ(m->checks, std::vector<int32_t>{8});
        // ED 76 sets mode 1 and must not act as HALT.
        EXPECT_EQ(r().HALT, 0u);
    }
}

// ---- The refresh register ----------------------------------------------------------------------

struct RefreshCase {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t r;  // after the first instruction that costs T-states
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class Z80Refresh : public Z80Execution, public ::testing::WithParamInterface<RefreshCase> {};

// Only opcode bytes count: one for an unprefixed opcode, two for CB, ED, DD or FD pairs, and two
// for DD CB or FD CB forms, whose displacement and last byte add nothing. A DD that falls back to
// NOP counts three, and EI with its follower counts two.
const RefreshCase kRefreshCases[] = {
    {"NOP", {0x00}, 1},
    {"LD_BC_nn_operands_not_counted", {0x01, 0x00, 0x00}, 1},
    {"CB", {0xCB, 0x00}, 2},
    {"ED", {0xED, 0x44}, 2},
    {"DD", {0xDD, 0x21, 0x00, 0x00}, 2},
    {"FD", {0xFD, 0x21, 0x00, 0x00}, 2},
    {"DD_CB", {0xDD, 0xCB, 0x00, 0x06}, 2},
    {"FD_CB", {0xFD, 0xCB, 0x00, 0x46}, 2},
    {"DD_fallback", {0xDD, 0x00}, 3},
    {"LDIR_pass", {0xED, 0xB0}, 2},
    {"EI_and_follower", {0xFB, 0x00}, 2},
};

TEST_P(Z80Refresh, CountsOpcodeFetches) {
    const RefreshCase& c = GetParam();
    Program(c.code);
    // BC = 5 so that the LDIR case makes one repeating pass, which counts two.
    r().BC = 5;
    m->Run(1, 0);
    EXPECT_EQ(r().R, c.r);
}

INSTANTIATE_TEST_SUITE_P(Table, Z80Refresh, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Execution, RefreshCellCountsPastSevenBits) {
    // R is kept as a full cell: 0x7F plus one NOP fetch is 0x80, not 0x00.
    r().R = 0x7F;
    m->Run(1, 0);
    EXPECT_EQ(r().R, 0x80u);
}

TEST_F(Z80Execution, LdRAKeepsBitSevenWhileTheCounterRuns) {
    // LD A,0x80; LD R,A; ten NOPs; LD A,R
    std::vector<uint8_t> code = {0x3E, 0x80, 0xED, 0x4F};
    code.insert(code.end(), 10, 0x00);
    code.insert(code.end(), {0xED, 0x5F});
    Program(code);
    // A budget of 65 covers LD A,n (7), LD R,A (9), ten NOPs (40) and LD A,R (9).
    m->Run(7 + 9 + 10 * 4 + 9, 0);
    EXPECT_EQ(r().PC, kOrigin + code.size());
    // Bit 7 comes from the 0x80 written. The low seven bits count twelve fetches from 0, the ten
    // NOPs and the two of LD A,R, giving 0x8C.
    EXPECT_EQ(m->GetA(), 0x8C);
}

TEST_F(Z80Execution, LdARTakesBitSevenFromTheWrittenValue) {
    Program({0xED, 0x4F, 0xED, 0x5F});  // LD R,A; LD A,R
    m->SetAF(0x7F, 0x00);
    m->Run(18, 0);
    // The low seven bits 0x7F plus the two fetches of LD A,R wrap to 0x01, and bit 7 of the
    // written 0x7F is 0.
    EXPECT_EQ(m->GetA(), 0x01);
    EXPECT_EQ(r().R7 & 0x80, 0u);
}

// ---- Reset ---------------------------------------------------------------------------------------

TEST_F(Z80Execution, ResetClearsTheRegisterBlock) {
    // Runs once with RunFlag clear and once set, showing Reset keeps it either way.
    for (bool run : {false, true}) {
        Z80Registers& x = r();
        // 0x1111 in every cell makes any cell that Reset leaves alone visible.
        for (const auto& c : kCells) x.*c.cell = 0x1111;
        m->BudgetPeriod = 777;
        m->CycleBudget = 5;
        m->RunFlag = run;
        m->Reset();
        EXPECT_EQ(m->RunFlag, run);
        // Reset refills CycleBudget from BudgetPeriod and keeps the period itself.
        EXPECT_EQ(m->CycleBudget, 777);
        EXPECT_EQ(m->BudgetPeriod, 777);
        EXPECT_EQ(x.SP, 0xF000u);
        // R only has to fit in 15 bits, so its value is copied into the expected block rather than
        // fixed.
        EXPECT_LE(x.R, 32767u);
        // Every other cell must be 0, and SP 0xF000.
        Z80Registers zero{};
        zero.SP = 0xF000;
        zero.R = x.R;
        ExpectSameRegisters(zero, x);
        Z80Registers copy{};
        // GetRegisters copies the block out, and GetPC reads the same PC of 0.
        m->GetRegisters(&copy);
        EXPECT_EQ(copy.SP, 0xF000u);
        EXPECT_EQ(m->GetPC(), 0u);
    }
}

// ---- Memory and ports --------------------------------------------------------------------------

TEST_F(Z80Execution, WordAccessWrapsAtTheTopOfMemory) {
    // The low byte comes from 0xFFFF and the high byte from 0x0000.
    Program({0x2A, 0xFF, 0xFF});  // LD HL,(0xFFFF)
    m->ram[0xFFFF] = 0x34;
    m->ram[0x0000] = 0x12;
    m->Run(1, 0);
    EXPECT_EQ(r().HL, 0x1234u);

    // The store wraps the same way, 0xCD to 0xFFFF and 0xAB to 0x0000; reloading the program needs
    // PC reset to kOrigin.
    Program({0x22, 0xFF, 0xFF});  // LD (0xFFFF),HL
    r().PC = kOrigin;
    r().HL = 0xABCD;
    m->Run(1, 0);
    EXPECT_EQ(m->ram[0xFFFF], 0xCD);
    EXPECT_EQ(m->ram[0x0000], 0xAB);
}

TEST_F(Z80Execution, StackWrapsAtTheTopOfMemory) {
    // POP from SP = 0xFFFF reads 0xFFFF and then 0x0000, leaving SP at 0x0001. The PUSH after it
    // writes back across the same boundary and returns SP to 0xFFFF.
    Program({0xC1, 0xC5});  // POP BC; PUSH BC
    r().SP = 0xFFFF;
    m->ram[0xFFFF] = 0x34;
    m->ram[0x0000] = 0x12;
    m->Run(1, 0);
    EXPECT_EQ(r().BC, 0x1234u);
    EXPECT_EQ(r().SP, 0x0001u);
    // Clearing both bytes first shows that the PUSH wrote them.
    m->ram[0xFFFF] = m->ram[0x0000] = 0;
    m->Run(1, 0);
    EXPECT_EQ(r().SP, 0xFFFFu);
    EXPECT_EQ(m->ram[0xFFFF], 0x34);
    EXPECT_EQ(m->ram[0x0000], 0x12);
}

TEST_F(Z80Execution, ProgramCounterWraps) {
    // The operand after an opcode at 0xFFFF is fetched from 0x0000, and PC wraps to 0x0001.
    r().PC = 0xFFFF;
    m->ram[0xFFFF] = 0x3E;  // LD A,n with n at 0x0000
    m->ram[0x0000] = 0x99;
    m->Run(1, 0);
    EXPECT_EQ(m->GetA(), 0x99);
    EXPECT_EQ(r().PC, 0x0001u);
}

TEST_F(Z80Execution, PortAddressOfInAndOutWithImmediate) {
    // IN A,(n) puts A in the high byte of the port address, so A = 0x05 and n = 0x09 give 0x0509.
    // OUT (n),A then uses the 0x12 just read, giving 0x1234.
    Program({0xDB, 0x09, 0xD3, 0x34});  // IN A,(0x09); OUT (0x34),A
    m->SetAF(0x05, 0xD7);
    m->portValues[0x0509] = 0x12;
    m->Run(11 + 11, 0);
    EXPECT_EQ(m->portReads, std::vector<uint16_t>{0x0509});
    EXPECT_EQ(m->portWrites, (std::vector<TestMachine::PortWrite>{{0x1234, 0x12}}));
    EXPECT_EQ(r().AF, 0x12D7u);  // flags untouched
}

TEST_F(Z80Execution, PortAddressOfRegisterForms) {
    // The (C) forms use all of BC, 0xBEEF, as the port address, and OUT (C),0 writes 0.
    Program({0xED, 0x78, 0xED, 0x79, 0xED, 0x71});  // IN A,(C); OUT (C),A; OUT (C),0
    r().BC = 0xBEEF;
    m->portValues[0xBEEF] = 0x42;
    // Three ED instructions of 12 T-states each.
    m->Run(36, 0);
    EXPECT_EQ(m->portReads, std::vector<uint16_t>{0xBEEF});
    EXPECT_EQ(m->portWrites, (std::vector<TestMachine::PortWrite>{{0xBEEF, 0x42}, {0xBEEF, 0x00}}));
}

// ---- Direct memory -----------------------------------------------------------------

// The page at 0x1000 is mapped to memory of its own, the pages around it are
// left to the bus: fetches and accesses in the mapped page never reach the
// bus, and a word that straddles two pages takes each byte its own way.
TEST_F(Z80Execution, MappedPagesBypassTheBusByteByByte) {
    // 512 bytes, so the mapping covers 0x1000 to 0x11FF, and 0x1200 is the first address past it.
    std::array<uint8_t, 512> page{};
    const uint8_t program[] = {
        0x2A, 0xFF, 0x11,        // ld hl,(11FFh)   straddles: mapped, then bus
        0x11, 0x78, 0x56,        // ld de,5678h
        0xED, 0x53, 0xFF, 0x11,  // ld (11FFh),de
        0xED, 0x53, 0x00, 0x11,  // ld (1100h),de   both bytes mapped
        0xED, 0x4B, 0xFF, 0x0F,  // ld bc,(0FFFh)   straddles: bus, then mapped
    };
    // The program sits in the mapped page, so instruction fetches at kOrigin come from page rather
    // than ram.
    std::copy(std::begin(program), std::end(program), page.begin());
    page[0x1FF] = 0xAA;
    m->ram[0x0FFF] = 0xCC;
    m->ram[0x11FF] = 0x11;  // what the bus would give: the mapped page hides it
    m->ram[0x1200] = 0xBB;
    m->MapDirect(0x1000, page.data());

    // A budget of 86 is the sum of the five instructions' costs.
    m->Run(16 + 10 + 20 + 20 + 20, 1000);
    EXPECT_EQ(r().PC, kOrigin + sizeof program);
    // ld hl,(11FFh) takes 0xAA from the page and 0xBB from the bus at 0x1200.
    EXPECT_EQ(r().HL, 0xBBAAu);
    EXPECT_EQ(r().BC, 0x2ACCu);  // 0x1000 holds the program's first byte
    EXPECT_EQ(page[0x1FF], 0x78);
    EXPECT_EQ(page[0x100], 0x78);
    EXPECT_EQ(page[0x101], 0x56);
    EXPECT_EQ(m->ram[0x11FF], 0x11);
    EXPECT_EQ(m->ram[0x1200], 0x56);
    // Only the two bytes outside the page reach the bus, in program order.
    EXPECT_EQ(m->busReads, (std::vector<uint16_t>{0x1200, 0x0FFF}));
    EXPECT_EQ(m->busWrites, std::vector<uint16_t>{0x1200});
}

// A page mapped for reads only: its writes still go to the bus.
TEST_F(Z80Execution, ReadOnlyMappingSendsWritesToTheBus) {
    std::array<uint8_t, 512> rom{};
    rom[0] = 0x42;
    // Reads of 0x0000 come from rom, but the store of 0x43 goes through the bus to ram, and rom
    // keeps 0x42.
    m->MapDirect(0x0000, rom.data(), /*readOnly=*/true);
    Program({0x3A, 0x00, 0x00,    // ld a,(0000h)
             0x3C,                // inc a
             0x32, 0x00, 0x00});  // ld (0000h),a
    m->Run(13 + 4 + 13, 1000);
    EXPECT_EQ(m->GetA(), 0x43);
    EXPECT_EQ(rom[0], 0x42);
    EXPECT_EQ(m->ram[0x0000], 0x43);
    EXPECT_EQ(m->busWrites, std::vector<uint16_t>{0x0000});
}

}  // namespace
