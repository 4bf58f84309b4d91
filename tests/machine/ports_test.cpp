// The port map, the status bytes, the board's port messages, the interrupt
// acknowledge and PS/2 line ports, the periodic check (audio period, the
// breakpoint, the interrupt request) and interrupts taken by real Z80 code:
// modes 1 and 2, NMI while halted, DI and EI with a request pending, and the
// CP/M call trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "machine/fake_host.h"

namespace {

using Texts = std::vector<std::string>;

// A 512-byte boot ROM assembled by hand: bytes placed at addresses.
class Rom {
public:
    Rom& At(uint16_t address, std::initializer_list<uint8_t> code) {
        for (uint8_t b : code) bytes_.at(address++) = b;
        return *this;
    }
    Rom& Fill(uint16_t address, std::size_t count, uint8_t b) {
        for (std::size_t i = 0; i < count; ++i) bytes_.at(address++) = b;
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(TKUVOBoard::kRomSize, 0x00);
};

// The processor's stack starts at 0xF000, which is RAM page 1 with the
// power-on paging: the word on top of the stack.
uint16_t StackTop(TKUVOBoard& board) {
    const uint32_t sp = board.Registers().SP;
    return static_cast<uint16_t>(board.ReadMemory(static_cast<uint16_t>(sp)) |
                                 board.ReadMemory(static_cast<uint16_t>(sp + 1)) << 8);
}

class Ports : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        WriteConfig("");
        board = &MakeBoard();
        diag = std::make_unique<DiagSink>(dir_ / "kuvoemu.log");
        board->SetDiagnostics(&diag->channel);
        board->Registers().PC = 0x1234;
    }
    void TearDown() override {
        if (board_) board_->SetDiagnostics(nullptr);
        BoardTest::TearDown();
    }
    // Sets the timer's interrupt flag the way the hardware does: a seed of
    // 0xFF overflows after one step of 256 T-states.
    void RaiseTimer() {
        board->WritePort(0x07, 0xFF);
        board->PeriodicCheck(256);
        ASSERT_TRUE(board->GetTimer().IsIRQSet());
    }

    TKUVOBoard* board = nullptr;
    std::unique_ptr<DiagSink> diag;
};

// ---- Reads ------------------------------------------------------------------

TEST_F(Ports, SystemRegistersReadBackThroughEveryMirror) {
    struct Row {
        uint16_t writePort;
        uint8_t value;
        uint16_t readPort;
        uint8_t expected;
    };
    const Row rows[] = {
        {0x0000, 0x9A, 0x0000, 0x9A}, {0x0040, 0x5B, 0x0000, 0x5B}, {0xFF00, 0x12, 0x12C0, 0x12},
        {0x000B, 0xE1, 0x000B, 0xE1}, {0x00CB, 0x07, 0x344B, 0x07}, {0x0020, 0x3F, 0x0020, 0x0F},
        {0x00A0, 0xF2, 0x0060, 0x02},
    };
    for (const Row& row : rows) {
        board->WritePort(row.writePort, row.value);
        EXPECT_EQ(board->ReadPort(row.readPort), row.expected) << std::hex << row.readPort;
    }
}

TEST_F(Ports, UnlistedPortsReadZeroAndIgnoreWritesSilently) {
    diag->EnableAll();
    board->WritePort(0x00, 0x85);
    board->WritePort(0x0B, 0x46);
    board->WritePort(0x20, 0x03);
    board->WritePort(0x21, 0x02);
    board->WritePort(0x01, 0x8F);
    diag->Take();

    std::vector<uint16_t> quiet = {0x04, 0x05, 0x0C, 0x0E, 0x0F, 0x21};
    for (uint16_t p = 0x22; p <= 0x2F; ++p) quiet.push_back(p);
    for (const uint16_t p : quiet) {
        for (const uint16_t high : {0x0000, 0xA500})
            EXPECT_EQ(board->ReadPort(p | high), 0x00) << std::hex << p;
    }
    for (const uint16_t p : {0x04, 0x09, 0x0C, 0x0E, 0x0F, 0x22, 0x2F, 0x64, 0xEF}) board->WritePort(p, 0xFF);
    EXPECT_EQ(diag->Take(), Texts{});
    EXPECT_EQ(board->sys_mem_select, 0x85);
    EXPECT_EQ(board->sys_alt_write_page, 0x46);
    EXPECT_EQ(board->sys_low_page, 0x03);
    EXPECT_EQ(board->sys_vram_location, 0x4000);
    EXPECT_EQ(board->sys_irq_enable, 0x8F);
    EXPECT_FALSE(board->GetTimer().IsIRQSet());
}

