// The PS/2 link: the host's line sequences, the bit timing of a transfer from
// the host and the device's line levels, the device-to-host ring (full,
// empty, wrap-around), the acknowledge flag, and the two writers of the ring
// on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/diag_capture.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/ps2_device.h"

namespace {

using Texts = std::vector<std::string>;
constexpr int32_t kHalf = TKUVOPS2Device::kHalfPeriod;

// A device that records the bytes the host sends it.
class RecordingDevice : public TKUVOPS2Device {
public:
    using TKUVOPS2Device::TKUVOPS2Device;
    std::vector<uint8_t> received;

protected:
    void Command(uint8_t byte) override { received.push_back(byte); }
};

// The request to send: hold the clock low, pull data low, release the clock.
void RequestToSend(TKUVOPS2Device& device) {
    device.SetHostLines(true, false);
    device.SetHostLines(true, true);
    device.SetHostLines(false, true);
}

std::vector<uint8_t> Drain(TKUVOPS2Device& device) {
    std::vector<uint8_t> bytes;
    while (device.HasByte()) bytes.push_back(device.ReadByte());
    return bytes;
}

TEST(PS2Link, PowerOnLevelsAndReset) {
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    EXPECT_TRUE(device.HostClock());
    EXPECT_TRUE(device.HostData());
    EXPECT_FALSE(device.DeviceClock());
    EXPECT_FALSE(device.DeviceData());
    EXPECT_FALSE(device.HasByte());
    EXPECT_EQ(device.CyclesToNextEvent(), INT32_MAX);

    // A finished transfer leaves both device lines high; a reset pulls them
    // low again, releases the host's lines, stops a transfer and empties the ring.
    RequestToSend(device);
    device.Clock(23 * kHalf + 1);
    ASSERT_TRUE(device.DeviceClock() && device.DeviceData());
    device.QueueByte(0x12);
    RequestToSend(device);
    device.SetHostLines(true, true);
    diag.Take(DiagCategory::KBMouse);
    device.Reset();
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{"PS2 Reset"});
    EXPECT_TRUE(device.HostClock());
    EXPECT_TRUE(device.HostData());
    EXPECT_FALSE(device.DeviceClock());
    EXPECT_FALSE(device.DeviceData());
    EXPECT_FALSE(device.Receiving());
    EXPECT_FALSE(device.HasByte());
    EXPECT_EQ(device.ReadByte(), 0x00);
}

TEST(PS2Link, DerivedResetsPostTheirOwnMessageFirst) {
    DiagCapture diag;
    TKUVOKeyboard keyboard(diag.Link());
    TKUVOMouse mouse(diag.Link());
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse),
              (Texts{"PS2 Reset", "PS2 Reset"}));  // construction: base only
    keyboard.Reset();
    mouse.Reset();
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), (Texts{"KB Reset", "PS2 Reset", "Mouse Reset", "PS2 Reset"}));
}

// ---- The host's lines --------------------------------------------------------------

struct LineCase {
    const char* name;
    std::vector<std::pair<bool, bool>> writes;  // clock pulled, data pulled
    Texts messages;
    bool receiving;
    bool hostClock, hostData;
};

const LineCase kLineCases[] = {
    {"pulling the clock inhibits", {{true, false}}, {"Comms Inhibited by host"}, false, false, true},
    {"a clock held low is not inhibited twice",
     {{true, false}, {true, true}, {true, false}},
     {"Comms Inhibited by host"},
     false,
     false,
     true},
    {"request to send",
     {{true, false}, {true, true}, {false, true}},
     {"Comms Inhibited by host", "Host is RTS"},
     true,
     true,
     false},
    {"clock and data pulled at once, then the clock released",
     {{true, true}, {false, true}},
     {"Comms Inhibited by host", "Host is RTS"},
     true,
     true,
     false},
    {"releasing the clock with data released starts nothing",
     {{true, false}, {false, false}},
     {"Comms Inhibited by host"},
     false,
     true,
     true},
    {"data pulled while the clock was never held", {{false, true}, {false, false}}, {}, false, true, true},
};

