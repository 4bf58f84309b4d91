/*
 * Keeps a Z80 target's breakpoints, watchpoints, temporary stops for stepping, a followed call
 * stack and a ring of executed instructions. Adding or updating a breakpoint or watchpoint checks
 * and parses its texts into a Compiled entry. That entry is held at the same index in a vector
 * beside the item, and Rebuild then derives the fast lookup tables and flags and tells the target.
 * The target calls BeforeInstruction before each instruction and MemoryAccess or PortAccess on
 * each access. An access hit is only noted there and turns into a stop at the next
 * BeforeInstruction. The stepping calls set a temporary stop plus skipOnce_, so that the
 * instruction at PC always runs once before any stop is checked again.
 */
#include "debug/debug_core.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "z80/disassembler.h"

namespace {

// Shifting an address by this gives its page index in watchedPages_ and fetchPages_; for example
// 0xC000 >> 9 is 0x60.
constexpr unsigned kPageShift = 9;  // the processor's direct pages of 512 bytes
// A watchpoint may hold kinds from this mask or from kPortKinds, never both; UpdateWatchpoint
// refuses a mix.
constexpr unsigned kMemoryKinds =
    static_cast<unsigned>(AccessKind::Read) | static_cast<unsigned>(AccessKind::Write);
constexpr unsigned kPortKinds =
    static_cast<unsigned>(AccessKind::In) | static_cast<unsigned>(AccessKind::Out);

// isspace gets the byte as unsigned char so that bytes above 0x7F are not passed as negative
// values; an all-space text ends empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Instruction lengths the call stack and Step Over need: CALL nn, CALL cc,nn
// and RST p.
int CallLength(uint8_t op) {
    // 0xCD is CALL nn; masking with 0xC7 and comparing with 0xC4 matches the eight conditional
    // calls 0xC4, 0xCC, and so on up to 0xFC, each three bytes.
    if (op == 0xCD || (op & 0xC7) == 0xC4) return 3;
    // The eight RST opcodes 0xC7, 0xCF, and so on up to 0xFF are one byte; 0xCD masks to 0xC5, so
    // it matches neither test.
    if ((op & 0xC7) == 0xC7) return 1;
    return 0;
}

// Whether stack address a lies above b: within 32 KB either way, so that a
// stack at the top of memory (SP 0 and below) compares as it grows.
bool StackAbove(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0; }

// LDIR LDDR CPIR CPDR INIR INDR OTIR OTDR.
bool IsBlockRepeat(const std::array<uint8_t, 4>& bytes) {
    // Masking the second byte with 0xF4 accepts 0xB0 to 0xB3 and 0xB8 to 0xBB and rejects 0xB4 to
    // 0xB7.
    return bytes[0] == 0xED && (bytes[1] & 0xF4) == 0xB0;
}

}  // namespace

// A breakpoint's or watchpoint's parsed parts.
struct DebugCore::Compiled {
    // Absent when the breakpoint has no condition; then every pass that meets the other tests
    // counts.
    std::optional<Expression> condition;
    struct Part {
        std::string text;                 // literal text, or
        std::optional<Expression> value;  // an expression
        // Set by a ":d" suffix inside the braces; otherwise Log prints the value in hex.
        bool decimal = false;
    };
    // Empty for a breakpoint without a log message and for every watchpoint.
    std::vector<Part> message;
};

// regs_ refers to the target's live registers, so evaluation always sees the current state;
// fetchPages_ may be null, and Record then reads through PeekInstruction.
DebugCore::DebugCore(DebugTarget& target)
    : target_(target),
      regs_(target.DebugRegisters()),
      trace_(std::make_unique<TraceEntry[]>(kTraceSize)),
      fetchPages_(target.FetchPages()) {}

// Defined here, where Compiled is complete, so that the vectors of unique_ptr<Compiled> can be
// destroyed.
DebugCore::~DebugCore() = default;

// ---- Expressions ------------------------------------------------------------------------

std::optional<Expression> DebugCore::Parse(std::string_view text, std::string* error,
                                           bool accessNames) const {
    // Names resolve through the loaded symbols only; an unknown name returns nullopt, and
    // Expression::Parse decides the error.
    const SymbolResolver resolver = [this](std::string_view name) -> std::optional<uint32_t> {
        if (const auto address = symbols_.Find(name)) return *address;
        return std::nullopt;
    };
    ExpressionOptions options;
    // Only UpdateWatchpoint passes true, and its conditions are later evaluated with the accessed
    // value and address.
    options.accessNames = accessNames;
    return Expression::Parse(text, resolver, error, options);
}

// value and address are filled only for watchpoint conditions (MemoryAccess, PortAccess,
// WatchpointsHolding); memory reads in the expression go through PeekMemory.
int64_t DebugCore::Evaluate(const Expression& expression, uint32_t value, uint32_t address) const {
    ExpressionContext context;
    context.registers = &regs_;
    context.peek = [this](uint16_t a) { return target_.PeekMemory(a); };
    context.value = value;
    context.address = address;
    return expression.Evaluate(context);
}

