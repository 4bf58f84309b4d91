// The debugging core on the real board, running tests/roms/debugging.asm:
// breakpoints with conditions, hit counts, pages and log points; each kind of
// watchpoint; Step Over, Step Out and Run To; the call stack and the trace;
// and the promise that stopping never changes what the program sees.
#include "debug/debug_core.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/board.h"
#include "machine/fake_host.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFrame = 319488;

class DebugCoreTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / "debugging.bin", dir_ / "boot.bin");
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / "debugging.sym", dir_ / "debugging.sym");
        WriteConfig("bootrom boot.bin\nsymbols debugging.sym\n");
        board = &MakeBoard();
    }

    DebugCore& Core() { return board->Debugger(); }
    uint16_t Symbol(const char* name) {
        const auto address = Core().Symbols().Find(name);
        EXPECT_TRUE(address.has_value()) << name;
        return address.value_or(0);
    }
    int Break(const std::string& address, const std::string& condition = {}, uint32_t hitCount = 0) {
        Breakpoint b;
        b.addressText = address;
        b.condition = condition;
        b.hitCount = hitCount;
        std::string error;
        const int id = Core().AddBreakpoint(b, &error);
        EXPECT_NE(id, 0) << error;
        return id;
    }
    int Watch(const std::string& text) {
        std::string error;
        const int id = Core().AddWatchText(text, &error);
        EXPECT_NE(id, 0) << text << ": " << error;
        return id;
    }
    // Runs slices until the core stops the processor or the T-states run
    // out; true when it stopped.
    bool RunUntilStop(uint64_t tstates = 20 * kFrame) {
        const uint64_t end = board->TotalTStates() + tstates;
        while (board->TotalTStates() < end) {
            board->CycleBudget =
                static_cast<int32_t>(std::min<uint64_t>(300000, end - board->TotalTStates()));
            board->BudgetPeriod = 18750;
            if (!board->Execute()) return true;
        }
        return false;
    }
    // Resumes after a stop and runs on.
    bool Continue(uint64_t tstates = 20 * kFrame) {
        Core().Resume();
        return RunUntilStop(tstates);
    }
    uint8_t Ram(uint16_t address) { return board->PeekMemory(address); }
    uint16_t Pc() { return static_cast<uint16_t>(board->Registers().PC); }

    TKUVOBoard* board = nullptr;
};

TEST_F(DebugCoreTest, SymbolsFromConfigNameTheProgram) {
    EXPECT_EQ(Symbol("inner"), 0x0092);
    EXPECT_EQ(Core().Describe(0x0094), "inner+0x2");
    EXPECT_EQ(Core().Describe(0x5000), "");
}

// Conditions, hit counts and the stop: the processor stands before the
// instruction at the breakpoint.
TEST_F(DebugCoreTest, BreakpointsStopWhenTheirConditionAndHitCountSaySo) {
    struct Row {
        const char* condition;
        uint32_t hitCount;
        uint8_t valueAtStop;  // calls of inner already made
        uint8_t valueAtNext;  // ... at the next stop
    };
    const Row rows[] = {
        {"", 0, 0, 1},
        {"", 3, 2, 3},
        {"byte(value) == 5", 0, 5, 5},  // 256 calls later
        {"byte(value) >= 2 && A != 0x55", 2, 3, 4},
        {"ZF || !ZF", 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.condition) + " hit " + std::to_string(row.hitCount));
        board = &MakeBoard();
        const int id = Break("inner", row.condition, row.hitCount);
        ASSERT_TRUE(RunUntilStop());
        EXPECT_EQ(Pc(), Symbol("inner"));
        EXPECT_EQ(Ram(Symbol("value")), row.valueAtStop);
        EXPECT_EQ(Core().LastStop().reason, StopInfo::Reason::Breakpoint);
        EXPECT_EQ(Core().LastStop().id, id);
        // Going on runs the instruction stopped at, then stops at the next hit.
        ASSERT_TRUE(Continue());
        EXPECT_EQ(Ram(Symbol("value")), row.valueAtNext);
    }
}

