// The disassembler: its lines, its lengths, and that its lengths match what
// the processor actually consumes.
#include "z80/disassembler.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "z80/z80cpu.h"

namespace {

std::string Hex(const std::array<uint8_t, 4>& bytes, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        s += b;
    }
    return s;
}

struct LineCase {
    std::array<uint8_t, 4> bytes;
    uint16_t address;
    const char* text;
    int length;
};

// clang-format off
const LineCase kLineCases[] = {
    // Unprefixed page; operands start in column 7 whatever the mnemonic's length.
    {{0x00, 0x00, 0x00, 0x00}, 0x1000, "nop",                 1},
    {{0x76, 0x00, 0x00, 0x00}, 0x1000, "halt",                1},
    {{0x01, 0x34, 0x12, 0x00}, 0x1000, "ld     bc,$1234",     3},
    {{0x08, 0x00, 0x00, 0x00}, 0x1000, "ex     af,af'",       1},
    {{0x36, 0xAB, 0x00, 0x00}, 0x1000, "ld     (hl),$ab",     2},
    {{0x3A, 0xCD, 0xAB, 0x00}, 0x1000, "ld     a,($abcd)",    3},
    {{0x22, 0x34, 0x12, 0x00}, 0x1000, "ld     ($1234),hl",   3},
    {{0x8F, 0x00, 0x00, 0x00}, 0x1000, "adc    a,a",          1},
    {{0x96, 0x00, 0x00, 0x00}, 0x1000, "sub    (hl)",         1},
    {{0xBE, 0x00, 0x00, 0x00}, 0x1000, "cp     (hl)",         1},
    {{0xDE, 0x01, 0x00, 0x00}, 0x1000, "sbc    a,$01",        2},
    {{0xF1, 0x00, 0x00, 0x00}, 0x1000, "pop    af",           1},
    {{0xF9, 0x00, 0x00, 0x00}, 0x1000, "ld     sp,hl",        1},
    {{0xE9, 0x00, 0x00, 0x00}, 0x1000, "jp     (hl)",         1},
    {{0xC3, 0xCD, 0xAB, 0x00}, 0x1000, "jp     $abcd",        3},
    {{0xE2, 0x34, 0x12, 0x00}, 0x1000, "jp     po,$1234",     3},
    {{0xCD, 0x34, 0x12, 0x00}, 0x1000, "call   $1234",        3},
    {{0xFC, 0x34, 0x12, 0x00}, 0x1000, "call   m,$1234",      3},
    {{0xC8, 0x00, 0x00, 0x00}, 0x1000, "ret    z",            1},
    {{0xD3, 0xFE, 0x00, 0x00}, 0x1000, "out    ($fe),a",      2},
    {{0xDB, 0x09, 0x00, 0x00}, 0x1000, "in     a,($09)",      2},
    {{0xC7, 0x00, 0x00, 0x00}, 0x1000, "rst    00h",          1},
    {{0xFF, 0x00, 0x00, 0x00}, 0x1000, "rst    38h",          1},
    // Relative jumps show their target, wrapping at 64 KB both ways.
    {{0x18, 0xFE, 0x00, 0x00}, 0x1000, "jr     $1000",        2},
    {{0x18, 0x80, 0x00, 0x00}, 0x1000, "jr     $0f82",        2},
    {{0x18, 0x7F, 0x00, 0x00}, 0xFFFF, "jr     $0080",        2},
    {{0x20, 0xFC, 0x00, 0x00}, 0x0001, "jr     nz,$ffff",     2},
    {{0x10, 0x00, 0x00, 0x00}, 0xFFFE, "djnz   $0000",        2},
    {{0x38, 0x05, 0x00, 0x00}, 0x1000, "jr     c,$1007",      2},
    // CB page.
    {{0xCB, 0x30, 0x00, 0x00}, 0x1000, "sll    b",            2},
    {{0xCB, 0x0E, 0x00, 0x00}, 0x1000, "rrc    (hl)",         2},
    {{0xCB, 0x7E, 0x00, 0x00}, 0x1000, "bit    7,(hl)",       2},
    {{0xCB, 0x80, 0x00, 0x00}, 0x1000, "res    0,b",          2},
    {{0xCB, 0xFF, 0x00, 0x00}, 0x1000, "set    7,a",          2},
    // ED page; undefined entries and the mirrors show their byte in lower case.
    {{0xED, 0x43, 0x34, 0x12}, 0x1000, "ld     ($1234),bc",   4},
    {{0xED, 0x7B, 0xCD, 0xAB}, 0x1000, "ld     sp,($abcd)",   4},
    {{0xED, 0x70, 0x00, 0x00}, 0x1000, "in     0,(c)",        2},
    {{0xED, 0x71, 0x00, 0x00}, 0x1000, "out    (c),0",        2},
    {{0xED, 0x5E, 0x00, 0x00}, 0x1000, "im     2",            2},
    {{0xED, 0x5F, 0x00, 0x00}, 0x1000, "ld     a,r",          2},
    {{0xED, 0x45, 0x00, 0x00}, 0x1000, "retn",                2},
    {{0xED, 0xB0, 0x00, 0x00}, 0x1000, "ldir",                2},
    {{0xED, 0xBB, 0x00, 0x00}, 0x1000, "otdr",                2},
    {{0xED, 0x4C, 0x00, 0x00}, 0x1000, "db     $ed,$4c",      2},
    {{0xED, 0x55, 0x00, 0x00}, 0x1000, "db     $ed,$55",      2},
    {{0xED, 0xFE, 0x00, 0x00}, 0x1000, "db     $ed,$fe",      2},
    {{0xED, 0x00, 0x00, 0x00}, 0x1000, "db     $ed,$00",      2},
    {{0xED, 0xAF, 0x00, 0x00}, 0x1000, "db     $ed,$af",      2},
    // DD and FD pages: the index register, its halves and displacements.
    {{0xDD, 0x36, 0x05, 0xAB}, 0x1000, "ld     (ix+$05),$ab", 4},
    {{0xFD, 0x7E, 0xFB, 0x00}, 0x1000, "ld     a,(iy-$05)",   3},
    {{0xDD, 0x34, 0x00, 0x00}, 0x1000, "inc    (ix+$00)",     3},
    {{0xDD, 0x35, 0x7F, 0x00}, 0x1000, "dec    (ix+$7f)",     3},
    {{0xFD, 0x86, 0x80, 0x00}, 0x1000, "add    a,(iy-$80)",   3},
    {{0xFD, 0xBE, 0xFF, 0x00}, 0x1000, "cp     (iy-$01)",     3},
    {{0xDD, 0x66, 0x00, 0x00}, 0x1000, "ld     h,(ix+$00)",   3},
    {{0xDD, 0x74, 0x02, 0x00}, 0x1000, "ld     (ix+$02),h",   3},
    {{0xDD, 0x21, 0xCD, 0xAB}, 0x1000, "ld     ix,$abcd",     4},
    {{0xFD, 0x2A, 0x34, 0x12}, 0x1000, "ld     iy,($1234)",   4},
    {{0xDD, 0x22, 0x34, 0x12}, 0x1000, "ld     ($1234),ix",   4},
    {{0xFD, 0x29, 0x00, 0x00}, 0x1000, "add    iy,iy",        2},
    {{0xDD, 0x09, 0x00, 0x00}, 0x1000, "add    ix,bc",        2},
    {{0xFD, 0x26, 0x12, 0x00}, 0x1000, "ld     iyh,$12",      3},
    {{0xDD, 0x6C, 0x00, 0x00}, 0x1000, "ld     ixl,ixh",      2},
    {{0xDD, 0x7D, 0x00, 0x00}, 0x1000, "ld     a,ixl",        2},
    {{0xFD, 0x94, 0x00, 0x00}, 0x1000, "sub    iyh",          2},
    {{0xFD, 0x2C, 0x00, 0x00}, 0x1000, "inc    iyl",          2},
    {{0xDD, 0xE9, 0x00, 0x00}, 0x1000, "jp     (ix)",         2},
    {{0xFD, 0xE3, 0x00, 0x00}, 0x1000, "ex     (sp),iy",      2},
    {{0xFD, 0xE5, 0x00, 0x00}, 0x1000, "push   iy",           2},
    {{0xDD, 0xF9, 0x00, 0x00}, 0x1000, "ld     sp,ix",        2},
    // A prefix without an index form is passed over: a line of its own.
    {{0xDD, 0x00, 0x00, 0x00}, 0x1000, "db     $dd",          1},
    {{0xDD, 0x76, 0x00, 0x00}, 0x1000, "db     $dd",          1},
    {{0xFD, 0x47, 0x00, 0x00}, 0x1000, "db     $fd",          1},
    {{0xDD, 0xED, 0x45, 0x00}, 0x1000, "db     $dd",          1},
    {{0xDD, 0xFD, 0x21, 0x00}, 0x1000, "db     $dd",          1},
    {{0xFD, 0xC3, 0x00, 0x00}, 0x1000, "db     $fd",          1},
    // DD CB and FD CB pages; only the (IX+d) forms are named.
    {{0xDD, 0xCB, 0x85, 0x06}, 0x1000, "rlc    (ix-$7b)",     4},
    {{0xDD, 0xCB, 0x05, 0x46}, 0x1000, "bit    0,(ix+$05)",   4},
    {{0xFD, 0xCB, 0x80, 0x3E}, 0x1000, "srl    (iy-$80)",     4},
    {{0xFD, 0xCB, 0x00, 0x36}, 0x1000, "sll    (iy+$00)",     4},
    {{0xDD, 0xCB, 0x10, 0x9E}, 0x1000, "res    3,(ix+$10)",   4},
    {{0xFD, 0xCB, 0xFF, 0xFE}, 0x1000, "set    7,(iy-$01)",   4},
    {{0xDD, 0xCB, 0x05, 0x47}, 0x1000, "db     $dd,$cb,$05",  4},
    {{0xFD, 0xCB, 0xAB, 0x00}, 0x1000, "db     $fd,$cb,$ab",  4},
};
// clang-format on