TEST_F(Ports, DevicePortsReachTheirDevices) {
    // SD control bits come back in bits 3-2.
    board->WritePort(0x06, 0xFC);
    EXPECT_EQ(board->ReadPort(0x06), 0x0C);
    board->WritePort(0x46, 0x04);
    EXPECT_EQ(board->ReadPort(0x06), 0x04);
    board->WritePort(0x06, 0xF3);
    EXPECT_EQ(board->ReadPort(0x06), 0x00);
    // Video status, the same as at memory address 0x0700.
    EXPECT_EQ(board->ReadPort(0x07), board->ReadMemory(0x0700));
    EXPECT_EQ(board->ReadPort(0x07) & 0x20, 0x20);
    // The timer seed, and the audio enable and status.
    board->WritePort(0x07, 0x80);
    EXPECT_EQ(board->GetTimer().Seed(), 0x80);
    board->WritePort(0x08, 0x05);
    EXPECT_EQ(board->ReadPort(0x08), 0x05);
    EXPECT_EQ(board->ReadPort(0x48), board->GetAudio().ReadStatus());
    // Empty keyboard and mouse queues read 0.
    EXPECT_EQ(board->ReadPort(0x02), 0x00);
    EXPECT_EQ(board->ReadPort(0x03), 0x00);
}

TEST_F(Ports, AudioRegisterWritesTakeTheHighByteFromThePortAddress) {
    // OUT (C),A to port 0x12 with B = 0x34 and A = 0x56: channel 0's period.
    board->WritePort(0x3412, 0x56);
    EXPECT_EQ(board->GetAudio().Rate(0), TKUVOAudioSystem::RateFor(0x3456));
    EXPECT_EQ(board->ReadPort(0x0012), 0x56);
    // Port 0x5F: register 0x1F, channel 3's volume; 0x1C: its location.
    board->WritePort(0x005F, 0x20);
    EXPECT_EQ(board->GetAudio().Volume(3), 0x20);
    EXPECT_EQ(board->ReadPort(0xFF1F), 0x20);
    board->WritePort(0x0110, 0x00);  // channel 0 location 0x0100
    board->WritePort(0x0011, 0x08);  // duration 8 words
    board->WritePort(0x08, 0x01);
    EXPECT_EQ(board->GetAudio().StartAddress(0), TKUVOAudioSystem::kSampleBase + 0x200);
    EXPECT_EQ(board->GetAudio().Length(0), 16u);
}

// ---- Status bytes --------------------------------------------------------------

TEST_F(Ports, InterruptStatusByteShowsTheTimerAndIdleLinks) {
    // After reset both PS/2 devices hold their lines low and nothing waits.
    EXPECT_EQ(board->ReadPort(0x01), 0x00);
    RaiseTimer();
    EXPECT_EQ(board->ReadPort(0x01), 0x04);
    EXPECT_EQ(board->ReadPort(0x41), 0x04);
    board->WritePort(0x02, 0x04);
    EXPECT_EQ(board->ReadPort(0x01), 0x00);
}

TEST_F(Ports, SystemHardwareFlagsReadTheConstantOneBitAtATime) {
    for (unsigned n = 0; n < 16; ++n) {
        const bool bit = ((0x0664u >> n) & 1u) != 0;
        for (const unsigned top : {0x0u, 0xAu}) {  // bits 15-12 are ignored
            const auto port = static_cast<uint16_t>((top << 12) | (n << 8) | 0x09);
            EXPECT_EQ(board->ReadPort(port), bit ? 0xA0 : 0x20) << std::hex << port;
        }
    }
    EXPECT_EQ(board->ReadPort(0x0549) & 0x80, 0x80);  // a mirror of 0x09, n = 5
    EXPECT_EQ(board->ReadPort(0x0309) & 0x80, 0x00);
    RaiseTimer();
    EXPECT_EQ(board->ReadPort(0x0209), 0xA4);
}

// ---- The board's messages -----------------------------------------------------------