std::optional<uint16_t> DebugCore::EvaluateAddress(std::string_view text, std::string* error) const {
    const auto expression = Parse(text, error);
    if (!expression) return std::nullopt;
    const int64_t value = Evaluate(*expression);
    // Anything outside 16 bits is refused rather than wrapped; for example 0x10000 evaluates to
    // 65536 and fails here.
    if (value < 0 || value > 0xFFFF) {
        if (error) *error = "address out of range (0000-FFFF): " + std::string(text);
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// ---- Breakpoints and watchpoints ---------------------------------------------------------

namespace {

// A log message's literal text and {expression} parts; {{ and }} are braces.
bool CompileMessage(const DebugCore& core, std::string_view message,
                    std::vector<DebugCore::Compiled::Part>* parts, std::string* error);

}  // namespace

// For example "main if A == 3" gives the address "main" and the condition "A == 3". "IF" matches
// too, because | 0x20 lowercases both letters. False for an empty address, or for " if " followed
// by nothing.
bool DebugCore::SplitBreakpoint(std::string_view text, std::string* address, std::string* condition) {
    text = Trim(text);
    // " if " separates the address from the condition.
    std::size_t at = std::string_view::npos;
    // The first whitespace-i-f-whitespace run splits the text; because the text is trimmed first,
    // an "if" at the very start is never a separator.
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(text[i])) && (text[i + 1] | 0x20) == 'i' &&
            (text[i + 2] | 0x20) == 'f' && std::isspace(static_cast<unsigned char>(text[i + 3]))) {
            at = i;
            break;
        }
    }
    *address = std::string(Trim(text.substr(0, at)));
    *condition = at == std::string_view::npos ? std::string() : std::string(Trim(text.substr(at + 4)));
    return !address->empty() && (at == std::string_view::npos || !condition->empty());
}

namespace {

// A new breakpoint or watchpoint under the id given, checked and compiled by
// update; taken out again when update refuses it (0 then).
template <typename Item, typename Update>
int AddChecked(std::vector<Item>& items, std::vector<std::unique_ptr<DebugCore::Compiled>>& compiled,
               Item item, int id, Update update) {
    // The item is pushed before update runs, because UpdateBreakpoint and UpdateWatchpoint find it
    // by id in the vector; the null placeholder keeps compiled at the same index.
    item.id = id;
    items.push_back(item);
    compiled.push_back(nullptr);
    if (update(item)) return id;
    // Both vectors are popped together, so a refused item leaves them as they were.
    items.pop_back();
    compiled.pop_back();
    return 0;
}

// Takes the item with this id and its compiled parts out; false if none.
template <typename Item>
bool EraseId(std::vector<Item>& items, std::vector<std::unique_ptr<DebugCore::Compiled>>& compiled, int id) {
    const auto it =
        std::find_if(items.begin(), items.end(), [id](const Item& item) { return item.id == id; });
    if (it == items.end()) return false;
    // The index is taken from it before items.erase, which would invalidate the iterator.
    compiled.erase(compiled.begin() + (it - items.begin()));
    items.erase(it);
    return true;
}

}  // namespace

int DebugCore::AddBreakpoint(Breakpoint breakpoint, std::string* error) {
    // Breakpoints and watchpoints share nextId_, so one id never names both and Remove can try
    // both lists.
    const int id = AddChecked(breakpoints_, compiledBreakpoints_, std::move(breakpoint), nextId_,
                              [&](const Breakpoint& b) { return UpdateBreakpoint(b, error); });
    // A refused add does not advance nextId_, so the next add reuses that id.
    if (id != 0) ++nextId_;
    return id;
}

// The stored entry is replaced only after every check passes; on any failure the old breakpoint
// and its compiled parts stay as they were.
bool DebugCore::UpdateBreakpoint(const Breakpoint& given, std::string* error) {
    const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                 [&](const Breakpoint& b) { return b.id == given.id; });
    if (it == breakpoints_.end()) {
        if (error) *error = "no such breakpoint";
        return false;
    }
    Breakpoint breakpoint = given;
    auto compiled = std::make_unique<Compiled>();
    std::string why;
    // The address is evaluated again from addressText on each update, so it follows the symbols
    // loaded at that time.
    const auto address = EvaluateAddress(breakpoint.addressText, &why);
    if (!address) {
        if (error) *error = "address: " + why;
        return false;
    }
    breakpoint.address = *address;
    // A page is accepted only with an address of 0x8000 or above and a page of 0 to 15; for
    // example 0x4000 with page 2 is refused. A negative page means any page.
    if (breakpoint.page >= 0 && (breakpoint.address < 0x8000 || breakpoint.page > 15)) {
        if (error) *error = "a page applies to an address of the upper half (8000-FFFF), pages 0-15";
        return false;
    }
    if (!Trim(breakpoint.condition).empty()) {
        compiled->condition = Parse(breakpoint.condition, &why);
        if (!compiled->condition) {
            if (error) *error = "condition: " + why;
            return false;
        }
    }
    if (!breakpoint.logMessage.empty() &&
        !CompileMessage(*this, breakpoint.logMessage, &compiled->message, &why)) {
        if (error) *error = "log message: " + why;
        return false;
    }
    // Any update restarts the hit count, so a changed hitCount counts from zero.
    breakpoint.hits = 0;
    *it = breakpoint;
    compiledBreakpoints_[static_cast<std::size_t>(it - breakpoints_.begin())] = std::move(compiled);
    Rebuild();
    return true;
}

