// DebugCore: the debugger of the board's processor, shared by every front
// end (the Qt debugger window, the headless runner, a remote protocol).
//
// It keeps any number of breakpoints (with conditions, hit counts, a page
// for the upper half and log messages), watchpoints on memory and ports,
// the symbol table, the call stack, a trace of the last instructions and
// the temporary stop of Step Over, Step Out and Run To. The machine calls
// its hooks: BeforeInstruction before every instruction while the core is
// Active, and the access hooks for the pages and ports that are watched.
//
// The core is not thread-safe: only whoever holds the processor uses it
// (the CPU thread while it runs, a debugger while it holds that thread).
// Nothing here costs the emulation anything while the core is not Active.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "debug/debug_info.h"
#include "debug/expression.h"
#include "debug/symbols.h"
#include "z80/z80cpu.h"

// What the core needs of the machine around the processor.
class DebugTarget {
public:
    virtual ~DebugTarget() = default;
    // The registers, which must stay at this place for the target's life.
    virtual const Z80Registers& DebugRegisters() const = 0;
    // A byte as the processor would read it now, with no effect on any device.
    virtual uint8_t PeekMemory(uint16_t address) const = 0;
    // The four bytes from pc as the processor would fetch them.
    virtual void PeekInstruction(uint16_t pc, uint8_t* bytes) const = 0;
    // For speed, where the 512-byte pages of plain memory lie for
    // instruction fetches: entry + address is the byte, 0 for a page that
    // needs PeekInstruction (128 entries; null: always PeekInstruction).
    virtual const uintptr_t* FetchPages() const { return nullptr; }
    // The RAM page that the upper half (0x8000-0xFFFF) shows now.
    virtual int UpperPage() const = 0;
    // The set of watched pages or ports changed: the machine re-reads them.
    virtual void WatchesChanged() = 0;
    // A log point's line.
    virtual void DebugLog(const std::string& line) = 0;
};

enum class AccessKind : uint8_t { Read = 1, Write = 2, In = 4, Out = 8 };

struct Breakpoint {
    int id = 0;
    std::string addressText;  // as given
    uint16_t address = 0;
    int page = -1;  // upper half only: the page it is limited to, -1 any
    bool enabled = true;
    std::string condition;   // empty: always
    uint32_t hitCount = 0;   // stop from the Nth hit on (0 and 1: every hit)
    std::string logMessage;  // not empty: a log point, which never stops
    uint32_t hits = 0;       // hits counted so far (the condition held)
};

struct Watchpoint {
    int id = 0;
    unsigned kinds = 0;  // AccessKind bits: Read/Write for memory, In/Out for ports
    uint16_t first = 0, last = 0;
    bool enabled = true;
    std::string condition;  // may use `value` and `address`
    uint32_t hits = 0;
};

struct WatchHit {
    AccessKind kind = AccessKind::Read;
    uint16_t address = 0;
    uint8_t value = 0;
    uint16_t pc = 0;  // the instruction that made the access
    int id = 0;
};

struct StopInfo {
    enum class Reason { None, Breakpoint, Watchpoint, Step, StepOut, RunTo };
    Reason reason = Reason::None;
    uint16_t pc = 0;
    int id = 0;       // breakpoint or watchpoint
    WatchHit access;  // for a watchpoint
};

struct CallFrame {
    uint16_t returnAddress = 0;  // where the caller goes on
    uint16_t callee = 0;         // the routine's entry
    uint16_t sp = 0;             // SP just after the entry: the return address lies here
    bool interrupt = false;
};

// One executed instruction, with the registers before it (the 16-bit ones
// in the order of Z80Registers, so that taking them is a straight copy).
struct TraceEntry {
    uint16_t af, bc, de, hl, ix, iy, pc, sp, af_, bc_, de_, hl_;
    uint8_t i, r;
    std::array<uint8_t, 4> bytes;
    // False when only the PC, SP and bytes were kept (nothing attached that
    // shows registers: see DebugCore::SetAttached).
    bool registers;
};

class DebugCore {
public:
    static constexpr std::size_t kTraceSize = 65536;

    // A breakpoint's or watchpoint's parsed condition and log message.
    struct Compiled;

    explicit DebugCore(DebugTarget& target);
    ~DebugCore();
    DebugCore(const DebugCore&) = delete;
    DebugCore& operator=(const DebugCore&) = delete;