TEST_F(Ports, SystemPortWritesPostExactTexts) {
    diag->Enable({DiagCategory::KUVOMisc});
    struct Row {
        uint16_t port;
        uint8_t value;
        const char* text;
    };
    const Row rows[] = {
        {0x00, 0x0A, "sys_mem_select Write 0x0A @ 0x1234"},
        {0x40, 0xAB, "sys_mem_select Write 0xAB @ 0x1234"},
        {0x01, 0x84, "sys_irq_enable Write 0x84 @ 0x1234"},
        {0x0B, 0xC0, "sys_alt_write_page Write 0xC0 @ 0x1234"},
        {0x20, 0x3F, "sys_low_page Write 0x3F @ 0x1234"},  // as written, before masking
        {0x21, 0x0C, "sys_vram_location Write 0x0C (0x8000) @ 0x1234"},
        {0x21, 0x00, "sys_vram_location Write 0x00 (0x2000) @ 0x1234"},
        {0x21, 0x01, "sys_vram_location Write 0x01 (0x2000) @ 0x1234"},
        {0x21, 0xFF, "sys_vram_location Write 0xFF (0xE000) @ 0x1234"},
    };
    for (const Row& row : rows) {
        board->WritePort(row.port, row.value);
        const auto rowsPosted = diag->TakeRows();
        ASSERT_EQ(rowsPosted.size(), 1u) << row.text;
        EXPECT_EQ(rowsPosted[0].category, DiagCategory::KUVOMisc);
        EXPECT_EQ(rowsPosted[0].text, row.text);
    }
    EXPECT_EQ(board->sys_low_page, 0x0F);
    board->Registers().PC = 0xBEEF;
    board->WritePort(0x0509, 0x00);  // a write to the flags port is ignored
    EXPECT_EQ(board->ReadPort(0x0509), 0xA0);
    EXPECT_EQ(diag->Take(), Texts{"Read from SysHW Port (0x0509): 0xA0 @ 0xBEEF"});
}

TEST_F(Ports, MessagesNeedTheirCategory) {
    diag->Enable({DiagCategory::CPU});
    board->WritePort(0x00, 0x01);
    board->ReadPort(0x0509);
    board->WritePort(0x21, 0x02);
    EXPECT_EQ(diag->Take(), Texts{});
    board->WritePort(0x3F, 0x01);
    EXPECT_EQ(diag->Take(), Texts{"Wrote 0x01 to Port 0x3F @ 0x1234"});
    diag->channel.SetEnabled(DiagCategory::CPU, false);
    diag->Enable({DiagCategory::KUVOMisc});
    board->ReadPort(0x35);
    board->WritePort(0x35, 0x00);
    EXPECT_EQ(diag->Take(), Texts{});
}

TEST_F(Ports, GenericPortMessagesShowTheWholeAddressAndThePcAfterTheInstruction) {
    const std::vector<uint8_t> program = Rom()
                                             .At(0x0000,
                                                 {
                                                     0x01, 0x35, 0x12,  // LD BC,0x1235
                                                     0xED, 0x78,        // IN A,(C)
                                                     0x3E, 0xAB,        // LD A,0xAB
                                                     0xD3, 0x3A,        // OUT (0x3A),A: port 0xAB3A
                                                     0xDB, 0x25,        // IN A,(0x25): no message
                                                     0xDB, 0x30,        // IN A,(0x30): port 0x0030
                                                     0x76,              // HALT
                                                 })
                                             .Bytes();
    board->SetDiagnostics(nullptr);
    board = &MakeBoardWithRom(program);
    board->SetDiagnostics(&diag->channel);
    diag->Enable({DiagCategory::CPU, DiagCategory::KUVOMisc});
    Run(*board, 100);
    EXPECT_EQ(diag->Take(), (Texts{"Read from Port 0x1235 @ 0x0005", "Wrote 0xAB to Port 0xAB3A @ 0x0009",
                                   "Read from Port 0x30 @ 0x000D"}));
    const auto rows = diag->channel.Rows();
    EXPECT_EQ(board->Registers().AF >> 8, 0x00u);  // the 0x30 read gave 0
}

// ---- Acknowledge and PS/2 line control ----------------------------------------------

TEST_F(Ports, AcknowledgeActsOnEachSetBitFromBitZeroUp) {
    diag->Enable({DiagCategory::Timer, DiagCategory::Audio});
    RaiseTimer();
    diag->Take();

    board->WritePort(0x02, 0x02);  // the mouse only
    EXPECT_TRUE(board->GetTimer().IsIRQSet());
    EXPECT_EQ(diag->Take(), Texts{});

    board->WritePort(0x02, 0x05);  // keyboard and timer
    EXPECT_FALSE(board->GetTimer().IsIRQSet());
    EXPECT_EQ(diag->Take(), Texts{"IRQ Cleared"});

    board->WritePort(0x02, 0x30);
    EXPECT_EQ(diag->Take(), (Texts{"Clear Audio Loop on Channel: 0", "Clear Audio Loop on Channel: 1"}));

    board->WritePort(0x42, 0xFF);
    EXPECT_EQ(diag->Take(),
              (Texts{"IRQ Cleared", "Clear Audio Loop on Channel: 0", "Clear Audio Loop on Channel: 1",
                     "Clear Audio Loop on Channel: 2", "Clear Audio Loop on Channel: 3"}));
}