int DebugCore::AddWatchpoint(Watchpoint watchpoint, std::string* error) {
    const int id = AddChecked(watchpoints_, compiledWatchpoints_, std::move(watchpoint), nextId_,
                              [&](const Watchpoint& w) { return UpdateWatchpoint(w, error); });
    if (id != 0) ++nextId_;
    return id;
}

bool DebugCore::UpdateWatchpoint(const Watchpoint& given, std::string* error) {
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                                 [&](const Watchpoint& w) { return w.id == given.id; });
    if (it == watchpoints_.end()) {
        if (error) *error = "no such watchpoint";
        return false;
    }
    const unsigned kinds = given.kinds;
    // kinds must be nonzero, must stay within the low four bits, and must not mix memory and port
    // kinds.
    if (kinds == 0 || ((kinds & kMemoryKinds) != 0 && (kinds & kPortKinds) != 0) || kinds > 15) {
        if (error) *error = "a watchpoint watches memory (read, write) or ports (in, out)";
        return false;
    }
    // first and last are inclusive; equal values watch one address.
    if (given.last < given.first) {
        if (error) *error = "the range ends before it starts";
        return false;
    }
    auto compiled = std::make_unique<Compiled>();
    if (!Trim(given.condition).empty()) {
        std::string why;
        compiled->condition = Parse(given.condition, &why, true);
        if (!compiled->condition) {
            if (error) *error = "condition: " + why;
            return false;
        }
    }
    *it = given;
    // The hit count restarts on every update, as for breakpoints.
    it->hits = 0;
    compiledWatchpoints_[static_cast<std::size_t>(it - watchpoints_.begin())] = std::move(compiled);
    Rebuild();
    return true;
}

// For example "w:0xC000-0xC003" watches writes to four bytes, and "io:0x3E" watches port 0x3E both
// ways.
int DebugCore::AddWatchText(std::string_view text, std::string* error) {
    std::string range, condition;
    if (!SplitBreakpoint(text, &range, &condition)) {
        if (error) *error = "expected KIND:ADDRESS[-LAST][ if CONDITION]";
        return 0;
    }
    const std::size_t colon = range.find(':');
    if (colon == std::string::npos) {
        if (error) *error = "expected KIND:ADDRESS (KIND r, w, rw, in, out or io)";
        return 0;
    }
    std::string kind = range.substr(0, colon);
    // Kind letters are case-insensitive: "RW" works the same as "rw".
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
    Watchpoint watchpoint;
    if (kind == "r")
        watchpoint.kinds = static_cast<unsigned>(AccessKind::Read);
    else if (kind == "w")
        watchpoint.kinds = static_cast<unsigned>(AccessKind::Write);
    else if (kind == "rw")
        watchpoint.kinds = kMemoryKinds;
    else if (kind == "in")
        watchpoint.kinds = static_cast<unsigned>(AccessKind::In);
    else if (kind == "out")
        watchpoint.kinds = static_cast<unsigned>(AccessKind::Out);
    else if (kind == "io")
        watchpoint.kinds = kPortKinds;
    else {
        if (error) *error = "unknown kind '" + kind + "' (r, w, rw, in, out or io)";
        return 0;
    }
    // ADDRESS or ADDRESS-LAST: a '-' at the top level of the text splits it
    // when both sides are addresses; else the whole is one expression.
    const std::string addresses = range.substr(colon + 1);
    std::string why;
    std::optional<uint16_t> first, last;
    int depth = 0;
    // The text is scanned from its end, so the rightmost top-level '-' is tried first. If either
    // side fails to evaluate, the scan moves on leftward. A '-' at index 0 is never a split, so a
    // leading minus stays part of the expression.
    for (std::size_t i = addresses.size(); i-- > 0;) {
        const char c = addresses[i];
        // Scanning backwards, ')' opens a level and '(' closes it, so a '-' inside parentheses, as
        // in "(a-b)", is never a split.
        if (c == ')') ++depth;
        if (c == '(') --depth;
        if (c != '-' || depth != 0 || i == 0) continue;
        // Errors from a trial split are dropped; a failure only means that this '-' is not the
        // separator.
        std::string ignored;
        first = EvaluateAddress(addresses.substr(0, i), &ignored);
        last = EvaluateAddress(addresses.substr(i + 1), &ignored);
        // When both halves evaluate, the text is always taken as a range; UpdateWatchpoint then
        // refuses it if the second half is below the first.
        if (first && last) break;
        first.reset();
        last.reset();
    }
    if (!first) {
        // With no split, the whole text is one address, and its parse error is the one reported.
        first = EvaluateAddress(addresses, &why);
        if (!first) {
            if (error) *error = "address: " + why;
            return 0;
        }
        last = first;
    }
    watchpoint.first = *first;
    watchpoint.last = *last;
    watchpoint.condition = condition;
    return AddWatchpoint(watchpoint, error);
}