    // ---- Breakpoints and watchpoints -----------------------------------------
    // Each returns the new id, or 0 with error set (a bad address,
    // condition or log message, naming where it went wrong).
    int AddBreakpoint(Breakpoint breakpoint, std::string* error);
    // Replaces the settings of an existing breakpoint (its hits restart).
    bool UpdateBreakpoint(const Breakpoint& breakpoint, std::string* error);
    int AddWatchpoint(Watchpoint watchpoint, std::string* error);
    bool UpdateWatchpoint(const Watchpoint& watchpoint, std::string* error);
    bool Remove(int id);
    void RemoveAll();
    const std::vector<Breakpoint>& Breakpoints() const { return breakpoints_; }
    const std::vector<Watchpoint>& Watchpoints() const { return watchpoints_; }
    // A breakpoint "ADDRESS" or "ADDRESS if CONDITION", as the command line
    // and the list's entry field take it.
    static bool SplitBreakpoint(std::string_view text, std::string* address, std::string* condition);
    // A watchpoint "KIND:ADDRESS[-LAST][ if CONDITION]", KIND r w rw in out io.
    int AddWatchText(std::string_view text, std::string* error);

    // ---- Symbols and expressions ------------------------------------------------
    SymbolTable& Symbols() { return symbols_; }
    const SymbolTable& Symbols() const { return symbols_; }
    // The program's source-level debug information (from its .cdb file):
    // empty without one. LoadSymbolFile fills both.
    DebugInfo& Info() { return info_; }
    const DebugInfo& Info() const { return info_; }
    // Loads a symbol file; a .cdb also gives the debug information (the
    // first one loaded since ClearSymbols; a later one only its symbols).
    // Messages for whatever could not be read.
    void LoadSymbolFile(const std::filesystem::path& file, std::vector<std::string>* messages);
    void ClearSymbols();
    // Where the debug information's sources are looked for when the list
    // that kuvo-cc writes beside the .cdb does not give them; the loaded
    // information takes it at once.
    void SetSourceRoot(const std::filesystem::path& root);
    // Parses an expression against the registers and symbols.
    std::optional<Expression> Parse(std::string_view text, std::string* error,
                                    bool accessNames = false) const;
    // Evaluates an address expression now (16 bits), or nothing with error.
    std::optional<uint16_t> EvaluateAddress(std::string_view text, std::string* error) const;
    int64_t Evaluate(const Expression& expression, uint32_t value = 0, uint32_t address = 0) const;
    // "name" / "name+0x12" for an address, or empty.
    std::string Describe(uint16_t address) const { return symbols_.Describe(address); }

    // ---- Running and stepping ----------------------------------------------------
    // The next instruction runs without a stop before it (the one the
    // processor stands at); called at every resumption by the front ends.
    void Resume();
    // Temporary stops: at the instruction after the one at PC when that is
    // a call, a restart or a repeating block instruction (false: it is not,
    // and the caller steps into it instead); when the current routine has
    // returned; at an address. Each ends when reached or by Resume / Stop.
    bool StepOver();
    void StepOut();
    void RunTo(uint16_t address);
    // Stepping by source lines: a stop before the next instruction that
    // begins a line (its bit set in lineStarts, one bit an address, bit a & 63
    // of word a / 64; the caller keeps the table alive until the stop). With
    // into false, not inside routines the current one calls (nor interrupts):
    // only where the stack is no deeper than now.
    void StepLines(const uint64_t* lineStarts, bool into);
    void ClearTemporaryStop();
    bool HasTemporaryStop() const { return temporary_ != Temporary::None; }
    // Debugging on: the call stack and the trace are kept while no
    // breakpoint is set too (a debugger window is open, say), and the trace
    // keeps every instruction's registers. Unattached, breakpoints and
    // watchpoints keep only each instruction's PC and bytes, which costs
    // the running program much less.
    void SetAttached(bool on);
    // Whether the machine must call BeforeInstruction.
    bool Active() const { return active_; }
    const StopInfo& LastStop() const { return lastStop_; }

    // ---- Hooks, called by the machine ------------------------------------------------
    // Before each instruction; true: stop before it (LastStop says why).
    bool BeforeInstruction();
    // An interrupt is about to be entered (the registers are those after
    // the interrupted instruction).
    void InterruptEntry();
    // A watched memory page or port was accessed by the processor.
    void MemoryAccess(AccessKind kind, uint16_t address, uint8_t value);
    void PortAccess(AccessKind kind, uint16_t port, uint8_t value);
    // Which 512-byte pages hold a read or write watchpoint (bit 0 read,
    // bit 1 write), and whether any port is watched.
    uint8_t WatchedPage(unsigned page) const { return watchedPages_[page]; }
    bool PortsWatched() const { return portsWatched_; }
    // At the end of a run or a step: the call stack takes in the last
    // instruction (and an interrupt entry after it) now, not before the next.
    void Settle() { UpdateCallStack(regs_); }
    // A cold reset: the call stack and temporary stop go, hits restart.
    void MachineReset();