TEST_F(DebugCoreTest, DisabledBreakpointsAndLogPointsNeverStop) {
    const int id = Break("inner");
    Breakpoint b = Core().Breakpoints().front();
    b.enabled = false;
    std::string error;
    ASSERT_TRUE(Core().UpdateBreakpoint(b, &error)) << error;
    EXPECT_FALSE(RunUntilStop(2 * kFrame));

    EXPECT_TRUE(Core().Remove(id));
    EXPECT_FALSE(Core().Remove(id));

    board = &MakeBoard();
    std::vector<std::string> lines;
    board->SetDebugLogHandler([&lines](const std::string& line) { lines.push_back(line); });
    Breakpoint log;
    log.addressText = "outer";
    log.condition = "byte(value) < 3";
    log.logMessage = "value {byte(value)} count {byte(counter):d} {{raw}}";
    ASSERT_NE(Core().AddBreakpoint(log, &error), 0) << error;
    EXPECT_FALSE(RunUntilStop(2 * kFrame));
    ASSERT_GE(lines.size(), 3u);  // (and again each time value wraps)
    lines.resize(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"value 0x00 count 0 {raw}", "value 0x01 count 1 {raw}",
                                               "value 0x02 count 2 {raw}"}));
}

TEST_F(DebugCoreTest, BadTextsAreRefusedWithWhereTheyWentWrong) {
    struct Row {
        const char* address;
        const char* condition;
        const char* log;
        const char* message;
    };
    const Row rows[] = {
        {"nowhere", "", "", "address: column 1: unknown name 'nowhere'"},
        {"inner", "A ==", "", "condition: column 5"},
        {"inner", "", "A is {A", "log message: column 6: '{' without '}'"},
        {"0x10000", "", "", "address out of range"},
    };
    for (const Row& row : rows) {
        Breakpoint b;
        b.addressText = row.address;
        b.condition = row.condition;
        b.logMessage = row.log;
        std::string error;
        EXPECT_EQ(Core().AddBreakpoint(b, &error), 0);
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
    }
    for (const char* text :
         {"x:counter", "w:", "w:counter-nowhere", "w:counter if value ==", "in:1 if 1 +"}) {
        std::string error;
        EXPECT_EQ(Core().AddWatchText(text, &error), 0) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    EXPECT_TRUE(Core().Breakpoints().empty());
    EXPECT_TRUE(Core().Watchpoints().empty());
    EXPECT_FALSE(Core().Active());
}

// A breakpoint in the upper half may be limited to the page seen there.
TEST_F(DebugCoreTest, PageLimitedBreakpointStopsOnlyInItsPage) {
    for (int page : {1, 2}) {
        std::copy_n(std::vector<uint8_t>{0x00, 0x18, 0xFD}.data(), 3,
                    board->Ram() + page * 0x8000);  // nop; jr $-1
    }
    Breakpoint b;
    b.addressText = "0x8001";
    b.page = 2;
    std::string error;
    ASSERT_NE(Core().AddBreakpoint(b, &error), 0) << error;
    board->Registers().PC = 0x8000;
    EXPECT_FALSE(RunUntilStop(kFrame));  // page 1 is seen there
    board->WritePort(0x00, 0x02);        // sys_mem_select: page 2
    EXPECT_TRUE(RunUntilStop(kFrame));
    EXPECT_EQ(Pc(), 0x8001);
    b.addressText = "0x100";  // a page needs the upper half
    b.page = 1;
    EXPECT_EQ(Core().AddBreakpoint(b, &error), 0);
}

// Each kind of access, the value and the instruction that made it; the stop
// comes after that instruction.
TEST_F(DebugCoreTest, WatchpointsReportTheAccessAfterTheInstruction) {
    struct Row {
        const char* text;
        AccessKind kind;
        const char* address;  // expression; null: not checked
        const char* byWhom;   // the accessing instruction's address
        int value;            // -1: not checked
    };
    const Row rows[] = {
        {"w:counter", AccessKind::Write, "counter", "main_loop+6", 1},
        {"r:value", AccessKind::Read, "value", "inner", 0},
        {"rw:copy+2-copy+3", AccessKind::Write, "copy+2", "main_loop+19", 3},  // LDIR, third byte
        {"w:0xEFFE-0xEFFF", AccessKind::Write, "0xEFFE", "main_loop", -1},     // CALL's push (low byte first)
        {"out:0x30 if value == 3", AccessKind::Out, "0x0330", "main_loop+8", 3},  // A on the high lines
        {"in:P_IRQ", AccessKind::In, nullptr, "irq+2", -1},
        {"w:value if value == 7", AccessKind::Write, "value", "inner+4", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        board = &MakeBoard();
        const int id = Watch(row.text);
        ASSERT_TRUE(RunUntilStop());
        const StopInfo& stop = Core().LastStop();
        EXPECT_EQ(stop.reason, StopInfo::Reason::Watchpoint);
        EXPECT_EQ(stop.id, id);
        EXPECT_EQ(stop.access.kind, row.kind);
        std::string error;
        if (row.address != nullptr) {
            EXPECT_EQ(stop.access.address, Core().EvaluateAddress(row.address, &error).value_or(0)) << error;
        }
        EXPECT_EQ(stop.access.pc, Core().EvaluateAddress(row.byWhom, &error).value_or(0)) << error;
        if (row.value >= 0) {
            EXPECT_EQ(stop.access.value, row.value);
        }
    }
}

// Opcode and operand fetches are execution, never data reads; the debugger's
// own look at memory is no access either.
TEST_F(DebugCoreTest, FetchesAndTheDebuggersReadsNeverTriggerReadWatchpoints) {
    Watch("r:main-source-1");  // the whole program's code
    EXPECT_FALSE(RunUntilStop(2 * kFrame));
    for (uint16_t a = 0; a < 0x100; ++a) board->ReadMemory(a);
    EXPECT_FALSE(RunUntilStop(kFrame));
    board->Debugger().RemoveAll();
    Watch("r:source-source+3");  // LDIR reads these as data
    EXPECT_TRUE(RunUntilStop());
}

// The LineCop writes the palette and registers on its own: no processor
// watchpoint sees it.
TEST_F(DebugCoreTest, LineCopWritesAreNotProcessorAccesses) {
    WriteFile("idle.bin", {0xF3, 0x18, 0xFE});  // di; jr $
    WriteConfig("bootrom idle.bin\n");
    board = &MakeBoard();
    // At every line: pointer to palette byte 0x10, write 0x55 and wait a line.
    const uint8_t program[] = {0x10, 0x80, 0x55, 0x20, 0x66, 0x10};
    std::copy(std::begin(program), std::end(program), board->Ram() + 0x70000);
    board->WriteMemory(0x020D, 0x01);  // the LineCop runs from 0x70000
    Watch("w:0x0000-0x07FF");
    EXPECT_FALSE(RunUntilStop(2 * kFrame));
    EXPECT_NE(board->GetVideo().Palette(0, 0x10) | board->GetVideo().Palette(1, 0x10), 0);  // it did write
}

TEST_F(DebugCoreTest, StepOverRunsCallsAndBlockInstructionsAndIsStepIntoOtherwise) {
    Break("main_loop");
    ASSERT_TRUE(RunUntilStop());
    const uint8_t value = Ram(Symbol("value"));
    ASSERT_TRUE(Core().StepOver());  // call outer
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Core().LastStop().reason, StopInfo::Reason::Step);
    EXPECT_EQ(Pc(), Symbol("main_loop") + 3);
    EXPECT_EQ(Ram(Symbol("value")), value + 1);
    EXPECT_TRUE(Core().CallStack().empty());
    EXPECT_FALSE(Core().StepOver());  // ld hl,counter: not a call

    Break("main_loop+19");  // ldir
    ASSERT_TRUE(Continue());
    ASSERT_EQ(Pc(), Symbol("main_loop") + 19);
    Core().RemoveAll();  // a breakpoint on LDIR itself stops at each of its rounds
    ASSERT_TRUE(Core().StepOver());
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Pc(), Symbol("main_loop") + 21);
    EXPECT_EQ(board->Registers().BC & 0xFFFF, 0u);
}