bool DebugCore::Remove(int id) {
    // Ids are unique across both lists, so at most one of the two erases succeeds.
    if (!EraseId(breakpoints_, compiledBreakpoints_, id) && !EraseId(watchpoints_, compiledWatchpoints_, id))
        return false;
    Rebuild();
    return true;
}

void DebugCore::RemoveAll() {
    breakpoints_.clear();
    compiledBreakpoints_.clear();
    watchpoints_.clear();
    compiledWatchpoints_.clear();
    Rebuild();
}

void DebugCore::Rebuild() {
    // One bit per address: word address >> 6 and bit address & 63; for example 0x8041 sets bit 1
    // of word 0x201. Disabled breakpoints set no bit.
    breakAt_.fill(0);
    for (const Breakpoint& b : breakpoints_)
        if (b.enabled) breakAt_[b.address >> 6] |= uint64_t{1} << (b.address & 63);
    watchedPages_.fill(0);
    portsWatched_ = false;
    bool watching = false;
    for (const Watchpoint& w : watchpoints_) {
        if (!w.enabled) continue;
        watching = true;
        // A port watchpoint only raises portsWatched_; the page table covers memory alone.
        if (w.kinds & kPortKinds) {
            portsWatched_ = true;
            continue;
        }
        const uint8_t bits =
            static_cast<uint8_t>(((w.kinds & static_cast<unsigned>(AccessKind::Read)) ? 1 : 0) |
                                 ((w.kinds & static_cast<unsigned>(AccessKind::Write)) ? 2 : 0));
        // Bit 1 marks reads and bit 2 writes for every page the range touches; for example 0xC1F0
        // to 0xC210 marks pages 0x60 and 0x61.
        for (unsigned page = w.first >> kPageShift; page <= (w.last >> kPageShift); ++page)
            watchedPages_[page] |= bits;
    }
    const bool breaking =
        std::any_of(breakpoints_.begin(), breakpoints_.end(), [](const Breakpoint& b) { return b.enabled; });
    // With a client attached or a trace sink set, every trace entry also records the registers.
    fullTrace_ = attached_ || static_cast<bool>(traceSink_);
    active_ = fullTrace_ || breaking || watching || temporary_ != Temporary::None;
    // When nothing needs the hooks, the per-instruction state is dropped, so that a stale previous
    // instruction, interrupt entry or watch hit cannot act once tracking starts again.
    if (!active_) {
        havePrevious_ = false;
        interruptEntered_ = false;
        watchHit_ = false;
    }
    target_.WatchesChanged();
}

void DebugCore::SetAttached(bool on) {
    // No change skips the Rebuild.
    if (attached_ == on) return;
    attached_ = on;
    Rebuild();
}

void DebugCore::SetTraceSink(std::function<void(const TraceEntry&)> sink) {
    traceSink_ = std::move(sink);
    Rebuild();
}

// ---- Running and stepping -----------------------------------------------------------------

void DebugCore::Resume() {
    // skipOnce_ lets the instruction at PC run without stopping again at a breakpoint there.
    ClearTemporaryStop();
    skipOnce_ = true;
}

void DebugCore::ClearSymbols() {
    symbols_.Clear();
    info_ = DebugInfo();
    infoFile_.clear();
}

void DebugCore::LoadSymbolFile(const std::filesystem::path& file, std::vector<std::string>* messages) {
    symbols_.LoadFile(file, messages);
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Every file adds symbols, but only the first ".cdb" (in any letter case) becomes the debug
    // information file until ClearSymbols empties infoFile_.
    if (extension != ".cdb" || !infoFile_.empty()) return;
    infoFile_ = file;
    LoadInfo(messages);
}

void DebugCore::LoadInfo(std::vector<std::string>* messages) {
    info_ = DebugInfo();
    info_.Load(infoFile_, sourceRoot_, messages);
    // Addresses are filled from the symbols, so the symbols of this same file must already be
    // loaded, as LoadSymbolFile does first.
    info_.FillAddresses([this](std::string_view name) { return symbols_.Find(name); });
}

void DebugCore::SetSourceRoot(const std::filesystem::path& root) {
    sourceRoot_ = root;
    if (infoFile_.empty()) return;
    std::vector<std::string> messages;  // the first load reported the file's faults
    LoadInfo(&messages);
}

void DebugCore::ClearTemporaryStop() {
    // Nothing to clear skips the Rebuild.
    if (temporary_ == Temporary::None) return;
    temporary_ = Temporary::None;
    Rebuild();
}

// Only CALL, conditional CALL, RST and the block repeats get a temporary stop after them; for any
// other instruction it returns false and changes nothing.
bool DebugCore::StepOver() {
    const Z80Registers& r = regs_;
    const auto pc = static_cast<uint16_t>(r.PC);
    std::array<uint8_t, 4> bytes{};
    target_.PeekInstruction(pc, bytes.data());
    int length = CallLength(bytes[0]);
    // A block repeat steps over all its repetitions; the stop lies past its two bytes.
    if (length == 0 && IsBlockRepeat(bytes)) length = 2;
    if (length == 0) return false;
    temporary_ = Temporary::Over;
    // For example a CALL at 0x1234 stops at 0x1237.
    temporaryAddress_ = static_cast<uint16_t>(pc + length);
    // Attend stops at the return address only when SP is not below this value, so a pass through
    // that address in a deeper recursive call does not end the step.
    temporarySp_ = static_cast<uint16_t>(r.SP);
    skipOnce_ = true;
    Rebuild();
    return true;
}