TEST(DisassemblerTest, Lines) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(Hex(c.bytes, 4) + "at " + std::to_string(c.address));
        char text[kDisassemblyTextSize];
        EXPECT_EQ(Disassemble(c.bytes.data(), text, c.address), c.length);
        EXPECT_STREQ(text, c.text);
    }
}

// The debugger's listing walks memory by the returned lengths.
TEST(DisassemblerTest, ListingStepsByTheReturnedLength) {
    const uint8_t memory[] = {0xDD, 0xED, 0x45,                     // prefix passed over, then retn
                              0xDD, 0xCB, 0x05, 0x47,               // undefined DD CB form, four bytes
                              0xFD, 0xCB, 0xFE, 0xC6,               // set 0,(iy-$02)
                              0xDD, 0x00,                           // prefix passed over, then nop
                              0x3E, 0x2A, 0x00, 0x00, 0x00, 0x00};  // ld a,$2a and padding
    const char* const expected[] = {"0100: db     $dd",        "0101: retn",       "0103: db     $dd,$cb,$05",
                                    "0107: set    0,(iy-$02)", "010b: db     $dd", "010c: nop",
                                    "010d: ld     a,$2a"};
    std::size_t offset = 0;
    for (const char* line : expected) {
        char text[kDisassemblyTextSize];
        const auto address = static_cast<uint16_t>(0x0100 + offset);
        const int length = Disassemble(memory + offset, text, address);
        char listed[32];
        std::snprintf(listed, sizeof listed, "%04x: %s", address, text);
        EXPECT_STREQ(listed, line);
        offset += static_cast<std::size_t>(length);
    }
}

