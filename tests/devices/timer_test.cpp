// The interval timer: counting by 256-cycle steps, seed reloads, the
// interrupt flag and its messages.
#include "devices/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/diag_capture.h"

namespace {

using Texts = std::vector<std::string>;

struct CountCase {
    const char* name;
    int seed;  // -1: the power-on state, no seed written
    std::vector<int32_t> clocks;
    bool irq;
    uint8_t counter;
    uint32_t pending;
    int elapsedMessages;
};

const CountCase kCountCases[] = {
    {"one cycle short of the overflow", 0xF0, {4095}, false, 0xFF, 255, 0},
    {"overflow on the 4096th cycle reloads the seed", 0xF0, {4095, 1}, true, 0xF0, 0, 1},
    {"cycles carry over between calls", 0x00, std::vector<int32_t>(100, 41), false, 16, 4, 0},
    {"power-on period is 65536 cycles", -1, {65535}, false, 0xFF, 255, 0},
    {"power-on overflow", -1, {65535, 1}, true, 0x00, 0, 1},
    {"seed 0xFF overflows every 256 cycles", 0xFF, {256}, true, 0xFF, 0, 1},
    // 5 whole periods of 16 steps plus 3 steps: several wraps, one message.
    {"one large call wraps many times", 0xF0, {(16 * 5 + 3) * 256 + 7}, true, 0xF3, 7, 1},
    {"an unacknowledged flag is not raised twice", 0xF0, {4096, 4096, 4096}, true, 0xF0, 0, 1},
    {"negative counts are ignored", 0xF0, {-5000, 4095}, false, 0xFF, 255, 0},
};

class TimerCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(TimerCount, CountsAndRaisesTheFlag) {
    const CountCase& c = GetParam();
    DiagCapture diag;
    TKUVOTimer timer(diag.Link());
    if (c.seed >= 0) timer.SetSeed(static_cast<uint8_t>(c.seed));
    diag.Take(DiagCategory::Timer);

    bool result = false;
    for (int32_t cycles : c.clocks) result = timer.Clock(cycles);

    EXPECT_EQ(result, c.irq);
    EXPECT_EQ(timer.IsIRQSet(), c.irq);
    EXPECT_EQ(timer.Counter(), c.counter);
    EXPECT_EQ(timer.PendingCycles(), c.pending);
    EXPECT_EQ(diag.Take(DiagCategory::Timer), Texts(c.elapsedMessages, "Timer Elapsed, IRQ Set"));
}

INSTANTIATE_TEST_SUITE_P(Table, TimerCount, ::testing::ValuesIn(kCountCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(Timer, SeedRestartsTheCountAndKeepsTheFlag) {
    DiagCapture diag;
    TKUVOTimer timer(diag.Link());
    timer.Clock(65536);
    ASSERT_TRUE(timer.IsIRQSet());
    timer.Clock(200);  // a partial step that the seed write drops
    timer.SetSeed(0xF0);
    EXPECT_TRUE(timer.IsIRQSet());
    EXPECT_EQ(timer.Counter(), 0xF0);
    EXPECT_EQ(timer.PendingCycles(), 0u);
    EXPECT_EQ(diag.Take(DiagCategory::Timer), (Texts{"Timer Elapsed, IRQ Set", "New Seed Value: 0xF0"}));

    timer.ClearIRQ();
    timer.Clock(4095);
    EXPECT_FALSE(timer.IsIRQSet());
    EXPECT_TRUE(timer.Clock(1));
}

TEST(Timer, AcknowledgeAlwaysReports) {
    DiagCapture diag;
    TKUVOTimer timer(diag.Link());
    timer.ClearIRQ();  // flag already clear: reported, nothing changes
    EXPECT_FALSE(timer.IsIRQSet());
    timer.Clock(65536);
    timer.ClearIRQ();
    EXPECT_FALSE(timer.IsIRQSet());
    EXPECT_EQ(diag.Take(DiagCategory::Timer),
              (Texts{"IRQ Cleared", "Timer Elapsed, IRQ Set", "IRQ Cleared"}));
    // After the acknowledge the next overflow raises the flag again.
    EXPECT_TRUE(timer.Clock(65536));
}

TEST(Timer, ResetReturnsToThePowerOnState) {
    DiagCapture diag;
    TKUVOTimer timer(diag.Link());
    timer.SetSeed(0xFF);
    timer.Clock(300);
    timer.Reset();
    EXPECT_FALSE(timer.IsIRQSet());
    EXPECT_EQ(timer.Seed(), 0);
    EXPECT_EQ(timer.Counter(), 0);
    EXPECT_EQ(timer.PendingCycles(), 0u);
}

}  // namespace
