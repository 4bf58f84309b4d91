// Flag lookup tables and the T-state cost of every opcode of every page.
#include "z80/z80cpu.h"

namespace {

constexpr std::array<uint8_t, 256> MakeSZ() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>((v & 0x80) | (v == 0 ? 0x40 : 0));
    return t;
}

constexpr std::array<uint8_t, 256> MakeSZP() {
    std::array<uint8_t, 256> t = MakeSZ();
    for (unsigned v = 0; v < 256; ++v)
        if (std::popcount(v) % 2 == 0) t[v] |= z80flag::PV;
    return t;
}

// DAA for every combination of A, C, H and N before the instruction.
constexpr std::array<uint16_t, 2048> MakeDAA() {
    constexpr auto szp = MakeSZP();
    std::array<uint16_t, 2048> t{};
    for (unsigned i = 0; i < 2048; ++i) {
        const unsigned a = i & 0xFF, c = (i >> 8) & 1, h = (i >> 9) & 1, n = (i >> 10) & 1;
        const unsigned lo = a & 0x0F;
        unsigned diff = 0;
        if (h || lo > 9) diff += 0x06;
        if (c || a > 0x99) diff += 0x60;
        const unsigned newC = (c || a > 0x99) ? 1 : 0;
        unsigned newH, result;
        if (n) {
            newH = (h && lo < 6) ? 1 : 0;
            result = (a - diff) & 0xFF;
        } else {
            newH = lo > 9 ? 1 : 0;
            result = (a + diff) & 0xFF;
        }
        const unsigned f = szp[result] | (result & 0x28) | newH * z80flag::H | n * z80flag::N | newC;
        t[i] = static_cast<uint16_t>(result << 8 | f);
    }
    return t;
}

}  // namespace

const std::array<uint8_t, 256> z80cpu::SZTable = MakeSZ();
const std::array<uint8_t, 256> z80cpu::SZPTable = MakeSZP();
const std::array<uint16_t, 2048> z80cpu::DAATable = MakeDAA();

// Prefix bytes cost nothing here: their pages charge the whole instruction.
// Branches, calls and returns add their extra T-states when taken.
// clang-format off
const z80cpu::CycleTable z80cpu::CyclesMain = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     4, 10,  7,  6,  4,  4,  7,  4,  4, 11,  7,  6,  4,  4,  7,  4,  // 0
     8, 10,  7,  6,  4,  4,  7,  4,  7, 11,  7,  6,  4,  4,  7,  4,  // 1
     7, 10, 16,  6,  4,  4,  7,  4,  7, 11, 16,  6,  4,  4,  7,  4,  // 2
     7, 10, 13,  6, 11, 11, 10,  4,  7, 11, 13,  6,  4,  4,  7,  4,  // 3
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 4
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 5
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 6
     7,  7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4,  // 7
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 8
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // 9
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // A
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,  // B
     5, 10, 10, 10, 10, 11,  7, 11,  5,  4, 10,  0, 10, 10,  7, 11,  // C
     5, 10, 10, 11, 10, 11,  7, 11,  5,  4, 10, 11, 10,  0,  7, 11,  // D
     5, 10, 10, 19, 10, 11,  7, 11,  5,  4, 10,  4, 10,  0,  7, 11,  // E
     5, 10, 10,  4, 10, 11,  7, 11,  5,  6, 10,  4, 10,  0,  7, 11,  // F
};
// clang-format on

// Register forms 8; (HL) forms 15, BIT (HL) 12.
const z80cpu::CycleTable z80cpu::CyclesCB = [] {
    CycleTable t{};
    for (unsigned op = 0; op < 256; ++op) {
        const bool memory = (op & 7) == 6, isBit = (op >> 6) == 1;
        t[op] = !memory ? 8 : (isBit ? 12 : 15);
    }
    return t;
}();

// Undefined entries cost nothing at all. RETN/RETI and repeating passes add
// their extra T-states when they run.
// clang-format off
const z80cpu::CycleTable z80cpu::CyclesED = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 1
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 2
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 3
    12, 12, 15, 20,  8,  8,  8,  9, 12, 12, 15, 20,  8,  8,  8,  9,  // 4
    12, 12, 15, 20,  8,  8,  8,  9, 12, 12, 15, 20,  8,  8,  8,  9,  // 5
    12, 12, 15, 20,  8,  8,  8, 18, 12, 12, 15, 20,  8,  8,  8, 18,  // 6
    12, 12, 15, 20,  8,  8,  8,  0, 12, 12, 15, 20,  8,  8,  8,  0,  // 7
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 8
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 9
    16, 16, 16, 16,  0,  0,  0,  0, 16, 16, 16, 16,  0,  0,  0,  0,  // A
    16, 16, 16, 16,  0,  0,  0,  0, 16, 16, 16, 16,  0,  0,  0,  0,  // B
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // C
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // D
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // E
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // F
};
// clang-format on

// Whole instruction, prefix included. Fall-back entries are 0 (DD 76
// charges 19 before it falls back to HALT); CB is charged by its own page.
// clang-format off
const z80cpu::CycleTable z80cpu::CyclesXX = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     0,  0,  0,  0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0,  // 0
     0,  0,  0,  0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0,  // 1
     0, 14, 20, 10,  9,  9,  9,  0,  0, 15, 20, 10,  9,  9,  9,  0,  // 2
     0,  0,  0,  0, 23, 23, 19,  0,  0, 15,  0,  0,  0,  0,  0,  0,  // 3
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0,  // 4
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0,  // 5
     9,  9,  9,  9,  9,  9, 19,  9,  9,  9,  9,  9,  9,  9, 19,  9,  // 6
    19, 19, 19, 19, 19, 19, 19, 19,  0,  0,  0,  0,  9,  9, 19,  0,  // 7
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0,  // 8
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0,  // 9
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0,  // A
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0,  // B
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // C
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // D
     0, 14,  0, 23,  0, 15,  0,  0,  0,  8,  0,  0,  0,  0,  0,  0,  // E
     0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  0,  0,  0,  0,  // F
};
// clang-format on

// By the final opcode byte: every BIT 20; rotates, shifts, RES and SET on
// (IX+d) 23; the register-copy forms do nothing and cost nothing.
const z80cpu::CycleTable z80cpu::CyclesXXCB = [] {
    CycleTable t{};
    for (unsigned op = 0; op < 256; ++op) {
        if ((op >> 6) == 1)
            t[op] = 20;
        else if ((op & 7) == 6)
            t[op] = 23;
    }
    return t;
}();
