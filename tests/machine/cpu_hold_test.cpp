// The debugger's hold of the CPU thread, one round of the thread's body at a
// time: held between slices until released, held by itself when a run ends at
// the breakpoint, and kept through the cold reset's own pause.
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/fake_host.h"
#include "machine/z80_thread.h"

namespace {

// Host time that stands still; sleeps return at once.
class StillClock final : public PacingClock {
public:
    uint32_t TickCount() override { return 1000; }
    void Sleep(uint32_t) override {}
};

// di; then at 0x0001 a loop: nop; inc a; jr 0x0001.
class CpuHold : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        board = &MakeBoardWithRom({0xF3, 0x00, 0x3C, 0x18, 0xFC});
    }
    // Runs a round of the thread and answers the T-states it executed.
    uint64_t RoundTStatesOf(Z80Thread& cpu) {
        const uint64_t before = board->TotalTStates();
        EXPECT_TRUE(cpu.Round());
        return board->TotalTStates() - before;
    }

    TKUVOBoard* board = nullptr;
    StillClock clock;
};

TEST_F(CpuHold, HeldBetweenSlicesUntilReleased) {
    Z80Thread cpu(board, &clock);
    cpu.Hold();
    EXPECT_FALSE(cpu.IsHeld());  // not before the thread has seen it
    const uint64_t before = board->TotalTStates();
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(cpu.Round());
        EXPECT_TRUE(cpu.IsHeld());
    }
    EXPECT_EQ(board->TotalTStates(), before);
    EXPECT_FALSE(cpu.TakeBreakpointStop());  // held by request, not by the breakpoint

    // The cold reset's pause comes and goes; the hold stays.
    cpu.SetPause(true);
    EXPECT_TRUE(cpu.Round());
    EXPECT_TRUE(cpu.IsPaused());
    cpu.SetPause(false);
    EXPECT_TRUE(cpu.Round());
    EXPECT_TRUE(cpu.IsHeld());
    EXPECT_EQ(board->TotalTStates(), before);

    cpu.Release();
    EXPECT_FALSE(cpu.IsHeld());
    EXPECT_TRUE(cpu.Round());
    EXPECT_GE(board->TotalTStates() - before, 300000u);
}

TEST_F(CpuHold, BreakpointHoldsTheThreadWhenAsked) {
    Z80Thread cpu(board, &clock);
    int observed = 0;
    cpu.SetSliceObserver([&observed] { ++observed; });
    board->BreakpointAddress = 0x0003;

    // Without the option, the thread goes on with its next slice.
    EXPECT_TRUE(cpu.Round());
    EXPECT_FALSE(board->RunFlag);
    EXPECT_FALSE(cpu.IsHeld());
    EXPECT_EQ(observed, 1);

    cpu.SetHoldAtBreakpoint(true);
    EXPECT_TRUE(cpu.Round());
    EXPECT_EQ(board->GetPC(), 0x0003u);
    EXPECT_TRUE(cpu.IsHeld());
    EXPECT_EQ(observed, 2);
    const uint64_t at = board->TotalTStates();
    EXPECT_TRUE(cpu.Round());
    EXPECT_EQ(board->TotalTStates(), at);
    EXPECT_EQ(observed, 2);  // no slice, no view
    EXPECT_TRUE(cpu.TakeBreakpointStop());
    EXPECT_FALSE(cpu.TakeBreakpointStop());  // once
    EXPECT_TRUE(cpu.IsHeld());

    // Released, it runs to the breakpoint again, one loop later.
    const uint32_t a = board->Registers().AF >> 8;
    cpu.Release();
    EXPECT_TRUE(cpu.Round());
    EXPECT_TRUE(cpu.IsHeld());
    EXPECT_EQ(board->GetPC(), 0x0003u);
    EXPECT_EQ(board->Registers().AF >> 8, (a + 1) & 0xFF);

    // A slice that ends without the breakpoint does not hold.
    board->BreakpointAddress = -1;
    cpu.Release();
    EXPECT_TRUE(cpu.Round());
    EXPECT_FALSE(cpu.IsHeld());
    cpu.SetSliceObserver(nullptr);
    EXPECT_FALSE(cpu.HasSliceObserver());
}

TEST_F(CpuHold, ReleaseBeforeTheAcknowledgementCancelsTheHold) {
    Z80Thread cpu(board, &clock);
    cpu.Hold();
    cpu.Release();
    EXPECT_GE(RoundTStatesOf(cpu), 300000u);
    EXPECT_FALSE(cpu.IsHeld());
}

}  // namespace
