// The DD and FD pages (IX and IY; xy = 0 or 1) and their DD CB / FD CB
// pages. A prefix before a byte without an index form falls back: the byte
// then runs as an unprefixed instruction of its own.
#include "z80/z80cpu_ops.h"

namespace {
// Second bytes with an index form (CB is the DD CB page, handled apart).
constexpr bool IsIndexOperation(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    switch (x) {
        case 0:
            return (z == 1 && (y & 1)) || op == 0x21 ||  // ADD IX,rr / LD IX,nn
                   (op >= 0x22 && op <= 0x26) || (op >= 0x2A && op <= 0x2E) ||
                   (op >= 0x34 && op <= 0x36);  // INC, DEC, LD (IX+d)
        case 1: return op != 0x76 && (y == 4 || y == 5 || y == 6 || z == 4 || z == 5 || z == 6);
        case 2: return z >= 4 && z <= 6;
        default: return op == 0xE1 || op == 0xE3 || op == 0xE5 || op == 0xE9 || op == 0xF9;
    }
}

// DD CB forms that do something: BIT with any register field, and the
// rotates, shifts, RES and SET on (IX+d).
constexpr bool IsIndexCBOperation(unsigned op) { return (op >> 6) == 1 || (op & 7) == 6; }
}  // namespace

template <unsigned op, int xy>
void z80cpu::OpIndex() {
    constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    uint32_t& ix = Index<xy>();

    if constexpr (x == 1) {
        if constexpr (y == 6)  // LD (IX+d),r with the real H and L
            Write(IndexAddress<xy>(), Reg8<z>());
        else if constexpr (z == 6)  // LD r,(IX+d) with the real H and L
            Reg8<y>() = Read(IndexAddress<xy>());
        else
            Reg8<y, xy>() = Reg8<z, xy>();
    } else if constexpr (x == 2) {
        if constexpr (z == 6)
            Alu<y>(Read(IndexAddress<xy>()));
        else
            Alu<y>(Reg8<z, xy>());
    } else if constexpr (x == 0) {
        if constexpr (z == 1) {
            if constexpr (q == 0)
                ix = FetchWord();
            else
                AddPair(ix, Pair<p, xy>());
        } else if constexpr (op == 0x22) {
            WriteWord(FetchWord(), ix);
        } else if constexpr (op == 0x2A) {
            ix = ReadWord(FetchWord());
        } else if constexpr (z == 3) {
            ix = (ix + (q == 0 ? 1 : 0xFFFF)) & 0xFFFF;
        } else if constexpr (op == 0x34 || op == 0x35) {
            const uint16_t a = IndexAddress<xy>();
            const uint8_t v = Read(a);
            Write(a, op == 0x34 ? Inc8(v) : Dec8(v));
        } else if constexpr (op == 0x36) {
            const uint16_t a = IndexAddress<xy>();
            Write(a, FetchByte());
        } else if constexpr (z == 4) {
            Reg8<y, xy>() = Inc8(Reg8<y, xy>());
        } else if constexpr (z == 5) {
            Reg8<y, xy>() = Dec8(Reg8<y, xy>());
        } else if constexpr (z == 6) {
            Reg8<y, xy>() = FetchByte();
        }
    } else {
        if constexpr (op == 0xE1) {
            ix = Pop();
        } else if constexpr (op == 0xE5) {
            Push(ix);
        } else if constexpr (op == 0xE3) {  // EX (SP),IX
            const uint32_t v = ReadWord(regs.SP);
            WriteWord(regs.SP, ix);
            ix = v;
        } else if constexpr (op == 0xE9) {  // JP (IX)
            regs.PC = ix;
        } else if constexpr (op == 0xF9) {
            regs.SP = ix;
        }
    }
}

template <unsigned op, int xy>
void z80cpu::OpIndexCB() {
    constexpr int x = op >> 6, y = (op >> 3) & 7;
    const uint16_t a = IndexAddress<xy>();
    const uint8_t v = Read(a);
    if constexpr (x == 0)
        Write(a, RotateShift<y>(v));
    else if constexpr (x == 1)
        Bit(y, v);
    else if constexpr (x == 2)
        Write(a, static_cast<uint8_t>(v & ~(1u << y)));
    else
        Write(a, static_cast<uint8_t>(v | 1u << y));
}

template <unsigned op, int xy>
constexpr z80cpu::Handler z80cpu::IndexEntry() {
    if constexpr (op == 0xCB)
        return &Call<&z80cpu::DispatchIndexCB<xy>>;
    else if constexpr (IsIndexOperation(op))
        return &Call<&z80cpu::OpIndex<op, xy>>;
    else
        return &Call<&z80cpu::IndexFallback>;
}

template <unsigned op, int xy>
constexpr z80cpu::Handler z80cpu::IndexCBEntry() {
    if constexpr (IsIndexCBOperation(op))
        return &Call<&z80cpu::OpIndexCB<op, xy>>;
    else
        return &Call<&z80cpu::IndexCBNop>;
}

template <int xy, std::size_t... I>
constexpr z80cpu::HandlerTable z80cpu::MakeIndexTable(std::index_sequence<I...>) {
    return {{IndexEntry<I, xy>()...}};
}

template <int xy, std::size_t... I>
constexpr z80cpu::HandlerTable z80cpu::MakeIndexCBTable(std::index_sequence<I...>) {
    return {{IndexCBEntry<I, xy>()...}};
}

const z80cpu::HandlerTable z80cpu::OpTableDD = MakeIndexTable<0>(std::make_index_sequence<256>{});
const z80cpu::HandlerTable z80cpu::OpTableFD = MakeIndexTable<1>(std::make_index_sequence<256>{});
const z80cpu::HandlerTable z80cpu::OpTableDDCB = MakeIndexCBTable<0>(std::make_index_sequence<256>{});
const z80cpu::HandlerTable z80cpu::OpTableFDCB = MakeIndexCBTable<1>(std::make_index_sequence<256>{});