// The PS/2 request to send: hold the clock low, pull data low, release the
// clock. The device then clocks the transfer; its clock line shows in the
// status byte (keyboard bit 4, mouse bit 6) after one half-period.
TEST_F(Ports, LineControlDrivesEachDevicesOwnLines) {
    diag->Enable({DiagCategory::KBMouse});
    struct Row {
        const char* device;
        uint8_t pullClock, pullDataReleaseClock, statusClockBit;
    };
    for (const Row& row : {Row{"keyboard", 0x10, 0x20, 0x10}, Row{"mouse", 0x40, 0x80, 0x40}}) {
        SCOPED_TRACE(row.device);
        ASSERT_TRUE(board->ColdReset());
        diag->Take();
        board->WritePort(0x03, row.pullClock);
        EXPECT_EQ(diag->Take(), Texts{"Comms Inhibited by host"});
        board->WritePort(0x03, row.pullDataReleaseClock);
        EXPECT_EQ(diag->Take(), Texts{"Host is RTS"});
        EXPECT_EQ(board->ReadPort(0x01) & 0xF0, 0x00);
        board->PeriodicCheck(1151);
        EXPECT_EQ(board->ReadPort(0x01) & 0xF0, row.statusClockBit);
    }
    // Pulling the clock without the data line starts nothing.
    ASSERT_TRUE(board->ColdReset());
    diag->Take();
    board->WritePort(0x03, 0x50);
    board->WritePort(0x03, 0x00);
    EXPECT_EQ(diag->Take(), (Texts{"Comms Inhibited by host", "Comms Inhibited by host"}));
    board->PeriodicCheck(5000);
    EXPECT_EQ(board->ReadPort(0x01) & 0xF0, 0x00);
}

// Host keys arrive from the user-interface thread between the processor's
// accesses: the request shows within one video line even if the program
// touches no device, and stays until every byte is read.
TEST_F(Ports, HostKeysRaiseTheKeyboardRequestUntilEveryByteIsRead) {
    board->WritePort(0x01, 0x81);
    board->PeriodicCheck(4);
    diag->Enable({DiagCategory::KBMouse});
    board->HostKeyUp(0x41, 0);  // F0 1C
    int32_t waited = 0;
    while (!board->PeriodicCheck(4) && waited < 1024) waited += 4;
    EXPECT_LT(waited, 1024);
    EXPECT_EQ(board->ReadPort(0x01) & 0x03, 0x01);
    board->WritePort(0x02, 0x01);  // the acknowledge clears the flag, not the request
    EXPECT_TRUE(board->PeriodicCheck(4));
    EXPECT_EQ(board->ReadPort(0x02), 0xF0);
    EXPECT_TRUE(board->PeriodicCheck(4));
    EXPECT_EQ(board->ReadPort(0x02), 0x1C);
    EXPECT_FALSE(board->PeriodicCheck(4));
    EXPECT_EQ(board->ReadPort(0x02), 0x00);
    EXPECT_EQ(board->ReadPort(0x03), 0x00);  // the mouse sends nothing
    EXPECT_EQ(diag->Take(), (Texts{"Key Release 0x0041, 0x0000", "IRQ Flag Cleared"}));
}

// ---- The periodic check -----------------------------------------------------------

TEST_F(Ports, PeriodicCheckCountsTStatesAndUpdatesAudioEvery5025) {
    struct Step {
        int32_t tstates;
        uint32_t audioCyclesAfter;
    };
    const Step steps[] = {{4, 4}, {5020, 5024}, {1, 0}, {5030, 5}, {23, 28}, {10050, 5053}, {4, 32}};
    uint32_t total = 0;
    for (const Step& s : steps) {
        board->PeriodicCheck(s.tstates);
        board->ReadPort(0x00);  // the devices are up to date whenever the program looks
        total += static_cast<uint32_t>(s.tstates);
        EXPECT_EQ(board->AudioCycles, s.audioCyclesAfter) << s.tstates;
    }
    EXPECT_EQ(board->Statistics().executedTStates, total);
    EXPECT_EQ(board->TotalTStates(), total);
}

TEST_F(Ports, PlayingChannelsAreNoInterruptRequest) {
    board->WritePort(0x01, 0x8F);
    // Samples of 0xFFFF words (over 4 s) cannot end within the first fills.
    for (uint16_t port : {0xFF11, 0xFF15, 0xFF19, 0xFF1D}) board->WritePort(port, 0xFF);
    board->WritePort(0x08, 0x0F);  // status bits 3-0: started, not looped
    ASSERT_EQ(board->GetAudio().ReadStatus(), 0x0F);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(board->PeriodicCheck(5025));
    EXPECT_FALSE(board->IrqPending);
}

TEST_F(Ports, EndOfSampleRequestsAnInterruptAtTheUpdateOnly) {
    board->WritePort(0x01, 0x88);
    board->WritePort(0x08, 0x04);  // channel 2, duration 0: it ends at every sample step
    EXPECT_FALSE(board->PeriodicCheck(5024));
    EXPECT_TRUE(board->PeriodicCheck(1));  // the Update mixes the channel: end of sample
    EXPECT_EQ(board->ReadPort(0x08), 0x44);
    EXPECT_FALSE(board->PeriodicCheck(4));  // between updates the request is down again
    board->WritePort(0x02, 0x40);
    EXPECT_EQ(board->GetAudio().ReadStatus(), 0x04);
}

