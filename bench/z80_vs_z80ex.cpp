// Processor speed against libz80ex.
//
// Runs the same opening stretch of ZEXDOC (2,000,000,000 T-states by default)
// through z80cpu and through libz80ex. Both sit on 64 KB of flat RAM holding
// the same image: the program at 0x0100 and a BDOS entry at 0x0005 that jumps
// to 0xFE00, where functions 2 and 9 are served. z80cpu reaches the service
// through its ED FE trap and counts T-states in a periodic check that never
// asks for an interrupt; libz80ex, which has no trap, is stopped by a PC test
// before each step. The sides run alternately, several times each, and the
// best time of each counts. Prints each side's emulated MHz and ends with
//   speed ratio z80cpu/libz80ex: R
//
// Both sides stop after the same instruction, so they must end the stretch
// alike: same T-state count, PC, console output and running CRC of the ZEXDOC
// group under way (the first group alone outlasts the default stretch). A
// warning on stderr says when they do not.
//
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKUVO_BUILD_TESTS=OFF
//   ninja -C build-bench z80_vs_z80ex
//   build-bench/bench/z80_vs_z80ex [--tstates=N] [--runs=N] [path/to/zexdoc.com or its folder]
// Without a path, KUVO_TESTDATA (a file or a folder) is tried, then the
// shared test data folder.
#include <z80ex/z80ex.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/cpm_machine.h"

namespace {

constexpr uint64_t kDefaultTstates = 2'000'000'000;
constexpr uint64_t kDefaultRuns = 3;

using Ram = std::array<uint8_t, 0x10000>;

// libz80ex on flat RAM with the same CP/M shim as CpmMachine.
class Z80exMachine {
public:
    static constexpr uint16_t kBdosTrap = CpmMachine::kBdosTrap;

    // bdosTstates: what z80cpu spends on the same service (its trap and the
    // RET), charged here so that both sides count alike.
    explicit Z80exMachine(uint64_t bdosTstates)
        : bdosTstates_(bdosTstates),
          cpu_(z80ex_create(&MemRead, this, &MemWrite, this, &PortRead, this, &PortWrite, this, &IntRead,
                            this)) {}
    ~Z80exMachine() {
        if (cpu_) z80ex_destroy(cpu_);
    }
    Z80exMachine(const Z80exMachine&) = delete;
    Z80exMachine& operator=(const Z80exMachine&) = delete;

    bool Valid() const { return cpu_ != nullptr; }

    Ram ram{};
    std::string output;
    bool finished = false;
    uint64_t tstates = 0;

    // Takes a complete memory image and starts the program at 0x0100.
    void Load(const Ram& image) {
        ram = image;
        z80ex_reset(cpu_);
        z80ex_set_reg(cpu_, regPC, CpmMachine::kLoadAddress);
        z80ex_set_reg(cpu_, regSP, kBdosTrap);
        output.clear();
        finished = false;
        tstates = 0;
    }

    // Runs until the program exits or at least maxTstates have passed, and
    // stops only between whole instructions, as z80cpu does: a prefix step
    // is completed, and the instruction after an EI runs with it.
    bool Run(uint64_t maxTstates) {
        Z80EX_WORD pc = 0;
        while (tstates < maxTstates) {
            pc = z80ex_get_reg(cpu_, regPC);
            if (pc == kBdosTrap || pc == 0) [[unlikely]] {
                if (pc == 0) {
                    finished = true;
                    return true;
                }
                ServeBdos();
                continue;
            }
            tstates += static_cast<unsigned>(z80ex_step(cpu_));
        }
        bool afterEi = z80ex_last_op_type(cpu_) == 0 && ram[pc] == 0xFB;
        while (z80ex_last_op_type(cpu_) != 0 || afterEi) {
            afterEi = false;
            tstates += static_cast<unsigned>(z80ex_step(cpu_));
        }
        return finished;
    }

    uint16_t PC() const { return z80ex_get_reg(cpu_, regPC); }

private:
    // Functions 2 and 9, then a RET.
    void ServeBdos() {
        const unsigned function = z80ex_get_reg(cpu_, regBC) & 0xFF;
        const Z80EX_WORD de = z80ex_get_reg(cpu_, regDE);
        if (function == 2) {
            output += static_cast<char>(de & 0xFF);
        } else if (function == 9) {
            for (uint16_t a = de; ram[a] != '$' && output.size() < (1u << 20); ++a)
                output += static_cast<char>(ram[a]);
        }
        const Z80EX_WORD sp = z80ex_get_reg(cpu_, regSP);
        const auto ret = static_cast<Z80EX_WORD>(ram[sp] | ram[static_cast<uint16_t>(sp + 1)] << 8);
        z80ex_set_reg(cpu_, regSP, static_cast<Z80EX_WORD>(sp + 2));
        z80ex_set_reg(cpu_, regPC, ret);
        tstates += bdosTstates_;
    }

