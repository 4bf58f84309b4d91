// The CB page (rotates, shifts, bit operations) and the ED page (extended
// instructions, block transfers and the trap).
#include "z80/z80cpu_ops.h"

// ---- CB page -----------------------------------------------------------------

template <unsigned op>
void z80cpu::OpCB() {
    // Splits the second byte into x (operation group), y (rotate kind or bit number) and z
    // (operand, where z = 6 is (HL)); CB 46 gives x = 1, y = 0, z = 6, which is BIT 0,(HL).
    constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if constexpr (x == 0)
        Set8<z>(RotateShift<y>(Get8<z>()));
    else if constexpr (x == 1)
        Bit(y, Get8<z>());
    else if constexpr (x == 2)
        Set8<z>(static_cast<uint8_t>(Get8<z>() & ~(1u << y)));
    else
        Set8<z>(static_cast<uint8_t>(Get8<z>() | 1u << y));
}

template <std::size_t... I>
constexpr z80cpu::HandlerTable z80cpu::MakeCBTable(std::index_sequence<I...>) {
    return {{&Call<&z80cpu::OpCB<I>>...}};
}

const z80cpu::HandlerTable z80cpu::OpTableCB = MakeCBTable(std::make_index_sequence<256>{});

// ---- ED page -----------------------------------------------------------------

namespace {
// Every ED opcode not listed here is a no-operation that costs nothing.
constexpr bool IsEdOperation(unsigned op) {
    // 0x77 and 0x7F are left out of the 40-7F block; their CyclesED entries are 0 to match.
    if (op >= 0x40 && op <= 0x7F) return op != 0x77 && op != 0x7F;
    // Only the first four columns of A0-BF are block instructions (LDI, CPI, INI, OUTI and their
    // D/R variants); the other four are no-operations.
    if (op >= 0xA0 && op <= 0xBF) return (op & 7) <= 3;
    return op == 0xFE;
}
}  // namespace