// Stepping by lines stops at the next line's start: over calls, or into
// them, but never inside an interrupt's handler.
TEST_F(DebugCoreTest, StepLinesStopsAtTheNextLineOverOrIntoCalls) {
    std::array<uint64_t, 1024> starts{};
    auto mark = [&starts](uint16_t a) { starts[a >> 6] |= uint64_t{1} << (a & 63); };
    for (uint16_t a : {Symbol("main_loop"), static_cast<uint16_t>(Symbol("main_loop") + 3), Symbol("inner"),
                       Symbol("irq")})
        mark(a);
    Break("main_loop");
    ASSERT_TRUE(RunUntilStop());
    Core().RemoveAll();

    Core().StepLines(starts.data(), false);  // over the call to outer and inner
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Core().LastStop().reason, StopInfo::Reason::Step);
    EXPECT_EQ(Pc(), Symbol("main_loop") + 3);

    Core().StepLines(starts.data(), false);  // round the loop: main_loop is the next line
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Pc(), Symbol("main_loop"));
    Core().StepLines(starts.data(), true);  // into outer (no line) and on into inner
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Pc(), Symbol("inner"));
    EXPECT_EQ(Core().CallStack().size(), 2u);

    // Only the handler has lines left: many interrupts come, none stops.
    starts.fill(0);
    mark(Symbol("irq"));
    const uint16_t ticks = static_cast<uint16_t>(Ram(0xC000) | Ram(0xC001) << 8);
    Core().StepLines(starts.data(), true);
    EXPECT_FALSE(RunUntilStop(3 * kFrame));
    EXPECT_GT(static_cast<uint16_t>(Ram(0xC000) | Ram(0xC001) << 8), ticks + 10);
    Core().ClearTemporaryStop();
}