TEST_F(Ports, InterruptRequestFollowsTheEnableBits) {
    struct Row {
        uint8_t enable;
        bool timer;
        bool request;
    };
    const Row rows[] = {
        {0x84, true, true},  {0x04, true, false},  {0x80, true, false}, {0x8F, true, true},
        {0xFB, true, false}, {0x84, false, false}, {0xF4, true, true},  {0x00, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int{row.enable} << (row.timer ? " timer" : ""));
        board->WritePort(0x01, row.enable);
        board->WritePort(0x02, 0x04);
        if (row.timer) RaiseTimer();
        EXPECT_EQ(board->PeriodicCheck(4), row.request);
        EXPECT_EQ(board->IrqPending, row.request);
    }
}

TEST_F(Ports, InterruptVectorPrefersNmiAndNeedsIff1ForTheRest) {
    board->WritePort(0x01, 0x84);
    RaiseTimer();
    ASSERT_TRUE(board->PeriodicCheck(4));
    board->Registers().IFF1 = 0;
    EXPECT_EQ(board->InterruptVector(), -1);
    EXPECT_TRUE(board->IrqPending);  // kept until the next check recomputes it

    board->RequestNmi();
    board->Registers().IFF1 = 1;
    EXPECT_TRUE(board->PeriodicCheck(4));
    EXPECT_EQ(board->InterruptVector(), -2);
    EXPECT_FALSE(board->NmiPending);
    EXPECT_EQ(board->InterruptVector(), 1);
    EXPECT_FALSE(board->IrqPending);
    EXPECT_EQ(board->InterruptVector(), -1);

    // An NMI request alone makes the check ask, whatever the enables say.
    board->WritePort(0x01, 0x00);
    board->RequestNmi();
    board->RequestNmi();
    EXPECT_TRUE(board->PeriodicCheck(4));
    EXPECT_EQ(board->InterruptVector(), -2);
    EXPECT_FALSE(board->PeriodicCheck(4));
}

TEST_F(Ports, BreakpointEndsTheRunAndRepaints) {
    board = &MakeBoardWithRom(Rom().Bytes());  // NOPs
    const int32_t lineBefore = board->GetVideo().CurrentLine();
    board->BreakpointAddress = 0x0005;
    board->CycleBudget = 1000;
    board->BudgetPeriod = 50;
    EXPECT_FALSE(board->Execute());
    EXPECT_EQ(board->Registers().PC, 0x0005u);
    EXPECT_EQ(board->CycleBudget, -10 + 50);
    EXPECT_EQ(host_.screenRepaints, 1);
    // The stop does not move the display on: five NOPs are not a line.
    EXPECT_EQ(board->GetVideo().CurrentLine(), lineBefore);
    EXPECT_EQ(board->TotalTStates(), 5u * 4u);

    // Off (and out of range) it never matches.
    for (const int32_t off : {TKUVOBoard::kBreakpointOff, 0x10000, 0x10005}) {
        board->BreakpointAddress = off;
        board->Registers().PC = 0;
        EXPECT_TRUE(Run(*board, 400));
    }
    EXPECT_EQ(host_.screenRepaints, 1);
}

// An NMI or a stop asked for between two instructions (from the menu or the
// debugger, on another thread) acts at the check after the next one, also in
// the middle of a stretch where the devices need nothing.
TEST_F(Ports, NmiAndStopAreSeenAtTheNextCheck) {
    board->CycleBudget = 100000;
    board->PeriodicCheck(4);
    ASSERT_FALSE(board->PeriodicCheck(4));
    board->RequestNmi();
    EXPECT_TRUE(board->PeriodicCheck(4));
    EXPECT_EQ(board->InterruptVector(), -2);
    EXPECT_FALSE(board->PeriodicCheck(4));

    board->StopRun();
    EXPECT_FALSE(board->PeriodicCheck(4));
    EXPECT_EQ(board->CycleBudget, 0);
    EXPECT_EQ(board->Statistics().executedTStates, board->TotalTStates());  // the run ends here
}