    // ---- Going back (the board's history) -------------------------------------------------
    // A replay of recorded time asks what would have stopped the program,
    // with nothing counted, logged or stopped. The breakpoints that a run
    // would hit before the instruction at pc now (enabled, of the page shown,
    // their condition true), log points left out:
    void BreakpointsHolding(uint16_t pc, std::vector<int>* ids) const;
    // The watchpoints that an access would hit now.
    void WatchpointsHolding(AccessKind kind, uint16_t address, uint8_t value, std::vector<int>* ids) const;
    // A breakpoint's or watchpoint's hits as they were at an earlier moment.
    void SetHits(int id, uint32_t hits);
    // A replay's instruction boundary: the call stack follows the program as
    // before an instruction; the trace is left alone.
    void FollowReplay();
    // The machine is back at an earlier moment, with the call stack it had
    // then, stopped for the reason given; going on runs the instruction at
    // PC first.
    void WentBack(std::vector<CallFrame> callStack, const StopInfo& stop);

    // ---- Call stack and trace -----------------------------------------------------------
    // Innermost last.
    const std::vector<CallFrame>& CallStack() const { return callStack_; }
    // The last count entries of the trace, oldest first.
    std::vector<TraceEntry> Trace(std::size_t count) const;
    std::size_t TraceLength() const { return traceCount_ < kTraceSize ? traceCount_ : kTraceSize; }
    void ClearTrace() { traceCount_ = 0; }
    // One line of trace text: "8123  ld     a,(hl)" with the listing's text.
    std::string TraceLine(const TraceEntry& entry) const;
    // Every entry, oldest first, one line each.
    void ExportTrace(std::ostream& out) const;
    // Called for each traced instruction (the headless runner's --trace);
    // empty: none. Turns the core Active.
    void SetTraceSink(std::function<void(const TraceEntry&)> sink);

private:
    enum class Temporary { None, Address, Return, Over, Lines };

    void Rebuild();                              // the look-up tables and Active, after any change
    [[gnu::noinline]] bool Attend(uint16_t pc);  // something is pending or a breakpoint is at pc
    bool CheckBreakpoints(uint16_t pc);
    void Stop(StopInfo::Reason reason, int id = 0);
    // Only an interrupt entry or a move of SP can change the call stack.
    void UpdateCallStack(const Z80Registers& r) {
        if (interruptEntered_ || (havePrevious_ && static_cast<uint16_t>(r.SP) != previousSp_))
            FollowStack(r);
        havePrevious_ = false;
    }
    [[gnu::noinline]] void FollowStack(const Z80Registers& r);
    void Record(const Z80Registers& r);
    [[gnu::noinline]] static void RecordRegisters(const Z80Registers& r, TraceEntry& e);
    void Log(const Compiled& compiled);  // a log point's line
    std::size_t InterruptFrames() const;
    void LoadInfo(std::vector<std::string>* messages);  // info_ from infoFile_

    DebugTarget& target_;
    const Z80Registers& regs_;  // the target's, which stay where they are
    SymbolTable symbols_;
    DebugInfo info_;
    std::filesystem::path infoFile_;  // the .cdb that info_ came from
    std::filesystem::path sourceRoot_;
    std::vector<Breakpoint> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    std::vector<std::unique_ptr<Compiled>> compiledBreakpoints_;  // by index of breakpoints_
    std::vector<std::unique_ptr<Compiled>> compiledWatchpoints_;
    int nextId_ = 1;

    std::array<uint64_t, 0x10000 / 64> breakAt_{};  // bit set: an enabled breakpoint there
    std::array<uint8_t, 128> watchedPages_{};
    bool portsWatched_ = false;
    bool attached_ = false;
    bool fullTrace_ = false;  // the trace keeps registers: attached, or a sink
    bool active_ = false;

    Temporary temporary_ = Temporary::None;
    uint16_t temporaryAddress_ = 0;
    uint16_t temporarySp_ = 0;
    const uint64_t* lineStarts_ = nullptr;  // Lines
    bool linesInto_ = false;
    std::size_t linesInterrupts_ = 0;  // interrupt frames on the call stack when it began
    bool skipOnce_ = false;            // no stop before the next instruction
    bool watchHit_ = false;
    WatchHit pendingHit_;
    StopInfo lastStop_;

    // The instruction before the current one, for the call stack.
    bool havePrevious_ = false;
    uint16_t previousPc_ = 0;
    uint16_t previousSp_ = 0;
    std::array<uint8_t, 4> previousBytes_{};
    bool interruptEntered_ = false;
    uint16_t interruptReturn_ = 0;
    std::vector<CallFrame> callStack_;

    std::unique_ptr<TraceEntry[]> trace_;
    std::size_t traceCount_ = 0;  // entries ever written; the ring index is this modulo the size
    std::function<void(const TraceEntry&)> traceSink_;
    const uintptr_t* fetchPages_ = nullptr;
};
