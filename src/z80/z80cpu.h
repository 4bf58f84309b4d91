// z80cpu: the instruction-level Z80 of the board.
//
// The processor knows nothing of the machine around it. Every memory and port
// access, the interrupt decision and the debugging hooks go through eleven
// virtual bus operations that a derived class (the board) implements, except
// memory accesses to pages the derived class has mapped as plain memory in
// the direct page table, which the processor reads and writes itself. Every
// opcode of every page is dispatched through a table of member-operation
// pointers and a table of T-state costs; the run loop counts T-states down
// from CycleBudget and calls the periodic check after every instruction.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Inlined wherever it is called, whatever the compiler's size limits say:
// for the few small operations on the instruction hot path.
#if defined(__GNUC__)
#define KUVO_HOT [[gnu::always_inline]] inline
#else
#define KUVO_HOT inline
#endif

static_assert(std::endian::native == std::endian::little,
              "register halves are addressed as bytes of little-endian cells");

// The register file. Nineteen 32-bit cells in a fixed order: the debugger
// copies the block whole and the trap hook receives a pointer to it.
struct Z80Registers {
    uint32_t AF;  // F in bits 7-0, A in bits 15-8
    uint32_t BC;
    uint32_t DE;
    uint32_t HL;
    uint32_t IX;
    uint32_t IY;
    uint32_t PC;
    uint32_t SP;
    uint32_t AF_;  // alternate set
    uint32_t BC_;
    uint32_t DE_;
    uint32_t HL_;
    uint32_t IFF1;  // 0 or 1
    uint32_t IFF2;  // 0 or 1
    uint32_t HALT;  // 1 while halted
    uint32_t IM;    // 0, 1 or 2
    uint32_t I;
    uint32_t R;   // free-running count of opcode fetches; bits 6-0 are the chip's R
    uint32_t R7;  // last value written by LD R,A; only bit 7 is used
};
static_assert(sizeof(Z80Registers) == 19 * sizeof(uint32_t));

// Flag bits of F.
namespace z80flag {
constexpr uint8_t S = 0x80;
constexpr uint8_t Z = 0x40;
constexpr uint8_t B5 = 0x20;
constexpr uint8_t H = 0x10;
constexpr uint8_t B3 = 0x08;
constexpr uint8_t PV = 0x04;
constexpr uint8_t N = 0x02;
constexpr uint8_t C = 0x01;
}  // namespace z80flag

class z80cpu {
public:
    // An opcode table entry: one operation of this class, called through a
    // plain function so that dispatch is a single indirect call.
    using Handler = void (*)(z80cpu&);
    using HandlerTable = std::array<Handler, 256>;
    using CycleTable = std::array<int32_t, 256>;

    // Values of the interrupt vector operation that are not a bus value.
    static constexpr int32_t kNoInterrupt = -1;
    static constexpr int32_t kNmi = -2;

    z80cpu();
    z80cpu(const z80cpu&) = delete;
    z80cpu& operator=(const z80cpu&) = delete;

    // ---- Bus interface, in slot order -------------------------------------
    virtual uint8_t ReadPort(uint16_t port) = 0;                   // 0
    virtual void WritePort(uint16_t port, uint8_t value) = 0;      // 1
    virtual uint8_t ReadMemoryAlt(uint16_t address) = 0;           // 2: never called by the processor
    virtual void WriteMemoryAlt(uint16_t address, uint8_t v) = 0;  // 3: never called by the processor
    virtual uint8_t ReadMemory(uint16_t address) = 0;              // 4
    virtual void WriteMemory(uint16_t address, uint8_t v) = 0;     // 5
    virtual void TrapHook(Z80Registers* registers) = 0;            // 6: ED FE
    virtual void RetiHook() = 0;                                   // 7
    virtual void RetnHook() = 0;                                   // 8
    virtual bool PeriodicCheck(int32_t tstates) = 0;               // 9: after every instruction
    virtual int32_t InterruptVector() = 0;                         // 10: -1 none, -2 NMI, else bus value
    // Debugging: called before every instruction while debugHooks_ is set
    // (never otherwise); true stops the run before the instruction at PC.
    virtual bool DebugBeforeInstruction() { return false; }