// The devices are clocked lazily; whichever way a run ends, they have been
// handed every T-state of it (the statistics counter only moves at a hand-over).
TEST_F(Ports, EveryWayARunEndsLeavesTheDevicesCurrent) {
    // IM 1; the timer interrupts (seed 0xFF, enable 0x84) while interrupts
    // are still off; NOPs at 0x0100 until EI; NOP; HALT at 0x0164.
    const Rom rom = Rom()
                        .At(0x0000, {0xED, 0x56, 0x3E, 0xFF, 0xD3, 0x07, 0x3E, 0x84, 0xD3, 0x01})
                        .At(0x000A, {0xC3, 0x00, 0x01})  // JP 0x0100
                        .At(0x0038, {0x76})              // HALT
                        .Fill(0x0100, 100, 0x00)
                        .At(0x0164, {0xFB, 0x00, 0x76});
    struct Row {
        const char* name;
        int32_t budget;  // for the run from the NOP before the EI
        int32_t breakpoint;
        uint32_t pcAfter;
    };
    const Row rows[] = {
        // NOP (4) and EI with its NOP (8) leave 3 of 15; the interrupt entry
        // of mode 1 spends 11 more, which no periodic check is told of.
        {"interrupt entry", 15, TKUVOBoard::kBreakpointOff, 0x0038},
        {"budget", 9, TKUVOBoard::kBreakpointOff, 0x0038},
        {"breakpoint", 1000, 0x0164, 0x0164},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        board = &MakeBoardWithRom(rom.Bytes());
        while (board->Registers().PC != 0x0163) Step(*board);
        ASSERT_TRUE(board->IrqPending);  // taken as soon as EI lets it
        board->BreakpointAddress = row.breakpoint;
        Run(*board, row.budget);
        EXPECT_EQ(board->Registers().PC, row.pcAfter);
        EXPECT_EQ(board->Statistics().executedTStates, board->TotalTStates());
    }
}

// A breakpoint makes the check look after every instruction; nothing else
// may change with it: two boards, one with a breakpoint that is never
// reached, run a timer-interrupt program alike.
TEST_F(Ports, UnreachedBreakpointChangesNothing) {
    const Rom rom = Rom()
                        .At(0x0000, {0xED, 0x56})  // IM 1
                        .At(0x0002, {0x3E, 0xFF, 0xD3, 0x07, 0x3E, 0x84, 0xD3, 0x01})
                        .At(0x000A, {0xFB, 0x00, 0x18, 0xFD})  // EI; NOP; JR to the NOP
                        .At(0x0038, {0xF5, 0x3E, 0x04, 0xD3, 0x02, 0x21, 0x00, 0x10, 0x34, 0xF1, 0xFB, 0xED, 0x4D});
    board = &MakeBoardWithRom(rom.Bytes());
    TKUVOBoard other(host_, BoardOptions{dir_, /*startThreads=*/false});
    other.BreakpointAddress = 0x8000;
    for (int run = 0; run < 20; ++run) {
        Run(*board, 2999);
        Run(other, 2999);
    }
    Z80Registers a{};
    Z80Registers b{};
    board->GetRegisters(&a);
    other.GetRegisters(&b);
    a.R = b.R = 0;  // random at reset
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_GT(board->Ram()[0x1000], 100);  // about one interrupt per 256 T-states
    EXPECT_EQ(board->Ram()[0x1000], other.Ram()[0x1000]);
    EXPECT_EQ(board->TotalTStates(), other.TotalTStates());
    EXPECT_EQ(board->GetVideo().CurrentLine(), other.GetVideo().CurrentLine());
    EXPECT_EQ(board->GetVideo().BeamCycle(), other.GetVideo().BeamCycle());
    EXPECT_EQ(board->GetTimer().Counter(), other.GetTimer().Counter());
}

// ---- Interrupts taken by real code ------------------------------------------------------

// Sets up the timer to interrupt every 256 T-states: seed 0xFF, enable 0x84.
constexpr std::initializer_list<uint8_t> kTimerEvery256 = {
    0x3E, 0xFF, 0xD3, 0x07,  // LD A,0xFF; OUT (0x07),A
    0x3E, 0x84, 0xD3, 0x01,  // LD A,0x84; OUT (0x01),A
};
// Counts into RAM 0x1000, acknowledges the timer and returns with interrupts on.
constexpr std::initializer_list<uint8_t> kCountingHandler = {
    0xF5,              // PUSH AF
    0x3E, 0x04,        // LD A,4
    0xD3, 0x02,        // OUT (0x02),A
    0x21, 0x00, 0x10,  // LD HL,0x1000
    0x34,              // INC (HL)
    0xF1,              // POP AF
    0xFB,              // EI
    0xED, 0x4D,        // RETI
};

class Interrupts : public Ports {};

