// TestMachine: a z80cpu on 64 KB of flat RAM that records everything the
// processor asks of its bus, for the processor's unit tests.
//
// It keeps the T-states of every periodic check (and the PC at that moment),
// answers port reads from a map or a default value and records port writes,
// counts the RETI and RETN hooks with the state the processor had when it
// called them, and keeps a copy of the register block at every trap. An
// interrupt request is raised by setting pendingInterrupt: the periodic check
// then asks for an interrupt and the vector operation answers that value
// (and, by default, withdraws the request, as an acknowledged device does).
// Memory accesses that reach the bus are recorded; pages mapped in the
// direct page table never reach it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "z80/z80cpu.h"

class TestMachine final : public z80cpu {
public:
    struct PortWrite {
        uint16_t port;
        uint8_t value;
        bool operator==(const PortWrite&) const = default;
    };
    // Processor state seen by a RETI or RETN hook.
    struct HookCall {
        uint32_t sp;
        uint32_t iff1;
        uint32_t iff2;
    };

    TestMachine() { Reset(); }

    std::array<uint8_t, 0x10000> ram{};

    // Periodic checks: T-states reported and the PC after each instruction.
    std::vector<int32_t> checks;
    std::vector<uint32_t> checkPCs;
    // Called after a periodic check has been recorded.
    std::function<void(TestMachine&)> onCheck;

    // Interrupt request; kNmi for a non-maskable one.
    std::optional<int32_t> pendingInterrupt;
    bool withdrawOnAcknowledge = true;
    int acknowledges = 0;

    // Ports.
    std::map<uint16_t, uint8_t> portValues;
    uint8_t portDefault = 0xFF;
    std::vector<uint16_t> portReads;
    std::vector<PortWrite> portWrites;

    // Hooks.
    std::vector<HookCall> retiCalls;
    std::vector<HookCall> retnCalls;
    std::vector<Z80Registers> traps;
    bool trapPointerWasOwnBlock = true;
    // Calls of the second read and write entries, which the processor
    // itself must never make.
    int altAccesses = 0;
    // Addresses that reached ReadMemory and WriteMemory.
    std::vector<uint16_t> busReads;
    std::vector<uint16_t> busWrites;

    // Maps the 512-byte page at `address` as plain memory that lies at
    // `memory`, for reads and, unless readOnly, for writes.
    void MapDirect(uint16_t address, uint8_t* memory, bool readOnly = false) {
        const unsigned page = address >> kDirectPageShift;
        const uintptr_t base = reinterpret_cast<uintptr_t>(memory) - (page << kDirectPageShift);
        directRead_[page] = base;
        directFetch_[page] = base;
        if (!readOnly) directWrite_[page] = base;
    }

    Z80Registers& Regs() { return regs; }
    const Z80Registers& Regs() const { return regs; }

    uint8_t GetA() const { return static_cast<uint8_t>(regs.AF >> 8); }
    uint8_t GetF() const { return static_cast<uint8_t>(regs.AF); }
    void SetAF(uint8_t a, uint8_t f) { regs.AF = static_cast<uint32_t>(a << 8 | f); }

    void Load(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[address++] = b;
    }
    void Load(uint16_t address, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) ram[address++] = b;
    }
    uint16_t Word(uint16_t address) const {
        return static_cast<uint16_t>(ram[address] | ram[static_cast<uint16_t>(address + 1)] << 8);
    }
    // Pushes a word the way the processor does (for return addresses).
    void PushWord(uint16_t value) {
        regs.SP = (regs.SP - 2) & 0xFFFF;
        ram[regs.SP] = static_cast<uint8_t>(value);
        ram[(regs.SP + 1) & 0xFFFF] = static_cast<uint8_t>(value >> 8);
    }

    // One run of the processor with the given budget and period.
    bool Run(int32_t budget, int32_t period) {
        BudgetPeriod = period;
        CycleBudget = budget;
        return Execute();
    }
    int32_t TotalChecked() const {
        int32_t sum = 0;
        for (int32_t t : checks) sum += t;
        return sum;
    }
    void ClearRecords() {
        checks.clear();
        checkPCs.clear();
        portReads.clear();
        portWrites.clear();
        retiCalls.clear();
        retnCalls.clear();
        traps.clear();
        acknowledges = 0;
    }

    uint8_t ReadPort(uint16_t port) override {
        portReads.push_back(port);
        const auto it = portValues.find(port);
        return it == portValues.end() ? portDefault : it->second;
    }
    void WritePort(uint16_t port, uint8_t value) override { portWrites.push_back({port, value}); }
    uint8_t ReadMemoryAlt(uint16_t address) override {
        ++altAccesses;
        return ram[address];
    }
    void WriteMemoryAlt(uint16_t address, uint8_t value) override {
        ++altAccesses;
        ram[address] = value;
    }
    uint8_t ReadMemory(uint16_t address) override {
        busReads.push_back(address);
        return ram[address];
    }
    void WriteMemory(uint16_t address, uint8_t value) override {
        busWrites.push_back(address);
        ram[address] = value;
    }
    void TrapHook(Z80Registers* registers) override {
        if (registers != &regs) trapPointerWasOwnBlock = false;
        traps.push_back(*registers);
    }
    void RetiHook() override { retiCalls.push_back({regs.SP, regs.IFF1, regs.IFF2}); }
    void RetnHook() override { retnCalls.push_back({regs.SP, regs.IFF1, regs.IFF2}); }
    bool PeriodicCheck(int32_t tstates) override {
        checks.push_back(tstates);
        checkPCs.push_back(regs.PC);
        if (onCheck) onCheck(*this);
        return pendingInterrupt.has_value();
    }
    int32_t InterruptVector() override {
        ++acknowledges;
        if (!pendingInterrupt) return kNoInterrupt;
        const int32_t value = *pendingInterrupt;
        if (withdrawOnAcknowledge) pendingInterrupt.reset();
        return value;
    }
};
