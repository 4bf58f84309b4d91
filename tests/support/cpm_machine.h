// CpmMachine: a z80cpu on 64 KB of flat RAM with just enough CP/M to run
// .COM programs such as the instruction exercisers.
//
// The program is loaded at 0x0100. The BDOS entry at 0x0005 jumps to a trap
// (ED FE, then RET) at kBdosTrap, which serves function 2 (print E) and
// function 9 (print the '$'-terminated string at DE). Address 0x0000 holds a
// second trap: a program that jumps there has finished.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "z80/z80cpu.h"

class CpmMachine final : public z80cpu {
public:
    static constexpr uint16_t kBdosTrap = 0xFE00;
    static constexpr uint16_t kLoadAddress = 0x0100;

    // All of memory is plain RAM: the processor reaches it directly.
    CpmMachine() {
        directRead_.fill(reinterpret_cast<uintptr_t>(ram.data()));
        directFetch_ = directRead_;
        directWrite_.fill(reinterpret_cast<uintptr_t>(ram.data()));
        Reset();
    }
    ~CpmMachine() = default;

    std::array<uint8_t, 0x10000> ram{};
    std::string output;
    std::ostream* echo = nullptr;  // where console output also goes, as it is printed
    bool finished = false;
    uint64_t tstates = 0;  // T-states reported to the periodic check

    // Loads a .COM image; returns false (and says why in *error) on failure.
    bool LoadCom(const std::string& path, std::string* error) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            *error = "cannot open " + path;
            return false;
        }
        std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (image.empty() || image.size() > 0xFE00 - kLoadAddress) {
            *error = path + " has " + std::to_string(image.size()) + " bytes, not a CP/M program";
            return false;
        }
        LoadProgram(reinterpret_cast<const uint8_t*>(image.data()), image.size());
        return true;
    }

    void LoadProgram(const uint8_t* bytes, std::size_t size) {
        ram.fill(0);
        for (std::size_t i = 0; i < size; ++i) ram[kLoadAddress + i] = bytes[i];
        const uint8_t warmBoot[] = {0xED, 0xFE};                               // 0x0000: trap = exit
        const uint8_t bdosEntry[] = {0xC3, kBdosTrap & 0xFF, kBdosTrap >> 8};  // 0x0005: JP kBdosTrap
        const uint8_t bdos[] = {0xED, 0xFE, 0xC9};                             // trap, RET
        for (int i = 0; i < 2; ++i) ram[i] = warmBoot[i];
        for (int i = 0; i < 3; ++i) ram[5 + i] = bdosEntry[i];
        for (int i = 0; i < 3; ++i) ram[kBdosTrap + i] = bdos[i];
        Reset();
        regs.PC = kLoadAddress;
        regs.SP = kBdosTrap;
        output.clear();
        finished = false;
        tstates = 0;
    }

    // Runs until the program exits or at least maxTstates have passed.
    // Returns true when the program exited.
    bool Run(uint64_t maxTstates) {
        while (!finished && tstates < maxTstates) {
            BudgetPeriod = 1 << 22;
            CycleBudget = 1 << 22;
            Execute();
        }
        return finished;
    }

    uint8_t ReadPort(uint16_t) override { return 0xFF; }
    void WritePort(uint16_t, uint8_t) override {}
    uint8_t ReadMemoryAlt(uint16_t a) override { return ReadMemory(a); }
    void WriteMemoryAlt(uint16_t a, uint8_t v) override { WriteMemory(a, v); }
    uint8_t ReadMemory(uint16_t a) override { return ram[a]; }
    void WriteMemory(uint16_t a, uint8_t v) override { ram[a] = v; }
    void RetiHook() override {}
    void RetnHook() override {}
    bool PeriodicCheck(int32_t t) override {
        tstates += static_cast<uint32_t>(t);
        if (finished) CycleBudget.store(0, std::memory_order_relaxed);  // end the run after the exit trap
        return false;
    }
    int32_t InterruptVector() override { return kNoInterrupt; }

    void TrapHook(Z80Registers* r) override {
        if (r->PC == 2) {  // the warm-boot trap at 0x0000
            finished = true;
            return;
        }
        const std::size_t start = output.size();
        const unsigned function = r->BC & 0xFF;
        if (function == 2) {
            output += static_cast<char>(r->DE & 0xFF);
        } else if (function == 9) {
            for (uint16_t a = static_cast<uint16_t>(r->DE); ram[a] != '$' && output.size() < (1u << 20); ++a)
                output += static_cast<char>(ram[a]);
        }
        if (echo)
            echo->write(output.data() + start, static_cast<std::streamsize>(output.size() - start)).flush();
    }
};