TEST_F(Interrupts, Mode1CallsAddress38) {
    const Rom rom = Rom()
                        .At(0x0000, {0xED, 0x56})  // IM 1
                        .At(0x0002, kTimerEvery256)
                        .At(0x000A, {0xFB, 0x76, 0x18, 0xFD})  // EI; HALT; JR to the HALT
                        .At(0x0038, kCountingHandler);
    board = &MakeBoardWithRom(rom.Bytes());
    for (int i = 0; i < 200 && board->Registers().PC != 0x0038; ++i) Step(*board);
    ASSERT_EQ(board->Registers().PC, 0x0038u);
    EXPECT_EQ(StackTop(*board), 0x000C);  // the instruction after the HALT
    EXPECT_EQ(board->Registers().HALT, 0u);
    EXPECT_EQ(board->Registers().IFF1, 0u);

    // Then one interrupt per timer period, each acknowledged.
    RunFor(*board, 256 * 100);
    const int count = board->Ram()[0x1000];
    EXPECT_GE(count, 95);
    EXPECT_LE(count, 101);
}

TEST_F(Interrupts, Mode2FetchesTheHandlerFromTheTableAtI) {
    const Rom rom = Rom()
                        .At(0x0000, {0x3E, 0x80, 0xED, 0x47, 0xED, 0x5E})  // LD A,0x80; LD I,A; IM 2
                        .At(0x0006, kTimerEvery256)
                        .At(0x000E, {0xFB, 0x76, 0x18, 0xFD})
                        .At(0x0038, {0x3E, 0x01, 0x32, 0x02, 0x10, 0x76})  // must not run
                        .At(0x0120, kCountingHandler);
    board = &MakeBoardWithRom(rom.Bytes());
    board->Ram()[0x8001] = 0x20;  // I * 0x100 + 1, in RAM page 1
    board->Ram()[0x8002] = 0x01;
    board->Ram()[0x8000] = 0x38;  // a neighbouring slot that must not be used
    board->Ram()[0x8003] = 0x00;
    for (int i = 0; i < 200 && board->Registers().PC != 0x0120; ++i) Step(*board);
    ASSERT_EQ(board->Registers().PC, 0x0120u);
    EXPECT_EQ(StackTop(*board), 0x0010);
    RunFor(*board, 256 * 20);
    EXPECT_GE(board->Ram()[0x1000], 15);
    EXPECT_EQ(board->Ram()[0x1002], 0);
}

TEST_F(Interrupts, NmiWakesAHaltedProcessorWithInterruptsOff) {
    const Rom rom = Rom()
                        .At(0x0000, {0xF3, 0x76, 0x18, 0xFD})               // DI; HALT; JR to the HALT
                        .At(0x0066, {0x21, 0x01, 0x10, 0x34, 0xED, 0x45});  // LD HL,0x1001; INC (HL); RETN
    board = &MakeBoardWithRom(rom.Bytes());
    Run(*board, 100);
    ASSERT_EQ(board->Registers().HALT, 1u);
    ASSERT_EQ(board->Registers().PC, 0x0001u);
    ASSERT_EQ(board->sys_irq_enable, 0);

    board->RequestNmi();
    board->RequestNmi();  // twice before the next instruction: one NMI
    Step(*board);
    EXPECT_EQ(board->Registers().PC, 0x0066u);
    EXPECT_EQ(StackTop(*board), 0x0002);
    EXPECT_EQ(board->Registers().HALT, 0u);
    Run(*board, 200);
    EXPECT_EQ(board->Ram()[0x1001], 1);
    EXPECT_EQ(board->Registers().HALT, 1u);
    EXPECT_EQ(board->Registers().PC, 0x0001u);
}

// Interrupts off, the timer set up, then a NOP sled at 0x0100 that outlasts
// the first timer period; the handler at 0x0038 just halts.
Rom SledProgram() {
    return Rom()
        .At(0x0000, {0xF3, 0xED, 0x56})  // DI; IM 1
        .At(0x0003, kTimerEvery256)
        .At(0x000B, {0xC3, 0x00, 0x01})  // JP 0x0100
        .At(0x0038, {0x76})
        .Fill(0x0100, 0x100, 0x00);
}

TEST_F(Interrupts, PendingRequestWaitsForEi) {
    const Rom rom = SledProgram().At(0x0150, {0xFB});  // EI, then NOPs
    board = &MakeBoardWithRom(rom.Bytes());
    while (board->Registers().PC != 0x0150) {
        Step(*board);
        ASSERT_LT(board->Registers().PC, 0x0151u) << "taken while interrupts were off";
    }
    EXPECT_TRUE(board->GetTimer().IsIRQSet());
    EXPECT_TRUE(board->IrqPending);
    Step(*board);  // EI and the instruction after it, then the interrupt
    EXPECT_EQ(board->Registers().PC, 0x0038u);
    EXPECT_EQ(StackTop(*board), 0x0152);
}