    static Z80EX_BYTE MemRead(Z80EX_CONTEXT*, Z80EX_WORD addr, int, void* self) {
        return static_cast<Z80exMachine*>(self)->ram[addr];
    }
    static void MemWrite(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE value, void* self) {
        static_cast<Z80exMachine*>(self)->ram[addr] = value;
    }
    static Z80EX_BYTE PortRead(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
    static void PortWrite(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
    static Z80EX_BYTE IntRead(Z80EX_CONTEXT*, void*) { return 0xFF; }

    const uint64_t bdosTstates_;
    Z80EX_CONTEXT* cpu_;
};

// Runs z80cpu like CpmMachine::Run, but sizes the last slice so that the run
// ends at the first instruction boundary at or past maxTstates.
void RunExactly(CpmMachine& machine, uint64_t maxTstates) {
    constexpr uint64_t kSlice = 1 << 22;
    while (!machine.finished && machine.tstates < maxTstates) {
        const auto slice = static_cast<int32_t>(std::min(kSlice, maxTstates - machine.tstates));
        machine.BudgetPeriod = slice;
        machine.CycleBudget = slice;
        machine.Execute();
    }
}

// T-states z80cpu spends in the BDOS service: a CALL to it runs alone in a
// one-T-state slice, then the service runs until the CALL has returned.
uint64_t BdosServiceTstates() {
    auto probe = std::make_unique<CpmMachine>();
    const uint8_t call[] = {0xCD, CpmMachine::kBdosTrap & 0xFF, CpmMachine::kBdosTrap >> 8};
    probe->LoadProgram(call, sizeof call);
    uint64_t callTstates = 0;
    for (int step = 0; step < 16 && probe->GetPC() != CpmMachine::kLoadAddress + sizeof call; ++step) {
        probe->BudgetPeriod = 1;
        probe->CycleBudget = 1;
        probe->Execute();
        if (step == 0) callTstates = probe->tstates;
    }
    return probe->tstates - callTstates;
}

// Where a side stood at the end of its stretch.
struct Outcome {
    double seconds = std::numeric_limits<double>::infinity();  // best of the runs
    uint64_t tstates = 0;
    uint16_t pc = 0;
    uint32_t crc = 0;
    bool finished = false;
    std::string output;

    double Mhz() const { return static_cast<double>(tstates) / std::max(seconds, 1e-9) / 1e6; }
};

template <class Run>
double Seconds(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ZEXDOC keeps the running CRC of the current group at a fixed place; its
// address is the operand of "ld hl,crcval" in the loop that folds each test's
// result into it: ld b,16 / ld de,nn / ld hl,crcval / ld a,(de) / inc de / call.
// Returns 0 when the program does not contain that loop.
uint16_t FindCrcAddress(const Ram& ram) {
    for (std::size_t a = CpmMachine::kLoadAddress; a + 11 <= CpmMachine::kBdosTrap; ++a) {
        if (ram[a] == 0x06 && ram[a + 1] == 0x10 && ram[a + 2] == 0x11 && ram[a + 5] == 0x21 &&
            ram[a + 8] == 0x1A && ram[a + 9] == 0x13 && ram[a + 10] == 0xCD)
            return static_cast<uint16_t>(ram[a + 6] | ram[a + 7] << 8);
    }
    return 0;
}

uint32_t ReadCrc(const Ram& ram, uint16_t address) {
    uint32_t crc = 0;
    if (address == 0) return 0;
    for (int i = 0; i < 4; ++i) crc = crc << 8 | ram[static_cast<uint16_t>(address + i)];
    return crc;
}

// Parses a positive decimal count; false on anything else.
bool ParseCount(std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 18) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0) return false;
    *value = v;
    return true;
}

// A folder stands for the zexdoc.com inside it.
std::string ResolveProgram(const std::string& given) {
    std::error_code ec;
    if (std::filesystem::is_directory(given, ec))
        return (std::filesystem::path(given) / "zexdoc.com").string();
    return given;
}

std::string Quoted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\n    ";
        else
            out += c;
    }
    return "    " + out;
}