class PS2Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(PS2Lines, FollowTheHostSequence) {
    const LineCase& c = GetParam();
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    diag.Take(DiagCategory::KBMouse);
    for (const auto& [clock, data] : c.writes) device.SetHostLines(clock, data);
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), c.messages);
    EXPECT_EQ(device.Receiving(), c.receiving);
    EXPECT_EQ(device.HostClock(), c.hostClock);
    EXPECT_EQ(device.HostData(), c.hostData);
    EXPECT_EQ(device.CyclesToNextEvent(), c.receiving ? kHalf + 1 : INT32_MAX);
    // Without a transfer the device lines never move.
    device.Clock(5000);
    if (!c.receiving) {
        EXPECT_FALSE(device.DeviceClock() || device.DeviceData());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PS2Lines, ::testing::ValuesIn(kLineCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// ---- A transfer from the host ---------------------------------------------------------

// The moments (T-states after the request) at which the device lines change,
// and the one at which the byte reaches the device.
struct Timeline {
    std::vector<int64_t> clockToggles;
    std::vector<int64_t> dataChanges;
    int64_t commandAt = -1;
};

// Clocks the device in steps that the step function chooses, up to the limit.
template <typename Step>
Timeline Follow(RecordingDevice& device, int64_t limit, Step step) {
    Timeline timeline;
    bool clock = device.DeviceClock(), data = device.DeviceData();
    int64_t now = 0;
    while (now < limit) {
        const int32_t c = step(device);
        device.Clock(c);
        now += c;
        if (device.DeviceClock() != clock) timeline.clockToggles.push_back(now);
        if (device.DeviceData() != data) timeline.dataChanges.push_back(now);
        if (!device.received.empty() && timeline.commandAt < 0) timeline.commandAt = now;
        clock = device.DeviceClock();
        data = device.DeviceData();
    }
    return timeline;
}

TEST(PS2Transfer, ClocksTwelveBitsAtTheHalfPeriod) {
    // Device clock low at the request: 23 half-periods. Both device lines
    // start low; the twelfth rising edge releases the data line.
    Timeline expected;
    for (int k = 1; k <= 23; ++k) expected.clockToggles.push_back(int64_t{k} * kHalf + 1);
    expected.dataChanges = {23 * kHalf + 1};
    expected.commandAt = 23 * kHalf + 1;

    const int64_t limit = 26 * kHalf;
    DiagCapture diag;
    {
        SCOPED_TRACE("one T-state at a time");
        RecordingDevice device(diag.Link());
        RequestToSend(device);
        diag.Take(DiagCategory::KBMouse);
        const Timeline t = Follow(device, limit, [](auto&) { return 1; });
        EXPECT_EQ(t.clockToggles, expected.clockToggles);
        EXPECT_EQ(t.dataChanges, expected.dataChanges);
        EXPECT_EQ(t.commandAt, expected.commandAt);
        EXPECT_EQ(device.received, std::vector<uint8_t>{0xFF});
        EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{"Received Data: 0xFF with parity SET"});
        EXPECT_TRUE(device.DeviceClock());
        EXPECT_TRUE(device.DeviceData());
        EXPECT_EQ(device.CyclesToNextEvent(), INT32_MAX);
    }
    {
        // The board's lazy clocking: as many cycles as the device asks for at
        // once; one fewer changes nothing.
        SCOPED_TRACE("by CyclesToNextEvent");
        RecordingDevice device(diag.Link());
        RequestToSend(device);
        int64_t now = 0;
        std::vector<int64_t> toggles;
        while (device.CyclesToNextEvent() != INT32_MAX) {
            const int32_t next = device.CyclesToNextEvent();
            const bool clock = device.DeviceClock();
            device.Clock(next - 1);
            EXPECT_EQ(device.DeviceClock(), clock) << now;
            device.Clock(1);
            now += next;
            EXPECT_NE(device.DeviceClock(), clock) << now;
            toggles.push_back(now);
        }
        EXPECT_EQ(toggles, expected.clockToggles);
        EXPECT_EQ(device.received, std::vector<uint8_t>{0xFF});
    }
    {
        // Seven-T-state instructions: each edge comes after the first
        // instruction that passes its moment, and the overshoot carries over.
        SCOPED_TRACE("in steps of 7");
        RecordingDevice device(diag.Link());
        RequestToSend(device);
        const Timeline t = Follow(device, limit, [](auto&) { return 7; });
        std::vector<int64_t> rounded;
        for (int64_t at : expected.clockToggles) rounded.push_back((at + 6) / 7 * 7);
        EXPECT_EQ(t.clockToggles, rounded);
        EXPECT_EQ(t.commandAt, rounded.back());
    }
    {
        SCOPED_TRACE("one large call");
        RecordingDevice device(diag.Link());
        RequestToSend(device);
        device.Clock(23 * kHalf);
        EXPECT_TRUE(device.received.empty());
        EXPECT_FALSE(device.DeviceData());
        device.Clock(INT32_MAX);  // the transfer ends at its twelfth edge, whatever the count
        EXPECT_EQ(device.received, std::vector<uint8_t>{0xFF});
        EXPECT_TRUE(device.DeviceClock());
        EXPECT_TRUE(device.DeviceData());
    }
}

TEST(PS2Transfer, ClockHighAtTheRequestTakesOneHalfPeriodMore) {
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    RequestToSend(device);
    device.Clock(23 * kHalf + 1);
    ASSERT_TRUE(device.DeviceClock());
    device.received.clear();

    // The ninth rising edge (the parity bit) now comes at the 18th
    // half-period and pulls the data line low.
    RequestToSend(device);
    device.Clock(18 * kHalf);
    EXPECT_TRUE(device.DeviceData());
    device.Clock(1);
    EXPECT_FALSE(device.DeviceData());
    EXPECT_TRUE(device.DeviceClock());
    device.Clock(6 * kHalf - 1);
    EXPECT_TRUE(device.received.empty());
    device.Clock(1);
    EXPECT_EQ(device.received, std::vector<uint8_t>{0xFF});
}

TEST(PS2Transfer, BitsAreSampledFromTheHostClockLine) {
    // The host's clock level at each rising edge is the bit; rising edges
    // come at odd half-periods when the device clock starts low.
    struct Row {
        int pulledEdges;  // the clock is held low for the first N rising edges
        uint8_t byte;
        const char* message;
    };
    for (const Row& row : {Row{9, 0x00, "Received Data: 0x00 with parity CLR"},
                           Row{4, 0x0F, "Received Data: 0x0F with parity SET"},
                           Row{8, 0x00, "Received Data: 0x00 with parity SET"}}) {
        SCOPED_TRACE(row.pulledEdges);
        DiagCapture diag;
        RecordingDevice device(diag.Link());
        RequestToSend(device);
        device.SetHostLines(true, false);
        device.Clock((2 * row.pulledEdges - 1) * kHalf + 1);  // through the last pulled edge
        device.SetHostLines(false, false);
        device.Clock(24 * kHalf);
        EXPECT_EQ(device.received, std::vector<uint8_t>{row.byte});
        EXPECT_EQ(diag.Take(DiagCategory::KBMouse),
                  (Texts{"PS2 Reset", "Comms Inhibited by host", "Host is RTS", "Comms Inhibited by host",
                         row.message}));
    }
}

TEST(PS2Transfer, ASecondRequestRestartsFromTheFirstBit) {
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    RequestToSend(device);
    device.Clock(10 * kHalf + 1);
    RequestToSend(device);
    EXPECT_EQ(device.CyclesToNextEvent(), kHalf + 1);
    device.Clock(22 * kHalf + 1);  // the clock was low: 23 half-periods again
    EXPECT_TRUE(device.received.empty());
    device.Clock(kHalf);
    EXPECT_EQ(device.received, std::vector<uint8_t>{0xFF});
}

// ---- The device-to-host ring ----------------------------------------------------------

TEST(PS2Queue, HoldsThirtyOneBytesAndDropsTheRest) {
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    std::vector<uint8_t> sent;
    for (int i = 0; i < 31; ++i) {
        sent.push_back(static_cast<uint8_t>(0x40 + i));
        device.QueueByte(sent.back());
    }
    EXPECT_EQ(device.QueuedCount(), 31);
    device.QueueByte(0xEE);  // full: dropped
    EXPECT_EQ(Drain(device), sent);
    EXPECT_FALSE(device.HasByte());
    EXPECT_EQ(device.ReadByte(), 0x00);
    EXPECT_FALSE(device.HasByte());

    // Around the end of the ring several times, with 25 bytes waiting.
    std::vector<uint8_t> in, out;
    for (int i = 0; i < 25; ++i) {
        in.push_back(static_cast<uint8_t>(i));
        device.QueueByte(in.back());
    }
    for (int i = 25; i < 200; ++i) {
        in.push_back(static_cast<uint8_t>(i));
        device.QueueByte(in.back());
        out.push_back(device.ReadByte());
    }
    for (uint8_t b : Drain(device)) out.push_back(b);
    EXPECT_EQ(out, in);
}

TEST(PS2Queue, AnEventThatDoesNotFitLosesItsTail) {
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    for (int i = 0; i < 29; ++i) device.QueueByte(0x00);
    const uint8_t event[] = {0xE0, 0xF0, 0x74};
    device.QueueBytes(event, 3);
    EXPECT_EQ(device.QueuedCount(), 31);
    const std::vector<uint8_t> bytes = Drain(device);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0xE0, 0xF0}));
}

