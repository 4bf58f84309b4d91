// The history: Step Back, Reverse Continue and rewind give back exactly the
// machine of the earlier moment, host input replays as it came, nothing
// reaches the host twice, and the ring keeps to its bounds.
#include "state/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_fixture.h"

namespace state_test {
namespace {

constexpr const char* kRom = "history";

// The machine's state less what belongs to the host's sound output, which
// plays on by itself and is not taken back: its own chunk, and where it
// plays as the audio system's chunk records it.
std::vector<uint8_t> Machine(const std::vector<uint8_t>& state) {
    return EditChunks(state, [](ChunkEdit& c) {
        if (c.tag == SoundOutput::kStateTag) return false;
        if (c.tag == TKUVOAudioSystem::kStateTag) {
            constexpr size_t kChannelBytes = 36;  // ending with the output's play cursor
            for (size_t n = 0; n < 4; ++n)
                for (size_t i = 0; i < 4; ++i) c.payload[1 + n * kChannelBytes + 32 + i] = 0;
        }
        return true;
    });
}
std::vector<uint8_t> Machine(TKUVOBoard& board) {
    StateWriter w;
    board.SaveState(w, StateScope::Snapshot);
    return Machine(w.Data());
}

class HistoryTest : public StateTest {
protected:
    void Start(uint32_t snapshotFrames = 4) {
        machine_ = std::make_unique<state_test::Machine>(UseRom(kRom));
        HistoryLimits limits;
        limits.snapshotFrames = snapshotFrames;
        limits.keyframeEvery = 4;
        board().SetHistoryLimits(limits);
        board().SetHistoryEnabled(true);
    }
    TKUVOBoard& board() { return *machine_->board; }
    uint16_t Pc() { return static_cast<uint16_t>(board().Registers().PC); }
    uint8_t Op() { return board().PeekMemory(Pc()); }