TEST_F(Interrupts, RequestThatWentAwayWhileDisabledIsNotTaken) {
    const Rom rom = SledProgram()
                        .At(0x0140, {0x3E, 0x04, 0xD3, 0x02})  // acknowledge the timer
                        .At(0x0150, {0xFB});                   // EI, then NOPs
    board = &MakeBoardWithRom(rom.Bytes());
    while (board->Registers().PC != 0x0140) Step(*board);
    ASSERT_TRUE(board->IrqPending);
    Step(*board);
    Step(*board);  // the OUT; its check sees the source gone
    EXPECT_FALSE(board->GetTimer().IsIRQSet());
    EXPECT_FALSE(board->IrqPending);
    while (board->Registers().PC != 0x0150) Step(*board);
    Step(*board);
    EXPECT_EQ(board->Registers().PC, 0x0152u);
    // The next timer period is taken at the first check that sees it.
    for (int i = 0; i < 200; ++i) {
        Step(*board);
        if (board->GetTimer().IsIRQSet()) break;
        ASSERT_NE(board->Registers().PC, 0x0038u);
    }
    EXPECT_EQ(board->Registers().PC, 0x0038u);
}

// Raster requests have no enable bit of their own on the board: bit 7 alone
// lets them through. Target line 1, raster enabled through the video
// registers; the request comes once line 0 has been generated.
TEST_F(Ports, RasterRequestNeedsOnlyTheMasterEnable) {
    board->WriteMemory(0x0205, 0x01);
    board->WriteMemory(0x0204, 0x02);
    board->WritePort(0x01, 0x80);
    EXPECT_FALSE(board->PeriodicCheck(1000));
    EXPECT_TRUE(board->PeriodicCheck(100));
    EXPECT_EQ(board->ReadPort(0x01) & 0x08, 0x08);
    board->WritePort(0x01, 0x7F);
    EXPECT_FALSE(board->PeriodicCheck(4));
    // Pending shows in the status byte whether or not it is enabled.
    board->WriteMemory(0x0204, 0x00);
    EXPECT_EQ(board->ReadPort(0x01) & 0x08, 0x08);
}

// ---- The CP/M trace -------------------------------------------------------------------

TEST_F(Ports, CpmTraceOfEdFeUsesLowerCaseAndChangesNothing) {
    const Rom rom = Rom().At(0x0000, {
                                         0x3E, 0x01,        // LD A,1
                                         0x11, 0x02, 0x00,  // LD DE,2
                                         0x01, 0x03, 0x00,  // LD BC,3
                                         0x21, 0xEF, 0xBE,  // LD HL,0xBEEF
                                         0x37,              // SCF
                                         0xED, 0xFE,        // trap: WR
                                         0xB7,              // OR A (carry clear)
                                         0xED, 0xFE,        // trap: RD
                                         0x76,              // HALT
                                     });
    board->SetDiagnostics(nullptr);
    board = &MakeBoardWithRom(rom.Bytes());
    board->SetDiagnostics(&diag->channel);

    // Not listed while its category is off.
    Run(*board, 200);
    EXPECT_EQ(diag->Take(), Texts{});
    const Z80Registers before = board->Registers();

    ASSERT_TRUE(board->ColdReset());
    diag->Enable({DiagCategory::Unused});
    Run(*board, 200);
    const auto rows = diag->TakeRows();
    ASSERT_EQ(rows.size(), 4u);
    for (const DiagRow& row : rows) EXPECT_EQ(row.category, DiagCategory::Unused);
    EXPECT_EQ(rows[0].text, "PC=0x000e: CPM WR DSK=0x01 TRK=0x0002 SEC=0x0003 BUF=0xbeef");
    EXPECT_EQ(rows[1].text, "Offset=0x00010600");
    EXPECT_EQ(rows[2].text, "PC=0x0011: CPM RD DSK=0x01 TRK=0x0002 SEC=0x0003 BUF=0xbeef");
    EXPECT_EQ(rows[3].text, "Offset=0x00010600");
    const Z80Registers& after = board->Registers();
    EXPECT_EQ(after.AF, before.AF);
    EXPECT_EQ(after.BC, 3u);
    EXPECT_EQ(after.DE, 2u);
    EXPECT_EQ(after.HL, 0xBEEFu);
    EXPECT_EQ(after.PC, before.PC);
}

TEST_F(Ports, CpmTraceTakesTheRegistersItIsGiven) {
    diag->Enable({DiagCategory::Unused});
    Z80Registers r{};
    r.AF = 0xFF00;
    r.DE = 0xFFFF;
    r.BC = 0xFFFF;
    r.HL = 0x0000;
    r.PC = 0xABCD;
    board->TrapHook(&r);
    EXPECT_EQ(diag->Take(),
              (Texts{"PC=0xabcd: CPM RD DSK=0xff TRK=0xffff SEC=0xffff BUF=0x0000", "Offset=0x81ff7e00"}));
}

}  // namespace