// Every entry of every page, with operand bytes that give the widest numbers:
// the line fits the caller's buffer, leaves the bytes after it alone, has no
// placeholder left in it and starts its operands in column 7.
TEST(DisassemblerTest, EveryLineIsWellFormed) {
    const uint8_t kWidestOperands[] = {0x00, 0x7F, 0x80, 0xFF};
    const uint8_t prefixes[][2] = {{0x00, 0x00}, {0xCB, 0x00}, {0xED, 0x00}, {0xDD, 0x00},
                                   {0xFD, 0x00}, {0xDD, 0xCB}, {0xFD, 0xCB}};
    for (const auto& prefix : prefixes) {
        for (unsigned op = 0; op < 256; ++op) {
            for (const uint8_t operand : kWidestOperands) {
                std::array<uint8_t, 4> bytes{};
                if (prefix[0] == 0x00) {
                    bytes = {static_cast<uint8_t>(op), operand, operand, operand};
                } else if (prefix[1] == 0x00) {
                    bytes = {prefix[0], static_cast<uint8_t>(op), operand, operand};
                } else {
                    bytes = {prefix[0], prefix[1], operand, static_cast<uint8_t>(op)};
                }
                SCOPED_TRACE(Hex(bytes, 4));

                char buffer[kDisassemblyTextSize + 8];
                std::memset(buffer, '~', sizeof buffer);
                const int length = Disassemble(bytes.data(), buffer, 0xFFFF);
                EXPECT_GE(length, 1);
                EXPECT_LE(length, 4);

                const std::size_t size = strnlen(buffer, kDisassemblyTextSize);
                ASSERT_LT(size, kDisassemblyTextSize) << "line not terminated within the buffer";
                for (std::size_t i = kDisassemblyTextSize; i < sizeof buffer; ++i)
                    ASSERT_EQ(buffer[i], '~') << "written past the buffer";

                const std::string line(buffer);
                ASSERT_FALSE(line.empty());
                for (const char c : line) {
                    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)) || c == '!' || c == '@' ||
                                 c == '#')
                        << line;
                }
                const std::size_t blank = line.find(' ');
                if (blank != std::string::npos) {
                    EXPECT_LE(blank, 4u) << line;
                    EXPECT_EQ(line.find_first_not_of(' ', blank), 7u) << line;
                    EXPECT_EQ(line.find(' ', 7), std::string::npos) << line;
                }
            }
        }
    }
}