// Step Out returns to the caller, level by level, also from an interrupt
// handler; Run To stops at its address.
TEST_F(DebugCoreTest, StepOutFromNestedCallsAndFromAnInterruptHandler) {
    Break("inner");
    ASSERT_TRUE(RunUntilStop());
    ASSERT_EQ(Core().CallStack().size(), 2u);
    EXPECT_EQ(Core().CallStack()[0].callee, Symbol("outer"));
    EXPECT_EQ(Core().CallStack()[0].returnAddress, Symbol("main_loop") + 3);
    EXPECT_EQ(Core().CallStack()[1].callee, Symbol("inner"));
    EXPECT_EQ(Core().CallStack()[1].returnAddress, Symbol("outer") + 3);
    Core().RemoveAll();
    Core().StepOut();
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Core().LastStop().reason, StopInfo::Reason::StepOut);
    EXPECT_EQ(Pc(), Symbol("outer") + 3);
    EXPECT_EQ(Core().CallStack().size(), 1u);
    Core().StepOut();
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Pc(), Symbol("main_loop") + 3);
    EXPECT_TRUE(Core().CallStack().empty());

    Core().RunTo(Symbol("inner"));
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Core().LastStop().reason, StopInfo::Reason::RunTo);
    EXPECT_EQ(Pc(), Symbol("inner"));
    EXPECT_FALSE(Core().HasTemporaryStop());

    // A breakpoint at the handler's first instruction, then out of it.
    Break("irq");
    ASSERT_TRUE(Continue());
    ASSERT_EQ(Pc(), Symbol("irq"));
    ASSERT_FALSE(Core().CallStack().empty());
    const CallFrame frame = Core().CallStack().back();
    EXPECT_TRUE(frame.interrupt);
    EXPECT_EQ(frame.callee, Symbol("irq"));
    Core().RemoveAll();
    Core().StepOut();
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Pc(), frame.returnAddress);
    EXPECT_EQ(board->Registers().SP & 0xFFFF, frame.sp + 2u);
}

// A stack at the top of memory grows down from SP 0: its frames still end
// when SP rises past them.
TEST_F(DebugCoreTest, CallStackAndStepOutWithTheStackAtTheTopOfMemory) {
    // ld sp,0; call 8; jr $; 8: nop; ret
    WriteFile("top.bin", {0x31, 0x00, 0x00, 0xCD, 0x08, 0x00, 0x18, 0xFE, 0x00, 0xC9});
    WriteConfig("bootrom top.bin\n");
    board = &MakeBoard();
    Break("8");
    ASSERT_TRUE(RunUntilStop(kFrame));
    ASSERT_EQ(Core().CallStack().size(), 1u);
    EXPECT_EQ(Core().CallStack()[0].sp, 0xFFFE);
    Core().RemoveAll();
    Core().StepOut();
    ASSERT_TRUE(RunUntilStop(kFrame));
    EXPECT_EQ(Pc(), 6);
    EXPECT_TRUE(Core().CallStack().empty());
}