template <unsigned op>
void z80cpu::OpED() {
    using namespace z80flag;
    // p picks the register pair and q picks the direction (store or load) or SBC versus ADC.
    constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;

    if constexpr (op == 0xFE) {
        TrapHook(&regs);
    } else if constexpr (op >= 0xA0) {
        // Block instructions: bit 3 selects decrement, bit 4 repeat.
        constexpr bool decrement = (op & 0x08) != 0, repeat = (op & 0x10) != 0;
        // Adding 0xFFFF and masking to 16 bits is a decrement: 0x0000 + 0xFFFF gives 0xFFFF.
        constexpr uint32_t step = decrement ? 0xFFFF : 1;
        if constexpr (z == 0) {  // LDI / LDD / LDIR / LDDR
            Write(static_cast<uint16_t>(regs.DE), Read(static_cast<uint16_t>(regs.HL)));
            regs.HL = (regs.HL + step) & 0xFFFF;
            regs.DE = (regs.DE + step) & 0xFFFF;
            regs.BC = (regs.BC - 1) & 0xFFFF;
            // S, Z, C and bits 5/3 are kept; H and N are cleared; PV stays set while BC is
            // non-zero after the decrement, so BC = 1 ends with PV clear.
            F() = static_cast<uint8_t>((F() & (S | Z | B5 | B3 | C)) | (regs.BC ? PV : 0));
            if constexpr (repeat) BlockRepeat(regs.BC != 0);
        } else if constexpr (z == 1) {  // CPI / CPD / CPIR / CPDR
            const uint8_t m = Read(static_cast<uint16_t>(regs.HL));
            const auto r = static_cast<uint8_t>(A() - m);
            regs.HL = (regs.HL + step) & 0xFFFF;
            regs.BC = (regs.BC - 1) & 0xFFFF;
            // A is compared but not stored; bit 4 of A^m^r is the half borrow: A = 0x10, m = 0x01
            // gives r = 0x0F and 0x1E, so H is set.
            F() = static_cast<uint8_t>((F() & C) | SZTable[r] | ((A() ^ m ^ r) & H) | (regs.BC ? PV : 0) | N);
            // A repeating compare stops on BC reaching zero or on a match (r == 0).
            if constexpr (repeat) BlockRepeat(regs.BC != 0 && r != 0);
        } else if constexpr (z == 2) {  // INI / IND / INIR / INDR: port address with the old B
            const uint8_t v = ReadPort(static_cast<uint16_t>(regs.BC));
            --B();
            Write(static_cast<uint16_t>(regs.HL), v);
            regs.HL = (regs.HL + step) & 0xFFFF;
            F() = static_cast<uint8_t>((F() & C) | N | (B() == 0 ? Z : 0));
            if constexpr (repeat) BlockRepeat(B() != 0);
        } else {  // OUTI / OUTD / OTIR / OTDR: port address with the new B
            // B is decremented before the port write, so the port's high byte is the new B.
            --B();
            const uint8_t v = Read(static_cast<uint16_t>(regs.HL));
            WritePort(static_cast<uint16_t>(regs.BC), v);
            regs.HL = (regs.HL + step) & 0xFFFF;
            F() = static_cast<uint8_t>((F() & C) | N | (B() == 0 ? Z : 0));
            if constexpr (repeat) BlockRepeat(B() != 0);
        }
    } else if constexpr (z == 0) {  // IN r,(C); y = 6 reads and discards
        const uint8_t v = ReadPort(static_cast<uint16_t>(regs.BC));
        // With y = 6 only the flags are updated.
        if constexpr (y != 6) Reg8<y>() = v;
        F() = static_cast<uint8_t>((F() & C) | SZPTable[v]);
    } else if constexpr (z == 1) {  // OUT (C),r; y = 6 writes 0
        if constexpr (y == 6)
            WritePort(static_cast<uint16_t>(regs.BC), 0);
        else
            WritePort(static_cast<uint16_t>(regs.BC), Reg8<y>());
    } else if constexpr (z == 2) {  // SBC HL,rr / ADC HL,rr
        const uint32_t hl = regs.HL, rr = Pair<p>(), c = F() & C;
        // The arithmetic is unsigned 32-bit, so a borrow wraps above 0xFFFF and t > 0xFFFF then
        // means carry or borrow: HL = 0x0000 minus 0x0001 gives r = 0xFFFF with C and S set and PV
        // clear.
        const uint32_t t = q == 0 ? hl - rr - c : hl + rr + c;
        const uint32_t r = t & 0xFFFF;
        // Subtraction overflows when the operands differ in sign and the result's sign differs
        // from HL; addition overflows when they agree in sign and the result's sign differs.
        const uint32_t overflow = q == 0 ? (hl ^ rr) & (hl ^ r) : ~(hl ^ rr) & (hl ^ r);
        F() =
            static_cast<uint8_t>(((r & 0x8000) ? S : 0) | (r == 0 ? Z : 0) | (((hl ^ rr ^ t) >> 8) & H) |
                                 ((overflow & 0x8000) ? PV : 0) | (q == 0 ? N : 0) | ((t > 0xFFFF) ? C : 0));
        regs.HL = r;
    } else if constexpr (z == 3) {  // LD (nn),rr / LD rr,(nn)
        const uint16_t nn = FetchWord();
        if constexpr (q == 0)
            WriteWord(nn, Pair<p>());
        else
            Pair<p>() = ReadWord(nn);
    } else if constexpr (z == 4) {  // NEG and its mirrors
        const uint8_t a = A();
        A() = 0;
        // Computes 0 - a through the same path as SUB (y = 2), so the flags match a subtraction
        // from zero.
        Alu<2>(a);
    } else if constexpr (z == 5) {
        if constexpr (q == 0) {  // RETN
            // Copies IFF2 back to IFF1, restoring what Interrupt kept in IFF2 when an NMI was
            // taken.
            regs.IFF1 = regs.IFF2;
            RetnHook();
        } else {  // RETI
            RetiHook();
        }
        regs.PC = Pop();
        // The return's extra T-states, the same as RET on the main page.
        Spend(6);
    } else if constexpr (z == 6) {
        // y & 3 of 0 or 1 selects mode 0, 2 selects 1, 3 selects 2; ED 5E has y = 3 and sets IM 2.
        regs.IM = (y & 3) == 0 || (y & 3) == 1 ? 0 : (y & 3) == 2 ? 1 : 2;
    } else {                     // z == 7
        if constexpr (y == 0) {  // LD I,A
            regs.I = A();
        } else if constexpr (y == 1) {  // LD R,A
            // R7 keeps the value's bit 7, so incrementing R does not change what LD A,R later
            // reports in bit 7.
            regs.R = regs.R7 = A();
        } else if constexpr (y == 2 || y == 3) {  // LD A,I / LD A,R
            A() = static_cast<uint8_t>(y == 2 ? regs.I : (regs.R7 & 0x80) | (regs.R & 0x7F));
            // PV reports IFF2, the interrupt-enable state.
            F() = static_cast<uint8_t>((F() & C) | SZTable[A()] | (regs.IFF2 ? PV : 0));
        } else {  // RRD (y = 4) / RLD (y = 5)
            const uint16_t hl = static_cast<uint16_t>(regs.HL);
            const unsigned m = Read(hl), a = A();
            if constexpr (y == 4) {
                // Example: A = 0x12, (HL) = 0x34 gives (HL) = 0x23 and A = 0x14 for RRD, and (HL)
                // = 0x42 and A = 0x13 for RLD.
                Write(hl, static_cast<uint8_t>(a << 4 | m >> 4));
                A() = static_cast<uint8_t>((a & 0xF0) | (m & 0x0F));
            } else {
                Write(hl, static_cast<uint8_t>(m << 4 | (a & 0x0F)));
                A() = static_cast<uint8_t>((a & 0xF0) | m >> 4);
            }
            F() = static_cast<uint8_t>((F() & C) | SZPTable[A()]);
        }
    }
}

template <unsigned op>
constexpr z80cpu::Handler z80cpu::EdEntry() {
    // All non-operations share EdNop; CyclesED charges them 0.
    if constexpr (IsEdOperation(op))
        return &Call<&z80cpu::OpED<op>>;
    else
        return &Call<&z80cpu::EdNop>;
}

template <std::size_t... I>
constexpr z80cpu::HandlerTable z80cpu::MakeEDTable(std::index_sequence<I...>) {
    return {{EdEntry<I>()...}};
}

const z80cpu::HandlerTable z80cpu::OpTableED = MakeEDTable(std::make_index_sequence<256>{});