    // Power-on: every register cell 0, then SP = 0xF000, R random (0-32767),
    // CycleBudget = BudgetPeriod. RunFlag is left alone.
    void Reset();
    // Runs instructions until CycleBudget is used up; returns RunFlag.
    bool Execute();
    // True while Execute runs: the bus operations are then the processor's
    // own accesses, not a debugger's look at memory.
    bool Executing() const { return executing_; }
    // Interrupt entry with a value as returned by InterruptVector.
    void Interrupt(int32_t value);
    void GetRegisters(Z80Registers* destination) const { *destination = regs; }
    uint32_t GetPC() const { return regs.PC; }

    // Written by the CPU thread, the debugger and the board's periodic check.
    std::atomic<bool> RunFlag{false};
    std::atomic<int32_t> BudgetPeriod{50000};
    std::atomic<int32_t> CycleBudget{50000};

    static const std::array<uint8_t, 256> SZTable;
    static const std::array<uint8_t, 256> SZPTable;
    // Indexed by A + 256*C + 512*H + 1024*N; high byte new A, low byte new F.
    static const std::array<uint16_t, 2048> DAATable;

    static const HandlerTable OpTable;
    static const HandlerTable OpTableCB;
    static const HandlerTable OpTableED;
    static const HandlerTable OpTableDD;
    static const HandlerTable OpTableFD;
    static const HandlerTable OpTableDDCB;
    static const HandlerTable OpTableFDCB;

    static const CycleTable CyclesMain;
    static const CycleTable CyclesCB;
    static const CycleTable CyclesED;
    static const CycleTable CyclesXX;
    static const CycleTable CyclesXXCB;

protected:
    ~z80cpu() = default;  // the board declares the virtual destructor

    Z80Registers regs{};

    // Direct memory, which spares plain RAM and ROM the bus operations: the
    // 64 KB space in pages of 512 bytes, each entry the host address where
    // the page lies less the page's own address (so that entry + address is
    // the byte), or 0 to send the page's accesses to ReadMemory and
    // WriteMemory. All 0 unless the machine maps pages; it must clear an
    // entry whenever its page stops being plain memory.
    static constexpr unsigned kDirectPageShift = 9;
    static constexpr unsigned kDirectPages = 0x10000 >> kDirectPageShift;
    static constexpr unsigned kDirectPageMask = (1u << kDirectPageShift) - 1;
    std::array<uintptr_t, kDirectPages> directRead_{};
    std::array<uintptr_t, kDirectPages> directWrite_{};
    // Opcode and operand fetches have a table of their own, normally the
    // same as directRead_: a debugger that watches data reads on a page
    // clears only its directRead_ entry, so fetches never reach the bus
    // there. A fetch that does reach the bus sets fetching_ meanwhile.
    std::array<uintptr_t, kDirectPages> directFetch_{};
    bool fetching_ = false;
    // Set by the machine while a debugger wants DebugBeforeInstruction.
    bool debugHooks_ = false;

private:
    // ---- Register access ---------------------------------------------------
    static uint8_t& Hi(uint32_t& cell) { return reinterpret_cast<uint8_t*>(&cell)[1]; }
    static uint8_t& Lo(uint32_t& cell) { return reinterpret_cast<uint8_t*>(&cell)[0]; }
    uint8_t& A() { return Hi(regs.AF); }
    uint8_t& F() { return Lo(regs.AF); }
    uint8_t& B() { return Hi(regs.BC); }

    // 8-bit register by opcode field (0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A).
    // xy selects what fields 4 and 5 mean: -1 H and L, 0 IXH/IXL, 1 IYH/IYL.
    template <int r, int xy = -1>
    uint8_t& Reg8();
    // 16-bit pair by field (0 BC, 1 DE, 2 HL (or IX/IY), 3 SP).
    template <int p, int xy = -1>
    uint32_t& Pair();
    template <int xy>
    uint32_t& Index() {
        return xy == 0 ? regs.IX : regs.IY;
    }
    // Pair for PUSH and POP: field 3 is AF.
    template <int p, int xy = -1>
    uint32_t& StackPair() {
        if constexpr (p == 3)
            return regs.AF;
        else
            return Pair<p, xy>();
    }
    // Register field with 6 meaning the byte at (HL).
    template <int r>
    uint8_t Get8();
    template <int r>
    void Set8(uint8_t v);
    // Condition field: NZ, Z, NC, C, PO, PE, P, M.
    template <int cc>
    bool Condition();