// Step Into onto a call: the new frame is on the call stack at once.
TEST_F(DebugCoreTest, StepIntoACallShowsItsFrameAtOnce) {
    Break("outer");
    ASSERT_TRUE(RunUntilStop());
    ASSERT_EQ(Core().CallStack().size(), 1u);
    board->Step();  // call inner
    EXPECT_EQ(Pc(), Symbol("inner"));
    ASSERT_EQ(Core().CallStack().size(), 2u);
    EXPECT_EQ(Core().CallStack()[1].callee, Symbol("inner"));
    Core().RemoveAll();
    Core().StepOut();
    ASSERT_TRUE(RunUntilStop());
    EXPECT_EQ(Pc(), Symbol("outer") + 3);
}

TEST_F(DebugCoreTest, TraceHoldsTheLastInstructionsWithTheirRegisters) {
    Break("inner");
    ASSERT_TRUE(RunUntilStop());
    // The last instruction run is outer's call; inner's first is not run yet.
    const std::vector<TraceEntry> last = Core().Trace(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].pc, Symbol("outer"));
    EXPECT_EQ(Core().TraceLine(last[0]), "008D  call   $0092");
    EXPECT_EQ(last[0].sp, 0xEFFE);    // main_loop's call has pushed
    EXPECT_FALSE(last[0].registers);  // nothing attached shows them
    Core().SetAttached(true);
    Core().Resume();
    ASSERT_TRUE(RunUntilStop());
    const TraceEntry attached = Core().Trace(1).at(0);
    EXPECT_TRUE(attached.registers);
    EXPECT_EQ(attached.pc, Symbol("outer"));
    EXPECT_EQ(attached.hl, Symbol("source") + 4);  // left by the LDIR before
    EXPECT_EQ(Core().Trace(100000).size(), Core().TraceLength());
    std::ostringstream text;
    Core().ExportTrace(text);
    EXPECT_NE(text.str().find("008D  call   $0092"), std::string::npos);
}

// The same program for the same T-states gives the same machine, whether
// or not it was stopped and resumed on the way.
TEST_F(DebugCoreTest, StoppingAndResumingLeavesTheTimingExactlyAsItWas) {
    struct Outcome {
        uint16_t ticks, rasters;
        uint8_t counter;
        int line;
        uint64_t tstates;
        Z80Registers regs;
    };
    auto run = [this](bool stopHalfway, bool debugging) {
        board = &MakeBoard();
        if (debugging) Core().SetAttached(true);
        if (stopHalfway) Break("inner", "", 700);
        const uint64_t end = board->TotalTStates() + 12 * kFrame + 777;
        int stops = 0;
        while (board->TotalTStates() < end) {
            board->CycleBudget =
                static_cast<int32_t>(std::min<uint64_t>(300000, end - board->TotalTStates()));
            board->BudgetPeriod = 18750;
            if (!board->Execute()) {
                ++stops;
                Core().RemoveAll();
                Core().Resume();
            }
        }
        EXPECT_EQ(stops, stopHalfway ? 1 : 0);
        Outcome o{};
        o.ticks = static_cast<uint16_t>(Ram(0xC000) | Ram(0xC001) << 8);
        o.rasters = static_cast<uint16_t>(Ram(0xC002) | Ram(0xC003) << 8);
        o.counter = Ram(0xC004);
        o.line = board->GetVideo().CurrentLine();
        o.regs = board->Registers();
        o.tstates = board->TotalTStates();
        return o;
    };
    const Outcome plain = run(false, false);
    EXPECT_GT(plain.ticks, 10);
    EXPECT_GE(plain.rasters, 11);
    for (const bool debugging : {false, true}) {
        const Outcome stopped = run(true, debugging);
        EXPECT_EQ(stopped.ticks, plain.ticks);
        EXPECT_EQ(stopped.rasters, plain.rasters);
        EXPECT_EQ(stopped.counter, plain.counter);
        EXPECT_EQ(stopped.line, plain.line);
        EXPECT_EQ(stopped.tstates, plain.tstates);
        EXPECT_EQ(stopped.regs.PC, plain.regs.PC);
        EXPECT_EQ(stopped.regs.AF, plain.regs.AF);
        EXPECT_EQ(stopped.regs.SP, plain.regs.SP);
    }
}

}  // namespace