// ---- Agreement with the processor --------------------------------------------

// A processor on 64 KB of flat RAM that stops after its first instruction.
class StepMachine final : public z80cpu {
public:
    StepMachine() { Reset(); }
    ~StepMachine() = default;

    std::array<uint8_t, 0x10000> ram{};
    uint32_t pcAfterFirst = 0;
    bool stepped = false;

    Z80Registers& Registers() { return regs; }

    // Runs one step: the first instruction, or the zero-cost form before it.
    void Step() {
        stepped = false;
        BudgetPeriod = 1;
        CycleBudget = 1;
        Execute();
    }

    uint8_t ReadPort(uint16_t) override { return 0xFF; }
    void WritePort(uint16_t, uint8_t) override {}
    uint8_t ReadMemoryAlt(uint16_t a) override { return ram[a]; }
    void WriteMemoryAlt(uint16_t a, uint8_t v) override { ram[a] = v; }
    uint8_t ReadMemory(uint16_t a) override { return ram[a]; }
    void WriteMemory(uint16_t a, uint8_t v) override { ram[a] = v; }
    void TrapHook(Z80Registers*) override {}
    void RetiHook() override {}
    void RetnHook() override {}
    bool PeriodicCheck(int32_t) override {
        if (!stepped) {
            stepped = true;
            pcAfterFirst = regs.PC;
            CycleBudget.store(0, std::memory_order_relaxed);  // ends the run here
        }
        return false;
    }
    int32_t InterruptVector() override { return kNoInterrupt; }
};

// Flags under which condition cc (nz, z, nc, c, po, pe, p, m) is false.
constexpr uint8_t kConditionFalse[8] = {z80flag::Z, 0, z80flag::C, 0, z80flag::PV, 0, z80flag::S, 0};

enum class Measure { kPc, kReturnAddress, kNone };

// How to see the processor's length for an instruction. Conditional branches
// are set up not to branch, DJNZ and the block repeats not to repeat, and EI
// finds interrupts enabled, so it runs no following instruction; calls and
// restarts show their length in the return address they push. What is left
// leaves no trace of its length.
Measure HowToMeasure(const std::array<uint8_t, 4>& b) {
    if (b[0] == 0xED)  // retn, reti and their mirrors: ED 45, 4D, 55, 5D ... 7D
        return (b[1] & 0xC7) == 0x45 ? Measure::kNone : Measure::kPc;
    if ((b[0] == 0xDD || b[0] == 0xFD) && b[1] == 0xE9) return Measure::kNone;  // jp (ix), jp (iy)
    if (b[0] == 0xDD || b[0] == 0xFD || b[0] == 0xCB) return Measure::kPc;
    switch (b[0]) {
        case 0xC3:  // jp nn
        case 0xC9:  // ret
        case 0xE9:  // jp (hl)
        case 0x76:  // halt: PC stays on it
            return Measure::kNone;
        case 0xCD:  // call nn
            return Measure::kReturnAddress;
        default: return (b[0] & 0xC7) == 0xC7 ? Measure::kReturnAddress : Measure::kPc;  // rst
    }
}