    // ---- Bus helpers -------------------------------------------------------
    // Forced inline: every handler uses them, and left to itself the
    // compiler stops inlining into the 1500 handlers long before these.
    KUVO_HOT void Spend(int32_t t) {
        CycleBudget.store(CycleBudget.load(std::memory_order_relaxed) - t, std::memory_order_relaxed);
    }
    // Every memory access of the processor: through the direct page when
    // the machine has mapped one, else the bus operation.
    KUVO_HOT uint8_t Read(uint16_t address) {
        if (const uintptr_t base = directRead_[address >> kDirectPageShift]) [[likely]]
            return *reinterpret_cast<const uint8_t*>(base + address);
        return ReadMemory(address);
    }
    KUVO_HOT void Write(uint16_t address, uint8_t v) {
        if (const uintptr_t base = directWrite_[address >> kDirectPageShift]) [[likely]]
            *reinterpret_cast<uint8_t*>(base + address) = v;
        else
            WriteMemory(address, v);
    }
    KUVO_HOT uint8_t Fetch(uint16_t address) {
        if (const uintptr_t base = directFetch_[address >> kDirectPageShift]) [[likely]]
            return *reinterpret_cast<const uint8_t*>(base + address);
        return FetchFromBus(address);
    }
    uint8_t FetchFromBus(uint16_t address) {
        fetching_ = true;
        const uint8_t v = ReadMemory(address);
        fetching_ = false;
        return v;
    }
    KUVO_HOT uint8_t FetchByte() {
        const uint8_t v = Fetch(static_cast<uint16_t>(regs.PC));
        regs.PC = (regs.PC + 1) & 0xFFFF;
        return v;
    }
    KUVO_HOT uint16_t FetchWord() {
        const auto address = static_cast<uint16_t>(regs.PC);
        regs.PC = (regs.PC + 2) & 0xFFFF;
        if ((address & kDirectPageMask) != kDirectPageMask) [[likely]] {
            if (const uintptr_t base = directFetch_[address >> kDirectPageShift]) [[likely]] {
                uint16_t v;
                std::memcpy(&v, reinterpret_cast<const uint8_t*>(base + address), sizeof v);
                return v;
            }
        }
        const uint8_t lo = Fetch(address);
        return static_cast<uint16_t>(lo | Fetch(static_cast<uint16_t>(address + 1)) << 8);
    }
    // Words, low byte first. Both bytes in one mapped page (all but the
    // last address of a page): one access to the page.
    KUVO_HOT uint16_t ReadWord(uint32_t a) {
        const auto address = static_cast<uint16_t>(a);
        if ((address & kDirectPageMask) != kDirectPageMask) [[likely]] {
            if (const uintptr_t base = directRead_[address >> kDirectPageShift]) [[likely]] {
                uint16_t v;
                std::memcpy(&v, reinterpret_cast<const uint8_t*>(base + address), sizeof v);
                return v;
            }
        }
        const uint8_t lo = Read(address);
        return static_cast<uint16_t>(lo | Read(static_cast<uint16_t>(address + 1)) << 8);
    }
    KUVO_HOT void WriteWord(uint32_t a, uint32_t v) {
        const auto address = static_cast<uint16_t>(a);
        if ((address & kDirectPageMask) != kDirectPageMask) [[likely]] {
            if (const uintptr_t base = directWrite_[address >> kDirectPageShift]) [[likely]] {
                const auto word = static_cast<uint16_t>(v);
                std::memcpy(reinterpret_cast<uint8_t*>(base + address), &word, sizeof word);
                return;
            }
        }
        Write(address, static_cast<uint8_t>(v));
        Write(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(v >> 8));
    }
    KUVO_HOT void Push(uint32_t v) {
        regs.SP = (regs.SP - 2) & 0xFFFF;
        WriteWord(regs.SP, v);
    }
    KUVO_HOT uint32_t Pop() {
        const uint32_t v = ReadWord(regs.SP);
        regs.SP = (regs.SP + 2) & 0xFFFF;
        return v;
    }
    // Address (IX+d) from the displacement byte at PC.
    template <int xy>
    KUVO_HOT uint16_t IndexAddress() {
        const auto d = static_cast<int8_t>(FetchByte());
        return static_cast<uint16_t>(Index<xy>() + d);
    }
    // Runs the opcode at PC as part of the current step (EI's follower).
    void RunFollowing();
    // Execute's loop with DebugBeforeInstruction before every instruction.
    void ExecuteHooked();
    bool executing_ = false;
    bool followerHeld_ = false;  // a debugger stopped before EI's follower