void DebugCore::StepOut() {
    // The routine's frame: the innermost one known, else the return address
    // is taken to lie at SP (nothing pushed since the call).
    const Z80Registers& r = regs_;
    temporary_ = Temporary::Return;
    // A frame's sp is the SP just after its return address was pushed; Attend stops once SP rises
    // above it, for example from 0xFFF0 to 0xFFF2 after the RET.
    temporarySp_ = callStack_.empty() ? static_cast<uint16_t>(r.SP) : callStack_.back().sp;
    skipOnce_ = true;
    Rebuild();
}

void DebugCore::RunTo(uint16_t address) {
    // Stops at the address whatever the stack depth.
    temporary_ = Temporary::Address;
    temporaryAddress_ = address;
    skipOnce_ = true;
    Rebuild();
}

std::size_t DebugCore::InterruptFrames() const {
    // Counts only the frames FollowStack pushed on interrupt entry.
    return static_cast<std::size_t>(
        std::count_if(callStack_.begin(), callStack_.end(), [](const CallFrame& f) { return f.interrupt; }));
}

void DebugCore::StepLines(const uint64_t* lineStarts, bool into) {
    temporary_ = Temporary::Lines;
    // Only the pointer is kept: the table, indexed like breakAt_ (pc >> 6, bit pc & 63), must stay
    // alive and unchanged until the step stops.
    lineStarts_ = lineStarts;
    linesInto_ = into;
    // The interrupt depth at the start of the step; Attend refuses any stop inside a handler
    // entered later.
    linesInterrupts_ = InterruptFrames();
    // Without into, line starts in deeper frames, that is with SP below this value, are passed
    // over.
    temporarySp_ = static_cast<uint16_t>(regs_.SP);
    skipOnce_ = true;
    Rebuild();
}

void DebugCore::Stop(StopInfo::Reason reason, int id) {
    lastStop_ = StopInfo{};
    lastStop_.reason = reason;
    lastStop_.pc = static_cast<uint16_t>(regs_.PC);
    lastStop_.id = id;
    if (temporary_ != Temporary::None) {
        temporary_ = Temporary::None;
        Rebuild();
    }
    skipOnce_ = true;  // going on runs the instruction stopped at
}

void DebugCore::MachineReset() {
    // Frames and pending state of the program before the reset would mean nothing after it.
    callStack_.clear();
    havePrevious_ = false;
    interruptEntered_ = false;
    watchHit_ = false;
    // Cleared, not set, so that a breakpoint at the reset address can stop the first instruction.
    skipOnce_ = false;
    lastStop_ = StopInfo{};
    if (temporary_ != Temporary::None) {
        temporary_ = Temporary::None;
        Rebuild();
    }
}

// ---- Hooks ---------------------------------------------------------------------------------

// The common case, no stop and nothing pending, is kept short: the rest is
// in functions of its own.
bool DebugCore::BeforeInstruction() {
    // True means stop before the instruction at PC runs.
    const Z80Registers& r = regs_;
    // The call stack is brought up to date with the effect of the previous instruction before any
    // stop is reported.
    UpdateCallStack(r);
    const auto pc = static_cast<uint16_t>(r.PC);
    const bool pending = watchHit_ || skipOnce_ || temporary_ != Temporary::None;
    // The bit-table test keeps Attend off the path unless a breakpoint bit is set or something is
    // pending.
    if (pending || ((breakAt_[pc >> 6] >> (pc & 63)) & 1)) [[unlikely]] {
        if (Attend(pc)) return true;
    }
    // Only an instruction that goes on is recorded, so a stopped instruction enters the trace
    // once, when it runs after the skip.
    Record(r);
    return false;
}

bool DebugCore::Attend(uint16_t pc) {
    // A watch hit comes first: the access was made by the previous instruction, so the stop
    // belongs before this one.
    if (watchHit_) {
        watchHit_ = false;
        Stop(StopInfo::Reason::Watchpoint, pendingHit_.id);
        lastStop_.access = pendingHit_;
        return true;
    }
    // The skip also suppresses the breakpoint and temporary tests for this one instruction.
    if (skipOnce_) {
        skipOnce_ = false;
        return false;
    }
    if (((breakAt_[pc >> 6] >> (pc & 63)) & 1) && CheckBreakpoints(pc)) return true;
    const auto sp = static_cast<uint16_t>(regs_.SP);
    switch (temporary_) {
        case Temporary::None: return false;
        case Temporary::Address:
            if (pc != temporaryAddress_) return false;
            Stop(StopInfo::Reason::RunTo);
            return true;
        case Temporary::Over:
            // StackAbove(temporarySp_, sp) means SP has gone deeper than at the start, so the
            // return address reached there is not the stepped call's.
            if (pc != temporaryAddress_ || StackAbove(temporarySp_, sp)) return false;
            Stop(StopInfo::Reason::Step);
            return true;
        case Temporary::Return:
            if (!StackAbove(sp, temporarySp_)) return false;
            Stop(StopInfo::Reason::StepOut);
            return true;
        case Temporary::Lines:
            // Only addresses that begin a source line can end a line step.
            if (!((lineStarts_[pc >> 6] >> (pc & 63)) & 1)) return false;
            if (!linesInto_ && StackAbove(temporarySp_, sp)) return false;
            // Never in the handler of an interrupt taken since the step began.
            if (InterruptFrames() > linesInterrupts_) return false;
            Stop(StopInfo::Reason::Step);
            return true;
    }
    return false;
}