TEST(PS2Queue, AcknowledgeClearsTheFlagButNotTheRequest) {
    DiagCapture diag;
    RecordingDevice device(diag.Link());
    diag.Take(DiagCategory::KBMouse);
    device.ClearIRQFlag();  // nothing went in or out yet
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{});

    device.QueueByte(0x1C);
    device.QueueByte(0xF0);
    device.ClearIRQFlag();
    device.ClearIRQFlag();
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{"IRQ Flag Cleared"});
    EXPECT_TRUE(device.HasByte());
    EXPECT_TRUE(device.Clock(1));

    EXPECT_EQ(device.ReadByte(), 0x1C);  // a read sets the flag again
    device.ClearIRQFlag();
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{"IRQ Flag Cleared"});
    EXPECT_TRUE(device.HasByte());
    EXPECT_EQ(device.ReadByte(), 0xF0);
    EXPECT_FALSE(device.Clock(1));

    device.ReadByte();  // an empty read is no activity
    device.ClearIRQFlag();
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{"IRQ Flag Cleared"});  // from the read of 0xF0
    device.ClearIRQFlag();
    EXPECT_EQ(diag.Take(DiagCategory::KBMouse), Texts{});
}

// Host keys on one thread; on the other, the processor's reads and reset
// commands through the link, whose answer replaces the ring's contents. Every
// event must arrive whole and in order, except one cut short by an answer
// that emptied the ring; every answer must arrive whole.
TEST(PS2Queue, TwoWritersOnTwoThreads) {
    DiagLink noChannel;
    TKUVOKeyboard keyboard(noChannel);
    constexpr int kKeyEvents = 4000;
    constexpr int kCommands = 100;
    std::atomic<bool> done{false};

    std::thread host([&] {
        for (int i = 0; i < kKeyEvents; ++i) {
            // Leave room for one answer, so that nothing is lost to a full ring.
            while (keyboard.QueuedCount() > 24) std::this_thread::yield();
            const uint16_t key = i % 2 == 0 ? 0x41 : 0x27;  // A, Right
            if (i % 4 < 2)
                keyboard.HostKeyDown(key, 0);
            else
                keyboard.HostKeyUp(key, 0);
        }
        done.store(true);
    });

    std::vector<uint8_t> stream;
    int commands = 0;
    while (!done.load() || keyboard.HasByte()) {
        if (!keyboard.HasByte()) {
            std::this_thread::yield();
            continue;
        }
        stream.push_back(keyboard.ReadByte());
        if (stream.size() % 40 == 0 && commands < kCommands && keyboard.QueuedCount() < 20) {
            RequestToSend(keyboard);
            keyboard.SetHostLines(false, false);
            keyboard.Clock(25 * kHalf);  // the device clock may start high
            ++commands;
        }
    }
    host.join();

    // Parse: 1C | F0 1C | E0 74 | E0 F0 74 | FF FA AA.
    const std::vector<std::vector<uint8_t>> tokens = {
        {0xFF, 0xFA, 0xAA}, {0xE0, 0xF0, 0x74}, {0xF0, 0x1C}, {0xE0, 0x74}, {0x1C}};
    int answers = 0, keys = 0, cut = 0;
    for (std::size_t at = 0; at < stream.size();) {
        bool matched = false;
        for (const auto& token : tokens) {
            if (stream.size() - at >= token.size() &&
                std::equal(token.begin(), token.end(), stream.begin() + at)) {
                at += token.size();
                (token[0] == 0xFF ? answers : keys) += 1;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // Only the start of an event, and only right before an answer.
        std::size_t next = at + 1;
        while (next < stream.size() && stream[next] != 0xFF) ++next;
        ASSERT_LE(next - at, 2u) << "at byte " << at;
        ASSERT_TRUE(next < stream.size() && stream[next] == 0xFF) << "at byte " << at;
        ++cut;
        at = next;
    }
    EXPECT_GT(commands, 0);
    EXPECT_EQ(answers, commands);
    EXPECT_LE(keys + cut, kKeyEvents);
    EXPECT_GT(keys, 0);
}

}  // namespace