    // ---- Flag families shared by several pages -----------------------------
    template <unsigned aluOp>
    void Alu(uint8_t s);
    uint8_t Inc8(uint8_t v);
    uint8_t Dec8(uint8_t v);
    void AddPair(uint32_t& dst, uint32_t src);
    template <unsigned rotOp>
    uint8_t RotateShift(uint8_t v);
    void Bit(unsigned b, uint8_t v);
    void BlockRepeat(bool again);

    // ---- Opcode pages ------------------------------------------------------
    template <unsigned op>
    void OpMain();
    template <unsigned op>
    void OpCB();
    template <unsigned op>
    void OpED();
    template <unsigned op, int xy>
    void OpIndex();
    template <unsigned op, int xy>
    void OpIndexCB();

    // Page dispatchers, placed at the prefix entries.
    void DispatchCB();
    void DispatchED();
    void DispatchDD();
    void DispatchFD();
    template <int xy>
    void DispatchIndexCB();

    // Shared operations for the undefined entries.
    void EdNop() {}
    void IndexFallback() { regs.PC = (regs.PC - 1) & 0xFFFF; }
    void IndexCBNop() { regs.PC = (regs.PC + 1) & 0xFFFF; }

    template <void (z80cpu::*operation)()>
    static void Call(z80cpu& cpu) {
        (cpu.*operation)();
    }

    // Table builders (defined beside each page).
    template <std::size_t... I>
    static constexpr HandlerTable MakeMainTable(std::index_sequence<I...>);
    template <std::size_t... I>
    static constexpr HandlerTable MakeCBTable(std::index_sequence<I...>);
    template <std::size_t... I>
    static constexpr HandlerTable MakeEDTable(std::index_sequence<I...>);
    template <int xy, std::size_t... I>
    static constexpr HandlerTable MakeIndexTable(std::index_sequence<I...>);
    template <int xy, std::size_t... I>
    static constexpr HandlerTable MakeIndexCBTable(std::index_sequence<I...>);
    template <unsigned op>
    static constexpr Handler EdEntry();
    template <unsigned op, int xy>
    static constexpr Handler IndexEntry();
    template <unsigned op, int xy>
    static constexpr Handler IndexCBEntry();
};

// ---- Inline register access (used by every page) ----------------------------

template <int p, int xy>
inline uint32_t& z80cpu::Pair() {
    static_assert(p >= 0 && p <= 3);
    if constexpr (p == 0) return regs.BC;
    if constexpr (p == 1) return regs.DE;
    if constexpr (p == 2) {
        if constexpr (xy < 0)
            return regs.HL;
        else
            return Index<xy>();
    }
    if constexpr (p == 3) return regs.SP;
}

template <int r, int xy>
inline uint8_t& z80cpu::Reg8() {
    static_assert(r >= 0 && r <= 7 && r != 6, "field 6 is (HL), not a register");
    if constexpr (r == 0) return Hi(regs.BC);
    if constexpr (r == 1) return Lo(regs.BC);
    if constexpr (r == 2) return Hi(regs.DE);
    if constexpr (r == 3) return Lo(regs.DE);
    if constexpr (r == 4 || r == 5) {
        uint32_t& pair = Pair<2, xy>();
        if constexpr (r == 4)
            return Hi(pair);
        else
            return Lo(pair);
    }
    if constexpr (r == 7) return Hi(regs.AF);
}