bool DebugCore::CheckBreakpoints(uint16_t pc) {
    // Every breakpoint at this address is tried in order; the first that stops wins, and log
    // points along the way log and go on.
    for (std::size_t i = 0; i < breakpoints_.size(); ++i) {
        Breakpoint& b = breakpoints_[i];
        if (b.address != pc || !b.enabled) continue;
        // Only addresses of 0x8000 or above check the upper page.
        if (b.page >= 0 && pc >= 0x8000 && target_.UpperPage() != b.page) continue;
        const Compiled& compiled = *compiledBreakpoints_[i];
        // A false condition counts no hit.
        if (compiled.condition && Evaluate(*compiled.condition) == 0) continue;
        ++b.hits;
        // With hitCount 3, the first two qualifying passes only count; the third and every later
        // one act.
        if (b.hits < b.hitCount) continue;
        if (!b.logMessage.empty()) {
            Log(compiled);
            continue;
        }
        Stop(StopInfo::Reason::Breakpoint, b.id);
        return true;
    }
    return false;
}

void DebugCore::Log(const Compiled& compiled) {
    std::string line;
    for (const Compiled::Part& part : compiled.message) {
        if (!part.value) {
            line += part.text;
            continue;
        }
        const int64_t value = Evaluate(*part.value);
        char text[24];
        // Hex uses two digits for 0 to 0xFF and at least four otherwise; for example 0x3A prints
        // "0x3A" and 0x1234 prints "0x1234". A negative value prints as its 64-bit unsigned form.
        if (part.decimal)
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        else
            std::snprintf(text, sizeof text, value >= 0 && value < 0x100 ? "0x%02llX" : "0x%04llX",
                          static_cast<unsigned long long>(value));
        line += text;
    }
    target_.DebugLog(line);
}

void DebugCore::InterruptEntry() {
    const Z80Registers& r = regs_;
    UpdateCallStack(r);  // the interrupted instruction's own effect first
    // The next FollowStack pushes an interrupt frame instead of looking for a call.
    interruptEntered_ = true;
    // A HALT holds PC on itself; the entry goes on after it.
    interruptReturn_ = static_cast<uint16_t>(r.HALT ? r.PC + 1 : r.PC);
}

void DebugCore::MemoryAccess(AccessKind kind, uint16_t address, uint8_t value) {
    // Every matching watchpoint counts a hit, but only the first hit is kept until Attend reports
    // it. previousPc_ names the instruction that made the access, since Record set it before that
    // instruction ran.
    for (std::size_t i = 0; i < watchpoints_.size(); ++i) {
        Watchpoint& w = watchpoints_[i];
        if (!w.enabled || !(w.kinds & static_cast<unsigned>(kind)) || address < w.first || address > w.last)
            continue;
        const Compiled& compiled = *compiledWatchpoints_[i];
        if (compiled.condition && Evaluate(*compiled.condition, value, address) == 0) continue;
        ++w.hits;
        if (!watchHit_) {
            watchHit_ = true;
            pendingHit_ = WatchHit{kind, address, value, previousPc_, w.id};
        }
    }
}

void DebugCore::PortAccess(AccessKind kind, uint16_t port, uint8_t value) {
    // Ports are decoded by their low six bits; a watchpoint names the port
    // as the program writes it or by those bits.
    for (std::size_t i = 0; i < watchpoints_.size(); ++i) {
        Watchpoint& w = watchpoints_[i];
        if (!w.enabled || !(w.kinds & static_cast<unsigned>(kind))) continue;
        // A watchpoint matches the full 16-bit port or its low byte; for example an OUT (C) with
        // BC 0x123E gives port 0x123E, which a watchpoint on 0x3E matches.
        const uint16_t low = port & 0xFF;
        if ((low < w.first || low > w.last) && (port < w.first || port > w.last)) continue;
        const Compiled& compiled = *compiledWatchpoints_[i];
        if (compiled.condition && Evaluate(*compiled.condition, value, port) == 0) continue;
        ++w.hits;
        if (!watchHit_) {
            watchHit_ = true;
            pendingHit_ = WatchHit{kind, port, value, previousPc_, w.id};
        }
    }
}

// ---- Going back ---------------------------------------------------------------------------------

