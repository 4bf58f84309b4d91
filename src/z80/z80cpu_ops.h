// Inline pieces shared by the opcode pages: operand access and the flag
// rules of the instruction families. Included only by the page sources.
#pragma once

#include "z80/z80cpu.h"

template <int r>
inline uint8_t z80cpu::Get8() {
    if constexpr (r == 6)
        return Read(static_cast<uint16_t>(regs.HL));
    else
        return Reg8<r>();
}

template <int r>
inline void z80cpu::Set8(uint8_t v) {
    if constexpr (r == 6)
        Write(static_cast<uint16_t>(regs.HL), v);
    else
        Reg8<r>() = v;
}

template <int cc>
inline bool z80cpu::Condition() {
    using namespace z80flag;
    constexpr uint8_t masks[4] = {Z, C, PV, S};
    const bool set = (F() & masks[cc >> 1]) != 0;
    return (cc & 1) ? set : !set;
}

// 0 ADD, 1 ADC, 2 SUB, 3 SBC, 4 AND, 5 XOR, 6 OR, 7 CP. Bits 5 and 3 end clear.
template <unsigned aluOp>
inline void z80cpu::Alu(uint8_t s) {
    using namespace z80flag;
    const unsigned a = A();
    if constexpr (aluOp == 0 || aluOp == 1) {
        const unsigned t = a + s + (aluOp == 1 ? (F() & C) : 0u);
        const auto r = static_cast<uint8_t>(t);
        F() = static_cast<uint8_t>(SZTable[r] | (t > 0xFF ? C : 0) | ((a ^ s ^ r) & H) |
                                   ((~(a ^ s) & (a ^ r) & 0x80) ? PV : 0));
        A() = r;
    } else if constexpr (aluOp == 2 || aluOp == 3 || aluOp == 7) {
        const int t = static_cast<int>(a) - s - (aluOp == 3 ? (F() & C) : 0);
        const auto r = static_cast<uint8_t>(t);
        F() = static_cast<uint8_t>(SZTable[r] | (t < 0 ? C : 0) | ((a ^ s ^ r) & H) |
                                   (((a ^ s) & (a ^ r) & 0x80) ? PV : 0) | N);
        if constexpr (aluOp != 7) A() = r;
    } else if constexpr (aluOp == 4) {
        A() = static_cast<uint8_t>(a & s);
        F() = static_cast<uint8_t>(SZPTable[A()] | H);
    } else if constexpr (aluOp == 5) {
        A() = static_cast<uint8_t>(a ^ s);
        F() = SZPTable[A()];
    } else {
        A() = static_cast<uint8_t>(a | s);
        F() = SZPTable[A()];
    }
}

inline uint8_t z80cpu::Inc8(uint8_t v) {
    using namespace z80flag;
    const auto r = static_cast<uint8_t>(v + 1);
    F() = static_cast<uint8_t>((F() & C) | SZTable[r] | (r == 0x80 ? PV : 0) | ((r & 0x0F) == 0 ? H : 0));
    return r;
}

inline uint8_t z80cpu::Dec8(uint8_t v) {
    using namespace z80flag;
    const auto r = static_cast<uint8_t>(v - 1);
    F() = static_cast<uint8_t>((F() & C) | SZTable[r] | (r == 0x7F ? PV : 0) | ((r & 0x0F) == 0x0F ? H : 0) |
                               N);
    return r;
}

// ADD HL,rr and ADD IX,rr: S, Z and P/V kept, H from bit 12.
inline void z80cpu::AddPair(uint32_t& dst, uint32_t src) {
    using namespace z80flag;
    const uint32_t t = dst + src;
    F() = static_cast<uint8_t>((F() & (S | Z | PV)) | (((dst ^ src ^ t) >> 8) & H) | (t > 0xFFFF ? C : 0));
    dst = t & 0xFFFF;
}

// 0 RLC, 1 RRC, 2 RL, 3 RR, 4 SLA, 5 SRA, 6 SLL, 7 SRL.
template <unsigned rotOp>
inline uint8_t z80cpu::RotateShift(uint8_t v) {
    using namespace z80flag;
    const unsigned oldC = F() & C;
    unsigned r, newC;
    if constexpr (rotOp == 0 || rotOp == 2 || rotOp == 4 || rotOp == 6) {
        newC = v >> 7;
        const unsigned in = rotOp == 0 ? newC : rotOp == 2 ? oldC : rotOp == 6 ? 1u : 0u;
        r = (v << 1 | in) & 0xFF;
    } else {
        newC = v & 1;
        const unsigned in = rotOp == 1 ? (v & 1) << 7 : rotOp == 3 ? oldC << 7 : rotOp == 5 ? (v & 0x80) : 0u;
        r = v >> 1 | in;
    }
    F() = static_cast<uint8_t>(SZPTable[r] | newC);
    return static_cast<uint8_t>(r);
}

// BIT: carry kept, H set, Z from the bit; S, P/V, N and bits 5 and 3 clear.
inline void z80cpu::Bit(unsigned b, uint8_t v) {
    using namespace z80flag;
    F() = static_cast<uint8_t>((F() & C) | H | (((v >> b) & 1) ? 0 : Z));
}

// A repeating block instruction that goes round again costs 5 more and
// steps PC back to its ED byte, so the next fetch runs it once more.
inline void z80cpu::BlockRepeat(bool again) {
    if (again) {
        Spend(5);
        regs.PC = (regs.PC - 2) & 0xFFFF;
    }
}
