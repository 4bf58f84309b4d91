// The unprefixed opcode page. Each opcode is its own instantiation of
// OpMain, decoded entirely at compile time from its x/y/z/p/q fields:
// x = op >> 6, y = op >> 3 & 7, z = op & 7, p = y >> 1, q = y & 1.
#include "z80/z80cpu_ops.h"

template <unsigned op>
void z80cpu::OpMain() {
    using namespace z80flag;
    constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;

    if constexpr (x == 1) {
        // PC is moved back onto the HALT so it is fetched again on each later run; Interrupt steps
        // past it.
        if constexpr (op == 0x76) {  // HALT: hold PC on itself and end the run
            regs.PC = (regs.PC - 1) & 0xFFFF;
            regs.HALT = 1;
            // Zeroing ends the run loop; a budget already at or below zero is left as is so an
            // overspend is carried into the next period.
            if (CycleBudget.load(std::memory_order_relaxed) > 0)
                CycleBudget.store(0, std::memory_order_relaxed);
        } else {
            Set8<y>(Get8<z>());  // LD r,r' / LD r,(HL) / LD (HL),r
        }
    } else if constexpr (x == 2) {
        Alu<y>(Get8<z>());
    } else if constexpr (x == 0) {
        if constexpr (z == 0) {
            if constexpr (y == 0) {
                // NOP
            } else if constexpr (y == 1) {
                std::swap(regs.AF, regs.AF_);
            } else if constexpr (y == 2) {  // DJNZ
                // The displacement is taken from the PC after the operand: DJNZ at 0x1000 with d =
                // 0xFE loops back to 0x1000.
                const auto d = static_cast<int8_t>(FetchByte());
                if (--B() != 0) {
                    regs.PC = (regs.PC + d) & 0xFFFF;
                    // Taken branches cost the table's 8 plus 5, 13 T-states.
                    Spend(5);
                }
            } else {  // JR e (y = 3), JR cc,e (y = 4-7)
                const auto d = static_cast<int8_t>(FetchByte());
                // (y - 4) & 3 maps y = 4 to 7 onto conditions 0 to 3; for y = 3 the jump is
                // unconditional.
                if (y == 3 || Condition<(y - 4) & 3>()) {
                    regs.PC = (regs.PC + d) & 0xFFFF;
                    Spend(5);
                }
            }
        } else if constexpr (z == 1) {
            if constexpr (q == 0)
                Pair<p>() = FetchWord();
            else
                AddPair(regs.HL, Pair<p>());
        } else if constexpr (z == 2) {
            // Each test is compile-time, so only one of these eight lines is built into each
            // handler.
            if constexpr (y == 0) Write(static_cast<uint16_t>(regs.BC), A());
            if constexpr (y == 1) A() = Read(static_cast<uint16_t>(regs.BC));
            if constexpr (y == 2) Write(static_cast<uint16_t>(regs.DE), A());
            if constexpr (y == 3) A() = Read(static_cast<uint16_t>(regs.DE));
            if constexpr (y == 4) WriteWord(FetchWord(), regs.HL);
            if constexpr (y == 5) regs.HL = ReadWord(FetchWord());
            if constexpr (y == 6) Write(FetchWord(), A());
            if constexpr (y == 7) A() = Read(FetchWord());
        } else if constexpr (z == 3) {
            // INC and DEC of a pair change no flags; 0xFFFF added and masked is minus one.
            Pair<p>() = (Pair<p>() + (q == 0 ? 1 : 0xFFFF)) & 0xFFFF;
        } else if constexpr (z == 4) {
            Set8<y>(Inc8(Get8<y>()));
        } else if constexpr (z == 5) {
            Set8<y>(Dec8(Get8<y>()));
        } else if constexpr (z == 6) {
            Set8<y>(FetchByte());
        } else {
            const uint8_t a = A(), f = F();
            // The accumulator rotates keep S, Z, PV and bits 5/3, clear H and N, and put the
            // shifted-out bit in C: RLCA on 0x81 gives A = 0x03, C = 1.
            constexpr uint8_t kept = S | Z | B5 | B3 | PV;
            if constexpr (y == 0) {  // RLCA
                A() = static_cast<uint8_t>(a << 1 | a >> 7);
                F() = static_cast<uint8_t>((f & kept) | (a >> 7));
            } else if constexpr (y == 1) {  // RRCA
                A() = static_cast<uint8_t>(a >> 1 | a << 7);
                F() = static_cast<uint8_t>((f & kept) | (a & 1));
            } else if constexpr (y == 2) {  // RLA
                A() = static_cast<uint8_t>(a << 1 | (f & C));
                F() = static_cast<uint8_t>((f & kept) | (a >> 7));
            } else if constexpr (y == 3) {  // RRA
                A() = static_cast<uint8_t>(a >> 1 | (f & C) << 7);
                F() = static_cast<uint8_t>((f & kept) | (a & 1));
            } else if constexpr (y == 4) {  // DAA
                // Index bits 0-7 are A, bit 8 is C, bit 9 is H and bit 10 is N; the entry holds
                // the new A in its high byte and F in its low byte.
                const uint16_t r = DAATable[a | (f & C) << 8 | ((f & H) ? 0x200 : 0) | ((f & N) ? 0x400 : 0)];
                A() = static_cast<uint8_t>(r >> 8);
                F() = static_cast<uint8_t>(r);
            } else if constexpr (y == 5) {  // CPL
                A() = static_cast<uint8_t>(~a);
                F() = static_cast<uint8_t>(f | H | N);
            } else if constexpr (y == 6) {  // SCF
                F() = static_cast<uint8_t>((f & kept) | C);
            } else {  // CCF
                // CCF moves the old carry into H and inverts C.
                F() = static_cast<uint8_t>((f & kept) | ((f & C) ? H : C));
            }
        }
    } else {                     // x == 3
        if constexpr (z == 0) {  // RET cc
            if (Condition<y>()) {
                regs.PC = Pop();
                // RET cc costs 5 when not taken and 11 when taken.
                Spend(6);
            }
        } else if constexpr (z == 1) {
            if constexpr (q == 0) {
                StackPair<p>() = Pop();
            } else if constexpr (p == 0) {  // RET
                regs.PC = Pop();
                Spend(6);
            } else if constexpr (p == 1) {  // EXX
                std::swap(regs.BC, regs.BC_);
                std::swap(regs.DE, regs.DE_);
                std::swap(regs.HL, regs.HL_);
            } else if constexpr (p == 2) {  // JP (HL)
                regs.PC = regs.HL;
            } else {  // LD SP,HL
                regs.SP = regs.HL;
            }
        } else if constexpr (z == 2) {  // JP cc,nn
            // The operand is always fetched, so PC skips it even when the jump is not taken.
            const uint16_t nn = FetchWord();
            if (Condition<y>()) regs.PC = nn;
        } else if constexpr (z == 3) {
            if constexpr (y == 0) {  // JP nn
                regs.PC = FetchWord();
            } else if constexpr (y == 2) {  // OUT (n),A
                const uint8_t n = FetchByte();
                // The port address has A in its high byte and n in its low byte: A = 0x12, n =
                // 0xFE gives 0x12FE.
                WritePort(static_cast<uint16_t>(n | A() << 8), A());
            } else if constexpr (y == 3) {  // IN A,(n)
                const uint8_t n = FetchByte();
                A() = ReadPort(static_cast<uint16_t>(n | A() << 8));
            } else if constexpr (y == 4) {  // EX (SP),HL
                const uint32_t v = ReadWord(regs.SP);
                WriteWord(regs.SP, regs.HL);
                regs.HL = v;
            } else if constexpr (y == 5) {  // EX DE,HL
                std::swap(regs.DE, regs.HL);
            } else if constexpr (y == 6) {  // DI
                regs.IFF1 = regs.IFF2 = 0;
            } else if constexpr (y == 7) {  // EI: the next instruction runs as part of this step
                // When interrupts are already enabled no follower is run; otherwise the
                // instruction after EI runs now, before the loop's interrupt check.
                if (regs.IFF1) {
                    regs.IFF2 = 1;
                } else {
                    regs.IFF1 = regs.IFF2 = 1;
                    RunFollowing();
                }
            }
        } else if constexpr (z == 4) {  // CALL cc,nn
            const uint16_t nn = FetchWord();
            if (Condition<y>()) {
                // PC already points past the operand, so the return lands after the CALL; a taken
                // CALL cc costs 10 plus 7.
                Push(regs.PC);
                regs.PC = nn;
                Spend(7);
            }
        } else if constexpr (z == 5) {
            if constexpr (q == 0) {
                Push(StackPair<p>());
            } else {  // CALL nn (the other three are prefixes)
                const uint16_t nn = FetchWord();
                Push(regs.PC);
                regs.PC = nn;
                Spend(7);
            }
        } else if constexpr (z == 6) {
            Alu<y>(FetchByte());
        } else {  // RST
            Push(regs.PC);
            // Jumps to y * 8; 0xFF gives 0x0038, the handler Interrupt uses for mode 1.
            regs.PC = y * 8;
        }
    }
}

template <std::size_t... I>
constexpr z80cpu::HandlerTable z80cpu::MakeMainTable(std::index_sequence<I...>) {
    // The four prefix bytes go to their page dispatchers, which read the next byte; their
    // CyclesMain entries are 0 because each page charges the whole instruction.
    return {{(I == 0xCB   ? &Call<&z80cpu::DispatchCB>
              : I == 0xDD ? &Call<&z80cpu::DispatchDD>
              : I == 0xED ? &Call<&z80cpu::DispatchED>
              : I == 0xFD ? &Call<&z80cpu::DispatchFD>
                          : &Call<&z80cpu::OpMain<I>>)...}};
}

const z80cpu::HandlerTable z80cpu::OpTable = MakeMainTable(std::make_index_sequence<256>{});