void DebugCore::BreakpointsHolding(uint16_t pc, std::vector<int>* ids) const {
    // The same tests as CheckBreakpoints, but read-only: no hits are counted, hitCount is not
    // applied, and log points are left out.
    if (!((breakAt_[pc >> 6] >> (pc & 63)) & 1)) return;
    for (std::size_t i = 0; i < breakpoints_.size(); ++i) {
        const Breakpoint& b = breakpoints_[i];
        if (b.address != pc || !b.enabled || !b.logMessage.empty()) continue;
        if (b.page >= 0 && pc >= 0x8000 && target_.UpperPage() != b.page) continue;
        const Compiled& compiled = *compiledBreakpoints_[i];
        if (compiled.condition && Evaluate(*compiled.condition) == 0) continue;
        ids->push_back(b.id);
    }
}

void DebugCore::WatchpointsHolding(AccessKind kind, uint16_t address, uint8_t value,
                                   std::vector<int>* ids) const {
    // Ports match by full port or low byte, as in PortAccess; memory matches the address alone.
    const bool port = (static_cast<unsigned>(kind) & kPortKinds) != 0;
    for (std::size_t i = 0; i < watchpoints_.size(); ++i) {
        const Watchpoint& w = watchpoints_[i];
        if (!w.enabled || !(w.kinds & static_cast<unsigned>(kind))) continue;
        if (port) {
            const uint16_t low = address & 0xFF;
            if ((low < w.first || low > w.last) && (address < w.first || address > w.last)) continue;
        } else if (address < w.first || address > w.last) {
            continue;
        }
        const Compiled& compiled = *compiledWatchpoints_[i];
        if (compiled.condition && Evaluate(*compiled.condition, value, address) == 0) continue;
        ids->push_back(w.id);
    }
}

void DebugCore::SetHits(int id, uint32_t hits) {
    // Ids are unique across both lists, so at most one item changes; an unknown id changes
    // nothing.
    for (Breakpoint& b : breakpoints_)
        if (b.id == id) b.hits = hits;
    for (Watchpoint& w : watchpoints_)
        if (w.id == id) w.hits = hits;
}

// During replay, keeps the call stack and the previous-instruction state that FollowStack needs,
// without adding to the trace.
void DebugCore::FollowReplay() {
    const Z80Registers& r = regs_;
    UpdateCallStack(r);
    havePrevious_ = true;
    previousPc_ = static_cast<uint16_t>(r.PC);
    previousSp_ = static_cast<uint16_t>(r.SP);
    target_.PeekInstruction(previousPc_, previousBytes_.data());
}

void DebugCore::WentBack(std::vector<CallFrame> callStack, const StopInfo& stop) {
    // The call stack is replaced by the one saved for this point instead of being followed.
    callStack_ = std::move(callStack);
    havePrevious_ = false;
    interruptEntered_ = false;
    watchHit_ = false;
    lastStop_ = stop;
    lastStop_.pc = static_cast<uint16_t>(regs_.PC);
    if (temporary_ != Temporary::None) {
        temporary_ = Temporary::None;
        Rebuild();
    }
    // Going on from the point reached first runs the instruction there.
    skipOnce_ = true;
}

// ---- Call stack and trace -----------------------------------------------------------------------

void DebugCore::FollowStack(const Z80Registers& r) {
    // Runs with the registers after the previous instruction and compares them with the SP, PC and
    // bytes Record saved before it.
    const auto sp = static_cast<uint16_t>(r.SP);
    if (interruptEntered_) {
        interruptEntered_ = false;
        // The frame returns to interruptReturn_, starts at the handler's PC and keeps the SP after
        // the entry's push.
        callStack_.push_back(CallFrame{interruptReturn_, static_cast<uint16_t>(r.PC), sp, true});
        return;
    }
    // A return, a POP before a jump, or any other rise of SP past a frame's
    // return address ends that frame.
    while (!callStack_.empty() && StackAbove(sp, callStack_.back().sp)) callStack_.pop_back();
    const int length = CallLength(previousBytes_[0]);
    // A call pushes exactly two bytes; for example a CALL at 0x1000 with SP 0xFF00 must leave SP
    // 0xFEFE holding 0x1003.
    if (length == 0 || sp != static_cast<uint16_t>(previousSp_ - 2)) return;
    const auto returnAddress = static_cast<uint16_t>(previousPc_ + length);
    const uint16_t pushed = static_cast<uint16_t>(target_.PeekMemory(sp) |
                                                  target_.PeekMemory(static_cast<uint16_t>(sp + 1)) << 8);
    if (pushed != returnAddress) return;  // a CALL cc not taken, or no call at all
    callStack_.push_back(CallFrame{returnAddress, static_cast<uint16_t>(r.PC), sp, false});
}