    std::unique_ptr<state_test::Machine> machine_;
};

// One debugger step back after each kind of instruction gives the machine
// as it was before that step.
TEST_F(HistoryTest, StepBackUndoesEachKindOfStep) {
    Start();
    machine_->RunTo(12 * kFrame + 5000);  // several snapshots behind
    const uint16_t isr = Label(kRom, "isr");
    struct Case {
        const char* what;
        // Whether the next step may be the one wanted (then the machine is
        // kept before it), from the opcode at PC and the byte after it.
        std::function<bool(uint8_t op, uint8_t next)> maybe;
        // Whether it was, from PC after it.
        std::function<bool(uint16_t pcAfter)> was;
    };
    auto always = [](uint16_t) { return true; };
    auto opcode = [](uint8_t a, int b = -1) {
        return [a, b](uint8_t op, uint8_t next) { return op == a && (b < 0 || next == b); };
    };
    TKUVOTimer& timer = board().GetTimer();
    const Case cases[] = {
        {"a call", opcode(0xCD), always},
        {"a return", opcode(0xC9), always},
        {"an interrupt taken", [&timer](uint8_t, uint8_t) { return timer.IsIRQSet(); },
         [isr](uint16_t after) { return after == isr; }},
        {"a block copy", opcode(0xED, 0xB0), always},
        {"a write to the audio system", opcode(0xD3, 0x13), always},
        {"a write to the console", opcode(0xD3, 0x3E), always},
        {"a HALT", opcode(0x76), always},
        {"a return from interrupt", opcode(0xED, 0x4D), always},
    };
    StateWriter before;
    before.Reserve(2 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 100000; ++i) {
            const uint8_t op = Op();
            const uint8_t next = board().PeekMemory(static_cast<uint16_t>(Pc() + 1));
            if (!c.maybe(op, next)) {
                board().Step();
                continue;
            }
            before.Clear();
            board().SaveState(before, StateScope::Snapshot);
            board().Step();
            if (!c.was(Pc())) continue;
            const std::string console = machine_->console;
            std::string message;
            ASSERT_TRUE(board().StepBack(&message)) << message;
            EXPECT_EQ(FirstDifference(Machine(before.Data()), Machine(board())), "");
            EXPECT_EQ(machine_->console, console) << "the console saw the replay";
            board().Step();  // on to the next case
            break;
        }
    }
}

// Stepping back many times and forward again passes through the same
// machines, both ways; running on from the past then records anew.
TEST_F(HistoryTest, StepBackAndForwardRoundTrip) {
    Start();
    machine_->RunTo(9 * kFrame + 100);
    std::vector<std::vector<uint8_t>> states;
    for (int i = 0; i < 40; ++i) {
        states.push_back(Machine(board()));
        board().Step();
    }
    states.push_back(Machine(board()));
    const std::string console = machine_->console;
    for (int i = 39; i >= 0; --i) {
        ASSERT_TRUE(board().StepBack(nullptr));
        ASSERT_EQ(FirstDifference(states[static_cast<size_t>(i)], Machine(board())), "") << "back to " << i;
    }
    for (int i = 1; i <= 40; ++i) {
        board().Step();
        ASSERT_EQ(FirstDifference(states[static_cast<size_t>(i)], Machine(board())), "")
            << "forward to " << i;
    }
    EXPECT_EQ(machine_->console, console);
    // Back a few, then run on: the console hears the program again and the
    // history goes on from there.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(board().StepBack(nullptr));
    machine_->Run(kFrame);
    EXPECT_GT(machine_->console.size(), console.size());
    EXPECT_TRUE(board().StepBack(nullptr));
}

// Reverse Continue finds the stops a forward run made, newest first: a
// breakpoint, one with a condition, one with a hit count, a watchpoint.
TEST_F(HistoryTest, ReverseContinueStopsWhereTheRunStopped) {
    struct Case {
        const char* what;
        bool watch;
        std::string condition;
        uint32_t hitCount;
        StopInfo::Reason reason;
    };
    const Case cases[] = {
        {"a breakpoint", false, "", 0, StopInfo::Reason::Breakpoint},
        {"a conditional breakpoint", false, "(byte(0xC004) & 3) == 1", 0, StopInfo::Reason::Breakpoint},
        {"a breakpoint from its third hit", false, "", 3, StopInfo::Reason::Breakpoint},
        {"a watchpoint", true, "value & 1", 0, StopInfo::Reason::Watchpoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(2);
        machine_->RunTo(3 * kFrame);
        DebugCore& core = board().Debugger();
        std::string error;
        int id;
        if (c.watch) {
            id = core.AddWatchText("w:0xC000 if " + c.condition, &error);
        } else {
            Breakpoint b;
            b.addressText = std::to_string(Label(kRom, "routine"));
            b.condition = c.condition;
            b.hitCount = c.hitCount;
            id = core.AddBreakpoint(b, &error);
        }
        ASSERT_NE(id, 0) << error;
        // Forward: every stop's machine, over several snapshots.
        std::vector<std::vector<uint8_t>> stops;
        std::vector<uint32_t> hits;
        const uint64_t start = board().TStatesSinceReset();
        bool stopped = false;  // the run stopped where it stands
        while (board().TStatesSinceReset() < start + 6 * kFrame) {
            core.Resume();
            machine_->Run(kFrame / 4);
            stopped = core.LastStop().reason == c.reason && !board().RunFlag.load();
            if (stopped) {
                stops.push_back(Machine(board()));
                hits.push_back(c.watch ? core.Watchpoints()[0].hits : core.Breakpoints()[0].hits);
            }
        }
        ASSERT_GE(stops.size(), 5u);
        const std::string console = machine_->console;
        // Back to each earlier stop.
        const size_t newest = stops.size() - (stopped ? 2 : 1);
        for (size_t k = newest; k > newest - 4; --k) {
            std::string message;
            ASSERT_TRUE(board().ReverseContinue(&message)) << message;
            EXPECT_EQ(message, "");
            EXPECT_EQ(core.LastStop().reason, c.reason);
            EXPECT_EQ(core.LastStop().id, id);
            ASSERT_EQ(FirstDifference(stops[k], Machine(board())), "") << "stop " << k;
            if (!c.watch) {
                EXPECT_EQ(core.Breakpoints()[0].hits, hits[k]);
            }
        }
        EXPECT_EQ(machine_->console, console);
    }
}

// Back past every stop kept: the oldest moment kept, said so.
TEST_F(HistoryTest, ReverseContinueWithoutAHitGoesToTheOldestMoment) {
    Start(2);
    machine_->RunTo(8 * kFrame);
    const uint64_t oldest = board().TStatesSinceReset();
    board().RestartHistory();
    machine_->RunTo(11 * kFrame);
    Breakpoint never;
    never.addressText = "0x0066";  // the NMI handler: no NMI comes
    std::string error;
    ASSERT_NE(board().Debugger().AddBreakpoint(never, &error), 0) << error;
    std::string message;
    ASSERT_TRUE(board().ReverseContinue(&message));
    EXPECT_NE(message.find("oldest moment kept"), std::string::npos) << message;
    EXPECT_EQ(board().TStatesSinceReset(), oldest);
    EXPECT_FALSE(board().StepBack(&message));
    EXPECT_EQ(message, "Nothing earlier is kept.");
}

// Keys typed and NMI requests between snapshots are taken again at the same
// moments in a replay.
TEST_F(HistoryTest, HostInputReplaysExactly) {
    Start(8);
    machine_->RunTo(10 * kFrame);
    for (int i = 0; i < 6; ++i) {
        board().HostKeyDown(static_cast<uint16_t>('A' + i), 0);
        machine_->Run(3000 + 1000 * i);
        board().HostKeyUp(static_cast<uint16_t>('A' + i), 0);
        machine_->Run(20000);
        if (i == 3) board().RequestNmi();
        machine_->Run(7000);
    }
    ASSERT_GT(board().Ram()[0xC001], 0) << "the keys reached the program";
    ASSERT_EQ(board().Ram()[0xC003], 1) << "the NMI was taken";
    // Forward to the end of the recorded time from a point before the keys.
    const std::vector<uint8_t> end = Machine(board());
    const uint8_t keys = board().Ram()[0xC001];
    Breakpoint b;
    b.addressText = "0x0066";
    std::string error;
    ASSERT_NE(board().Debugger().AddBreakpoint(b, &error), 0) << error;
    ASSERT_TRUE(board().ReverseContinue(&error)) << error;
    EXPECT_EQ(board().Registers().PC, 0x0066u);
    EXPECT_LT(board().Ram()[0xC001], keys);
    board().Debugger().RemoveAll();
    for (int i = 0; i < 200000 && board().HistoryStats().snapshots > 0; ++i) {
        board().Step();
        if (Machine(board()) == end) break;
    }
    EXPECT_EQ(FirstDifference(end, Machine(board())), "");
}

// The ring holds at most its bytes and about the time asked for; the oldest
// snapshots go first.
TEST_F(HistoryTest, RingKeepsItsBounds) {
    struct Case {
        const char* what;
        size_t extraBytes;  // beyond what the first snapshot holds
        double keepSeconds;
    };
    const Case cases[] = {
        {"by bytes", 6u << 10, 60},
        {"by time", 256u << 20, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_ = std::make_unique<state_test::Machine>(UseRom(kRom));
        board().SetHistoryEnabled(true);
        HistoryLimits limits;
        limits.maxBytes = board().HistoryStats().bytes + c.extraBytes;
        limits.keepTStates = static_cast<uint64_t>(c.keepSeconds * History::kTStatesPerSecond);
        limits.snapshotFrames = 2;
        limits.keyframeEvery = 4;
        board().SetHistoryLimits(limits);
        double lastSeconds = 0;
        for (int frame = 0; frame < 220; frame += 10) {
            machine_->RunTo(static_cast<uint64_t>(frame + 10) * kFrame);
            const HistoryStatistics s = board().HistoryStats();
            EXPECT_LE(s.bytes, limits.maxBytes);
            EXPECT_GT(s.snapshots, 0u);
            lastSeconds = s.seconds;
        }
        // 2.1 s were run: the oldest went.
        EXPECT_LT(lastSeconds, 2.0);
        if (c.keepSeconds < 1) {
            EXPECT_GE(lastSeconds, c.keepSeconds);
        }
        // The oldest kept is still a place to go back to.
        std::string message;
        Breakpoint never;
        never.addressText = "0x0066";
        ASSERT_NE(board().Debugger().AddBreakpoint(never, &message), 0);
        EXPECT_TRUE(board().ReverseContinue(&message)) << message;
    }
}

// Rewind shows the frames' pictures in reverse order, each as the forward
// run showed it, and the machine goes on from the frame shown.
TEST_F(HistoryTest, RewindShowsTheFramesBackwards) {
    Start(4);
    constexpr int kMarkLine = 281;
    std::vector<std::vector<uint32_t>> pictures;
    for (int frame = 0; frame <= 24; ++frame) {
        machine_->RunTo(static_cast<uint64_t>(frame) * kFrame + kMarkLine * TKUVOVideo::kCyclesPerLine);
        pictures.push_back(machine_->Picture());
    }
    ASSERT_NE(pictures[23], pictures[22]) << "the frames must differ to tell them apart";
    const std::string console = machine_->console;
    for (int frame = 23; frame >= 12; --frame) {
        ASSERT_TRUE(board().RewindFrame()) << "to frame " << frame;
        ASSERT_EQ(board().TStatesSinceReset() / kFrame, static_cast<uint64_t>(frame));
        EXPECT_TRUE(machine_->Picture() == pictures[static_cast<size_t>(frame)])
            << "the picture of frame " << frame;
    }
    EXPECT_EQ(machine_->console, console);
    // Letting go runs on from frame 12 and records anew.
    machine_->Run(2 * kFrame);
    EXPECT_GT(machine_->console.size(), console.size());
    EXPECT_TRUE(board().RewindFrame());
}

// A cold reset, loading a file and a debugger's edit each start a new history.
TEST_F(HistoryTest, NewHistoryAfterResetLoadAndEdit) {
    Start(2);
    machine_->RunTo(10 * kFrame);
    const std::vector<uint8_t> file = machine_->Save(StateScope::File);
    EXPECT_GT(board().HistoryStats().snapshots, 3u);
    ASSERT_TRUE(board().ColdReset());
    EXPECT_EQ(board().HistoryStats().snapshots, 1u);
    std::string message;
    EXPECT_FALSE(board().StepBack(&message));
    machine_->RunTo(6 * kFrame);
    board().LoadState(file, StateLoadOptions{});
    EXPECT_EQ(board().HistoryStats().snapshots, 1u);
    machine_->Run(3 * kFrame);
    board().Registers().BC = 0x1234;
    board().RestartHistory();
    EXPECT_EQ(board().HistoryStats().snapshots, 1u);
    EXPECT_FALSE(board().StepBack(&message));
    board().Step();
    ASSERT_TRUE(board().StepBack(&message)) << message;
    EXPECT_EQ(board().Registers().BC & 0xFFFF, 0x1234u);
}

TEST_F(HistoryTest, OffByDefaultAndRefusedWithoutIt) {
    machine_ = std::make_unique<state_test::Machine>(UseRom(kRom));
    EXPECT_FALSE(board().HistoryEnabled());
    machine_->Run(kFrame);
    std::string message;
    EXPECT_FALSE(board().StepBack(&message));
    EXPECT_NE(message.find("No history"), std::string::npos);
    EXPECT_FALSE(board().ReverseContinue(&message));
    EXPECT_FALSE(board().RewindFrame());
}

}  // namespace
}  // namespace state_test
