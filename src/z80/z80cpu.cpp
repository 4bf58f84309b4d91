// The run loop, interrupt entry and the page dispatchers.
#include "z80/z80cpu.h"

#include <cstdlib>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

z80cpu::z80cpu() = default;

void z80cpu::Reset() {
    regs = Z80Registers{};
    regs.SP = 0xF000;
    regs.R = static_cast<uint32_t>(std::rand() & 0x7FFF);
    CycleBudget.store(BudgetPeriod.load(kRelaxed), kRelaxed);
}

bool z80cpu::Execute() {
    RunFlag.store(true, kRelaxed);
    executing_ = true;
    if (debugHooks_) [[unlikely]] {
        ExecuteHooked();
    } else {
        do {
            ++regs.R;
            const int32_t before = CycleBudget.load(kRelaxed);
            const uint8_t op = FetchByte();
            Spend(CyclesMain[op]);
            OpTable[op](*this);
            if (PeriodicCheck(before - CycleBudget.load(kRelaxed))) Interrupt(InterruptVector());
        } while (CycleBudget.load(kRelaxed) > 0);
    }
    executing_ = false;
    CycleBudget.store(CycleBudget.load(kRelaxed) + BudgetPeriod.load(kRelaxed), kRelaxed);
    return RunFlag.load(kRelaxed);
}

// The same loop, asking the machine's debugger before each instruction; a
// stop leaves the instruction at PC for later. The hook sees the state after
// an interrupt entry too, so a stop at a handler's first instruction works.
void z80cpu::ExecuteHooked() {
    do {
        if (DebugBeforeInstruction()) break;
        ++regs.R;
        const int32_t before = CycleBudget.load(kRelaxed);
        const uint8_t op = FetchByte();
        Spend(CyclesMain[op]);
        OpTable[op](*this);
        if (PeriodicCheck(before - CycleBudget.load(kRelaxed)) && !followerHeld_)
            Interrupt(InterruptVector());
        followerHeld_ = false;
    } while (CycleBudget.load(kRelaxed) > 0);
}

void z80cpu::Interrupt(int32_t value) {
    if (value == kNoInterrupt) return;
    const bool nmi = value == kNmi;
    if (!nmi && regs.IFF1 == 0) return;

    regs.IFF1 = 0;
    if (!nmi) regs.IFF2 = 0;  // an NMI keeps IFF2 for RETN
    if (regs.HALT) {
        regs.PC = (regs.PC + 1) & 0xFFFF;  // past the HALT that held PC on itself
        regs.HALT = 0;
    }

    if (nmi) {
        Push(regs.PC);
        regs.PC = 0x0066;
        return;
    }
    switch (regs.IM) {
        case 2:
            Push(regs.PC);
            regs.PC = ReadWord(regs.I << 8 | (static_cast<uint32_t>(value) & 0xFF));
            break;
        case 1:
            Spend(CyclesMain[0xFF]);
            OpTable[0xFF](*this);  // RST 38H
            break;
        default: {
            // Mode 0: the value is an instruction on the data bus.
            const uint32_t bus = static_cast<uint32_t>(value);
            const uint32_t opcode = (bus >> 16) & 0xFF;
            if (opcode == 0xC3) {  // JP nn
                regs.PC = bus & 0xFFFF;
            } else if (opcode == 0xCD) {  // CALL nn
                Push(regs.PC);
                regs.PC = bus & 0xFFFF;
            } else {
                const uint8_t op = bus & 0xFF;
                Spend(CyclesMain[op]);
                OpTable[op](*this);
            }
            break;
        }
    }
}

void z80cpu::RunFollowing() {
    // A debugger may stop before the follower too: the step then ends after
    // EI alone, and no interrupt is taken until the follower has run.
    if (debugHooks_ && DebugBeforeInstruction()) [[unlikely]] {
        followerHeld_ = true;
        return;
    }
    ++regs.R;
    const uint8_t op = FetchByte();
    Spend(CyclesMain[op]);
    OpTable[op](*this);
}

void z80cpu::DispatchCB() {
    ++regs.R;
    const uint8_t op = FetchByte();
    Spend(CyclesCB[op]);
    OpTableCB[op](*this);
}

void z80cpu::DispatchED() {
    ++regs.R;
    const uint8_t op = FetchByte();
    Spend(CyclesED[op]);
    OpTableED[op](*this);
}

void z80cpu::DispatchDD() {
    ++regs.R;
    const uint8_t op = FetchByte();
    Spend(CyclesXX[op]);
    OpTableDD[op](*this);
}

void z80cpu::DispatchFD() {
    ++regs.R;
    const uint8_t op = FetchByte();
    Spend(CyclesXX[op]);
    OpTableFD[op](*this);
}

// DD CB d op / FD CB d op: PC is at d. The operation reads d; the
// final opcode byte is passed over here. Neither byte counts for R.
template <int xy>
void z80cpu::DispatchIndexCB() {
    const uint8_t op = Fetch(static_cast<uint16_t>(regs.PC + 1));
    Spend(CyclesXXCB[op]);
    (xy == 0 ? OpTableDDCB : OpTableFDCB)[op](*this);
    regs.PC = (regs.PC + 1) & 0xFFFF;
}

template void z80cpu::DispatchIndexCB<0>();
template void z80cpu::DispatchIndexCB<1>();