void Usage(const char* argv0) {
    std::fprintf(stderr, "usage: %s [--tstates=N] [--runs=N] [zexdoc.com or its folder]\n", argv0);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t tstates = kDefaultTstates;
    uint64_t runs = kDefaultRuns;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--tstates=")) {
            if (!ParseCount(arg.substr(10), &tstates)) {
                std::fprintf(stderr, "--tstates wants a positive whole number, not '%s'\n", argv[i] + 10);
                return 2;
            }
        } else if (arg.starts_with("--runs=")) {
            if (!ParseCount(arg.substr(7), &runs) || runs > 100) {
                std::fprintf(stderr, "--runs wants a whole number from 1 to 100, not '%s'\n", argv[i] + 7);
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            Usage(argv[0]);
            return 0;
        } else if (!arg.starts_with("-") && program.empty()) {
            program = std::string(arg);
        } else {
            std::fprintf(stderr, "unknown argument '%s'\n", argv[i]);
            Usage(argv[0]);
            return 2;
        }
    }
    if (program.empty()) {
        const char* env = std::getenv("KUVO_TESTDATA");
        program = env && *env ? env : KUVO_TESTDATA_DIR;
    }
    program = ResolveProgram(program);

    auto ours = std::make_unique<CpmMachine>();
    std::string error;
    if (!ours->LoadCom(program, &error)) {
        std::fprintf(stderr, "z80_vs_z80ex: %s\n", error.c_str());
        return 1;
    }
    const Ram image = ours->ram;
    const uint16_t crcAddress = FindCrcAddress(image);

    auto theirs = std::make_unique<Z80exMachine>(BdosServiceTstates());
    if (!theirs->Valid()) {
        std::fprintf(stderr, "z80_vs_z80ex: libz80ex could not create a processor\n");
        return 1;
    }

    std::printf("%s: the first %llu T-states, best of %llu runs per side\n", program.c_str(),
                static_cast<unsigned long long>(tstates), static_cast<unsigned long long>(runs));
    std::fflush(stdout);

    // The sides take turns so that a slow spell of the host hurts both alike.
    Outcome z80cpuSide;
    Outcome z80exSide;
    for (uint64_t run = 0; run < runs; ++run) {
        ours->LoadProgram(image.data() + CpmMachine::kLoadAddress,
                          CpmMachine::kBdosTrap - CpmMachine::kLoadAddress);
        z80cpuSide.seconds = std::min(z80cpuSide.seconds, Seconds([&] { RunExactly(*ours, tstates); }));
        z80cpuSide.tstates = ours->tstates;
        z80cpuSide.pc = static_cast<uint16_t>(ours->GetPC());
        z80cpuSide.crc = ReadCrc(ours->ram, crcAddress);
        z80cpuSide.finished = ours->finished;
        z80cpuSide.output = ours->output;

        theirs->Load(image);
        z80exSide.seconds = std::min(z80exSide.seconds, Seconds([&] { theirs->Run(tstates); }));
        z80exSide.tstates = theirs->tstates;
        z80exSide.pc = theirs->PC();
        z80exSide.crc = ReadCrc(theirs->ram, crcAddress);
        z80exSide.finished = theirs->finished;
        z80exSide.output = theirs->output;
    }

    for (const auto& [name, side] : {std::pair{"z80cpu:  ", &z80cpuSide}, std::pair{"libz80ex:", &z80exSide}})
        std::printf("%s %llu T-states in %.3f s: %.2f MHz\n", name,
                    static_cast<unsigned long long>(side->tstates), side->seconds, side->Mhz());

    // Both sides stop after the same instruction, so what they leave must agree.
    // A program that finished only has its output to compare.
    const bool finished = z80cpuSide.finished && z80exSide.finished;
    const bool alike = z80cpuSide.output == z80exSide.output && z80cpuSide.finished == z80exSide.finished &&
                       (finished || (z80cpuSide.tstates == z80exSide.tstates &&
                                     z80cpuSide.pc == z80exSide.pc && z80cpuSide.crc == z80exSide.crc));
    const auto lines = std::count(z80cpuSide.output.begin(), z80cpuSide.output.end(), '\n');
    if (alike && finished) {
        std::printf("both finished the program with %ld lines printed\n", static_cast<long>(lines));
    } else if (alike) {
        std::printf("both stopped at PC %04X with %ld lines printed", z80cpuSide.pc,
                    static_cast<long>(lines));
        if (crcAddress != 0) std::printf(" and group CRC %08X", z80cpuSide.crc);
        std::printf("\n");
    }
    std::fflush(stdout);
    if (!alike) {
        std::fprintf(stderr, "warning: the two processors did not end the stretch alike\n");
        for (const auto& [name, side] : {std::pair{"z80cpu", &z80cpuSide}, std::pair{"libz80ex", &z80exSide}})
            std::fprintf(stderr, "  %s: T-states %llu, PC %04X, CRC %08X%s, output:\n%s\n", name,
                         static_cast<unsigned long long>(side->tstates), side->pc, side->crc,
                         side->finished ? ", finished" : "", Quoted(side->output).c_str());
    }

    std::printf("speed ratio z80cpu/libz80ex: %.2f\n", z80cpuSide.Mhz() / z80exSide.Mhz());
    return 0;
}
