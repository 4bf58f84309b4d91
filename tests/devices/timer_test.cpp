// The interval timer: counting by 256-cycle steps, seed reloads, the
// interrupt flag and its messages.
#include "devices/timer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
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
    {"seed 0x80 overflows after 128 steps", 0x80, {32767, 1}, true, 0x80, 0, 1},
    {"seed 0x80 one step short", 0x80, {32512, 255}, false, 0xFF, 255, 0},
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

// The board gathers cycles up to CyclesToNextEvent before it clocks the
// timer: the flag must change exactly when that many cycles have passed,
// never earlier, whatever part of a step is already counted.
TEST(Timer, NextEventIsTheNextFlagChange) {
    struct Row {
        int seed;
        int32_t head;  // cycles clocked before the count starts
    };
    for (const Row row : {Row{0x00, 0}, Row{0x80, 100}, Row{0xF0, 255}, Row{0xFF, 1}}) {
        SCOPED_TRACE("seed " + std::to_string(row.seed) + ", head " + std::to_string(row.head));
        DiagLink noChannel;
        TKUVOTimer lazy(noChannel), eager(noChannel);
        lazy.SetSeed(static_cast<uint8_t>(row.seed));
        eager.SetSeed(static_cast<uint8_t>(row.seed));
        lazy.Clock(row.head);
        eager.Clock(row.head);
        for (int period = 0; period < 3; ++period) {
            const int32_t gap = lazy.CyclesToNextEvent();
            ASSERT_GT(gap, 0);
            ASSERT_LE(gap, 65536);
            for (int32_t i = 1; i < gap; ++i) ASSERT_FALSE(eager.Clock(1)) << "cycle " << i << " of " << gap;
            EXPECT_TRUE(eager.Clock(1));
            EXPECT_TRUE(lazy.Clock(gap));
            EXPECT_EQ(lazy.Counter(), eager.Counter());
            EXPECT_EQ(lazy.PendingCycles(), eager.PendingCycles());
            // While the flag is up nothing changes until the acknowledge,
            // which the board only makes after clocking the timer.
            EXPECT_EQ(lazy.CyclesToNextEvent(), INT32_MAX);
            lazy.ClearIRQ();
            eager.ClearIRQ();
        }
    }
}

// A flag left set while the count runs on, then acknowledged: the next
// overflow comes on the counter's own schedule, not a full period later.
TEST(Timer, NextEventAfterALateAcknowledge) {
    DiagLink noChannel;
    TKUVOTimer timer(noChannel);
    timer.SetSeed(0xF0);
    timer.Clock(4096 + 5 * 256 + 10);  // overflow, then five steps and a bit
    ASSERT_TRUE(timer.IsIRQSet());
    timer.ClearIRQ();
    EXPECT_EQ(timer.Counter(), 0xF5);
    EXPECT_EQ(timer.CyclesToNextEvent(), 11 * 256 - 10);
    EXPECT_FALSE(timer.Clock(11 * 256 - 11));
    EXPECT_TRUE(timer.Clock(1));
}

}  // namespace