void Prepare(StepMachine& m, const std::array<uint8_t, 4>& b) {
    m.Reset();
    Z80Registers& r = m.Registers();
    r.HL = r.DE = r.IX = r.IY = 0x4000;
    r.IFF1 = r.IFF2 = 1;
    r.BC = 0x0001;  // block transfers and compares end after one pass
    const uint8_t op = b[0];
    const bool ioRepeat = op == 0xED && (b[1] & 0xF4) == 0xB0 && (b[1] & 0x02) != 0;
    if (op == 0x10 || ioRepeat) r.BC = 0x0100;  // djnz and the I/O repeats end at B = 0
    unsigned flags = 0;
    if ((op & 0xC7) == 0xC0 || (op & 0xC7) == 0xC2 || (op & 0xC7) == 0xC4)  // ret, jp, call cc
        flags = kConditionFalse[(op >> 3) & 7];
    if ((op & 0xE7) == 0x20)  // jr cc
        flags = kConditionFalse[(op >> 3) & 3];
    r.AF = 0x5500 | flags;
}

TEST(DisassemblerTest, DisassemblerAgreesWithProcessor) {
    constexpr uint16_t kOrigin = 0x8000;
    const uint8_t prefixes[][2] = {{0x00, 0x00}, {0xCB, 0x00}, {0xED, 0x00}, {0xDD, 0x00},
                                   {0xFD, 0x00}, {0xDD, 0xCB}, {0xFD, 0xCB}};
    auto machine = std::make_unique<StepMachine>();
    StepMachine& m = *machine;
    std::vector<std::string> disagreements;
    int compared = 0;
    for (const auto& prefix : prefixes) {
        for (unsigned op = 0; op < 256; ++op) {
            std::array<uint8_t, 4> bytes{};
            if (prefix[0] == 0x00) {
                if (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD) continue;  // pages of their own
                bytes = {static_cast<uint8_t>(op), 0, 0, 0};
            } else if (prefix[1] == 0x00) {
                const bool indexPage = prefix[0] == 0xDD || prefix[0] == 0xFD;
                if (indexPage && op == 0xCB) continue;  // the DD CB and FD CB pages
                bytes = {prefix[0], static_cast<uint8_t>(op), 0, 0};
            } else {
                bytes = {prefix[0], prefix[1], 0, static_cast<uint8_t>(op)};
            }
            const Measure measure = HowToMeasure(bytes);
            if (measure == Measure::kNone) continue;

            char text[kDisassemblyTextSize];
            const int length = Disassemble(bytes.data(), text, kOrigin);

            // Operands and everything after the instruction are zero: NOPs.
            m.ram.fill(0);
            for (int i = 0; i < 4; ++i) m.ram[kOrigin + i] = bytes[i];
            Prepare(m, bytes);
            m.Registers().PC = kOrigin;
            m.Step();
            ASSERT_TRUE(m.stepped);

            uint32_t next = m.pcAfterFirst;
            if (measure == Measure::kReturnAddress) {
                const uint32_t sp = m.Registers().SP;
                next = m.ram[sp] | m.ram[(sp + 1) & 0xFFFF] << 8;
            }
            const int consumed = static_cast<int>((next - kOrigin) & 0xFFFF);
            ++compared;
            if (consumed != length) {
                disagreements.push_back(Hex(bytes, 4) + "(" + text + "): processor " +
                                        std::to_string(consumed) + ", disassembler " +
                                        std::to_string(length));
            }
        }
    }
    std::string report;
    for (const std::string& d : disagreements) report += d + "\n";
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << compared << " disagree:\n"
                                       << report;
}

}  // namespace