void DebugCore::Record(const Z80Registers& r) {
    // A ring: once traceCount_ passes kTraceSize, each entry overwrites the oldest.
    TraceEntry& e = trace_[traceCount_ % kTraceSize];
    ++traceCount_;
    e.pc = static_cast<uint16_t>(r.PC);
    e.sp = static_cast<uint16_t>(r.SP);
    e.registers = fullTrace_;
    if (fullTrace_) RecordRegisters(r, e);
    // An entry is added to the full PC, so the pointer reaches the byte at PC directly. Only reads
    // that stay within the 512-byte page, at offsets up to 508 (for example 0x81FC but not
    // 0x81FD), take this path.
    const uintptr_t page = fetchPages_ != nullptr ? fetchPages_[e.pc >> kPageShift] : 0;
    if (page != 0 && (e.pc & ((1u << kPageShift) - 1)) <= (1u << kPageShift) - 4)
        std::memcpy(e.bytes.data(), reinterpret_cast<const uint8_t*>(page + e.pc), 4);
    else
        target_.PeekInstruction(e.pc, e.bytes.data());
    // Saved for FollowStack, which checks the next instruction's SP against this one.
    havePrevious_ = true;
    previousPc_ = e.pc;
    previousSp_ = e.sp;
    previousBytes_ = e.bytes;
    // The sink only gets entries that include registers.
    if (fullTrace_ && traceSink_) traceSink_(e);
}

void DebugCore::RecordRegisters(const Z80Registers& r, TraceEntry& e) {
    e.af = static_cast<uint16_t>(r.AF);
    e.bc = static_cast<uint16_t>(r.BC);
    e.de = static_cast<uint16_t>(r.DE);
    e.hl = static_cast<uint16_t>(r.HL);
    e.ix = static_cast<uint16_t>(r.IX);
    e.iy = static_cast<uint16_t>(r.IY);
    e.pc = static_cast<uint16_t>(r.PC);
    e.sp = static_cast<uint16_t>(r.SP);
    e.af_ = static_cast<uint16_t>(r.AF_);
    e.bc_ = static_cast<uint16_t>(r.BC_);
    e.de_ = static_cast<uint16_t>(r.DE_);
    e.hl_ = static_cast<uint16_t>(r.HL_);
    e.i = static_cast<uint8_t>(r.I);
    // The low seven bits come from R and bit 7 from R7.
    e.r = static_cast<uint8_t>((r.R & 0x7F) | (r.R7 & 0x80));
}

std::vector<TraceEntry> DebugCore::Trace(std::size_t count) const {
    // count is capped so that the indices stay within what the ring still holds; the entries come
    // out oldest first.
    count = std::min(count, TraceLength());
    std::vector<TraceEntry> entries;
    entries.reserve(count);
    for (std::size_t i = traceCount_ - count; i < traceCount_; ++i) entries.push_back(trace_[i % kTraceSize]);
    return entries;
}

std::string DebugCore::TraceLine(const TraceEntry& entry) const {
    char text[kDisassemblyTextSize];
    Disassemble(entry.bytes.data(), text, entry.pc);
    char line[64];
    // Four hex digits of PC, two spaces, then the disassembly.
    std::snprintf(line, sizeof line, "%04X  %s", entry.pc, text);
    return line;
}

void DebugCore::ExportTrace(std::ostream& out) const {
    for (const TraceEntry& e : Trace(TraceLength())) {
        std::string line = TraceLine(e);
        if (!e.registers) {
            out << line << '\n';
            continue;
        }
        // Short lines are padded to 28 columns, so that the register columns line up.
        line.resize(std::max<std::size_t>(line.size(), 28), ' ');
        char registers[120];
        std::snprintf(registers, sizeof registers,
                      "AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X AF'=%04X BC'=%04X DE'=%04X "
                      "HL'=%04X I=%02X R=%02X",
                      e.af, e.bc, e.de, e.hl, e.ix, e.iy, e.sp, e.af_, e.bc_, e.de_, e.hl_, e.i, e.r);
        out << line << registers << '\n';
    }
}

namespace {

// For example "A={A} n={B:d}{{" gives "A=", A in hex, " n=", B in decimal, and a literal "{".
bool CompileMessage(const DebugCore& core, std::string_view message,
                    std::vector<DebugCore::Compiled::Part>* parts, std::string* error) {
    std::string literal;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // Doubled braces are tested first, so "{{" is a literal brace and never starts an
        // expression.
        if ((c == '{' || c == '}') && i + 1 < message.size() && message[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}') {
            if (error)
                *error = "column " + std::to_string(i + 1) + ": '}' without '{' (write }} for a brace)";
            return false;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        // The first '}' ends the expression, so an expression cannot contain a '}'.
        const std::size_t end = message.find('}', i + 1);
        if (end == std::string_view::npos) {
            if (error) *error = "column " + std::to_string(i + 1) + ": '{' without '}'";
            return false;
        }
        std::string_view inside = message.substr(i + 1, end - i - 1);
        bool decimal = false;
        // A trailing ":d" is removed before parsing and selects decimal output.
        if (inside.size() >= 2 && inside.substr(inside.size() - 2) == ":d") {
            decimal = true;
            inside.remove_suffix(2);
        }
        std::string why;
        auto expression = core.Parse(inside, &why);
        if (!expression) {
            if (error) *error = "{" + std::string(inside) + "}: " + why;
            return false;
        }
        // Pending literal text is flushed before the expression, so the parts keep the message's
        // order.
        if (!literal.empty()) parts->push_back({std::move(literal), std::nullopt, false});
        literal.clear();
        parts->push_back({std::string(), std::move(expression), decimal});
        // The loop's ++i then steps past the closing brace.
        i = end;
    }
    if (!literal.empty()) parts->push_back({std::move(literal), std::nullopt, false});
    return true;
}

}  // namespace
