// The whole board saved and loaded: a second board loaded with a state runs on
// exactly as the first, from points spread over a run and from moments found
// by stepping (a waiting interrupt request, an NMI asked for, a HALT, a byte
// half sent on the PS/2 link, the LineCop mid-frame, the blitter set up);
// and a state that cannot be loaded leaves the running board exactly as it
// was.
#include <cstring>
#include <random>

#include "state/state_fixture.h"

namespace state_test {
namespace {

bool SameRegisters(TKUVOBoard& a, TKUVOBoard& b) {
    return std::memcmp(&a.Registers(), &b.Registers(), sizeof(Z80Registers)) == 0;
}

// Runs both machines on side by side, a slice at a time, and compares what
// can be seen of them after each: registers, T-state counts, the picture,
// the sound recorded, the console output and every saved chunk. input, when
// given, is called for both before each slice with the slice's number.
void ExpectSameFuture(Machine& a, Machine& b, int slices,
                      const std::function<void(Machine&, int)>& input = {}) {
    a.audio.clear();
    b.audio.clear();
    a.console.clear();
    b.console.clear();
    ASSERT_EQ(FirstDifference(a.Save(), b.Save()), "") << "right after the load";
    ASSERT_TRUE(a.Picture() == b.Picture()) << "right after the load";
    for (int slice = 0; slice < slices; ++slice) {
        SCOPED_TRACE("slice " + std::to_string(slice));
        if (input) {
            input(a, slice);
            input(b, slice);
        }
        a.Run(Z80Thread::kSliceBudget);
        b.Run(Z80Thread::kSliceBudget);
        ASSERT_TRUE(SameRegisters(*a.board, *b.board));
        ASSERT_EQ(a.board->TotalTStates(), b.board->TotalTStates());
        ASSERT_EQ(a.board->TStatesSinceReset(), b.board->TStatesSinceReset());
        ASSERT_TRUE(a.Picture() == b.Picture());
        ASSERT_TRUE(a.audio == b.audio);
        ASSERT_EQ(a.console, b.console);
        ASSERT_EQ(FirstDifference(a.Save(), b.Save()), "");
    }
}

// Loads the state of a into a fresh board on the same folder and compares
// the two as they run on.
void ExpectLoadedBoardFollows(Machine& a, const fs::path& dir, int slices = 4,
                              const std::function<void(Machine&, int)>& input = {}) {
    const std::vector<uint8_t> state = a.Save();
    Machine b(dir);
    b.board->LoadState(state, {});
    EXPECT_TRUE(b.host.Messages().empty());
    ExpectSameFuture(a, b, slices, input);
}

// The program is run on one board, and at each point (T-states since the
// reset; a point already passed means now) its state goes to a second board.
void ExpectSplitsFollow(const fs::path& dir, const std::vector<uint64_t>& points, int slices = 4,
                        const std::function<void(Machine&, int)>& input = {}) {
    Machine a(dir);
    for (const uint64_t point : points) {
        a.RunTo(point);
        SCOPED_TRACE("saved at T-state " + std::to_string(a.board->TStatesSinceReset()));
        ExpectLoadedBoardFollows(a, dir, slices, input);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Points early in a program (while it sets up) and later, off every boundary.
const std::vector<uint64_t> kPoints = {
    1, 97, 5'003, 60'001, kFrame - 3, 2 * kFrame + 1'234, 5 * kFrame + 77'777};

class ProgramStateTest : public StateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramStateTest, RunsOnExactlyFromAnyPoint) { ExpectSplitsFollow(UseRom(GetParam()), kPoints); }

INSTANTIATE_TEST_SUITE_P(TestPrograms, ProgramStateTest,
                         ::testing::Values("video_rasterbars", "video_sprites", "video_blit", "video_dual8x8",
                                           "audio_squares"));

TEST_F(StateTest, SDCardProgramRunsOnWithItsWrittenBlocksAndDataburst) {
    std::vector<uint8_t> image(1 << 20);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    Write("card.img", image);
    Write("eeprom.bin", {0xC0, 0xFF, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44});
    const fs::path dir = UseRom("sdcard", "sdcard 0 card.img\neeprom 1000 eeprom.bin\n");
    ExpectSplitsFollow(dir, {1, 20'011, 150'001, 400'003, kFrame * 2 + 5, kFrame * 6, kFrame * 12}, 3);

    // The whole program across one split: the same console output as straight.
    Machine straight(dir);
    straight.RunTo(20 * uint64_t{kFrame});
    EXPECT_NE(straight.console.find("C0FFEE0011223344"), std::string::npos) << straight.console;
    Machine a(dir);
    a.RunTo(kFrame + 4'321);
    Machine b(dir);
    b.board->LoadState(a.Save(), {});
    b.console = a.console;
    b.RunTo(20 * uint64_t{kFrame});
    EXPECT_EQ(b.console, straight.console);
}

TEST_F(StateTest, DemoRunsOnExactlyWithKeysTypedAcrossTheSplit) {
    const fs::path demo = KUVO_DEMO_DIR;
    if (!fs::exists(demo / "config.txt")) GTEST_SKIP() << "the demo is not built";
    // Keys pressed before the save are the board's by then; those after it
    // are typed into both boards at the same slice.
    Machine a(demo);
    a.RunTo(30 * uint64_t{kFrame});
    a.board->HostKeyDown('A', 0);
    a.Run(Z80Thread::kSliceBudget);
    a.board->HostKeyUp('A', 0);
    for (const uint64_t point : {31 * uint64_t{kFrame} + 11, 45 * uint64_t{kFrame} + 5'005}) {
        a.RunTo(point);
        SCOPED_TRACE("saved at T-state " + std::to_string(a.board->TStatesSinceReset()));
        ExpectLoadedBoardFollows(a, demo, 8, [](Machine& m, int slice) {
            if (slice == 1) m.board->HostKeyDown('B', 0);
            if (slice == 2) m.board->HostKeyUp('B', 0);
            if (slice == 4) m.board->HostKeyDown(0x0D, 0);
            if (slice == 5) m.board->HostKeyUp(0x0D, 0);
        });
        if (HasFatalFailure()) return;
    }
}

// ---- Moments found by stepping ------------------------------------------------------

// Steps a until the condition holds (at most limit instructions).
bool StepUntil(Machine& a, const std::function<bool()>& condition, int limit = 2'000'000) {
    for (int i = 0; i < limit; ++i) {
        if (condition()) return true;
        a.Step();
    }
    return condition();
}

TEST_F(StateTest, AWaitingInterruptRequestIsTakenAfterTheLoad) {
    const fs::path dir = UseRom("interrupts");
    Machine a(dir);
    // A request the processor has not taken (its interrupts are disabled).
    ASSERT_TRUE(StepUntil(a, [&] { return a.board->IrqPending && a.board->Registers().IFF1 == 0; }));
    ExpectLoadedBoardFollows(a, dir, 2);
}

TEST_F(StateTest, AHaltWaitingForTheTimerEndsAtTheSameInterrupt) {
    // Mode 1, the timer's interrupt only; the main program halts in a loop and
    // the handler counts the interrupts at 0xC000.
    std::vector<uint8_t> rom(0x50, 0x00);
    const std::vector<uint8_t> main = {0xF3, 0x31, 0x00, 0xF0,   // di; ld sp,0xF000
                                       0xED, 0x56,               // im 1
                                       0x3E, 0x10, 0xD3, 0x07,   // the timer's seed
                                       0x3E, 0x84, 0xD3, 0x01,   // the timer's request, the master bit
                                       0xFB, 0x76, 0x18, 0xFD};  // ei; loop: halt; jr loop
    const std::vector<uint8_t> handler = {0xF5, 0x3E, 0x04, 0xD3, 0x02,  // push af; acknowledge the timer
                                          0x3A, 0x00, 0xC0, 0x3C, 0x32, 0x00, 0xC0,  // (0xC000) + 1
                                          0xF1, 0xFB, 0xED, 0x4D};                   // pop af; ei; reti
    std::copy(main.begin(), main.end(), rom.begin());
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x38);
    Write("boot.bin", rom);
    WriteText("config.txt", "bootrom boot.bin\n");
    Machine a(dir_);
    ASSERT_TRUE(StepUntil(a, [&] { return a.board->Ram()[0xC000] >= 2 && a.board->Registers().HALT == 1; }));
    a.Step();  // halted for a while already
    ASSERT_EQ(a.board->Registers().HALT, 1u);
    const uint8_t taken = a.board->Ram()[0xC000];
    ExpectLoadedBoardFollows(a, dir_, 2);
    EXPECT_GT(a.board->Ram()[0xC000], taken);
}

TEST_F(StateTest, AnNmiAskedForBeforeTheSaveIsTakenAfterTheLoad) {
    const fs::path dir = UseRom("interrupts");
    Machine a(dir);
    a.RunTo(2 * uint64_t{kFrame});  // waiting for the NMI, every source masked
    a.board->RequestNmi();
    ExpectLoadedBoardFollows(a, dir, 4);
    EXPECT_NE(a.console.find("nmi 01"), std::string::npos) << a.console;
}

TEST_F(StateTest, AByteHalfSentToTheKeyboardAndKeysAlreadyQueuedGoOn) {
    const fs::path dir = UseRom("keyboard");
    Machine a(dir);
    // The program's reset command, some of its bits clocked in.
    ASSERT_TRUE(StepUntil(a, [&] { return a.board->GetKeyboard().Receiving(); }));
    for (int i = 0; i < 200; ++i) a.Step();
    ASSERT_TRUE(a.board->GetKeyboard().Receiving());
    ExpectLoadedBoardFollows(a, dir, 2);
    ASSERT_FALSE(HasFatalFailure());

    // Keys typed before the save: queued in the keyboard, not yet read.
    a.RunTo(3 * uint64_t{kFrame});
    a.board->HostKeyDown('Q', 0);
    a.board->HostKeyUp('Q', 0);
    a.Step();
    ASSERT_GT(a.board->GetKeyboard().QueuedCount(), 0);
    ExpectLoadedBoardFollows(a, dir, 6, [](Machine& m, int slice) {
        if (slice == 2) m.board->HostKeyDown(0x0D, 0);
        if (slice == 3) m.board->HostKeyUp(0x0D, 0);
    });
    EXPECT_NE(a.console.find("F0 15"), std::string::npos) << a.console;
    EXPECT_NE(a.console.find("<exit 0>"), std::string::npos) << a.console;
}

TEST_F(StateTest, TheLineCopMidFrameAndTheBlitterMidSetUpGoOn) {
    {
        const fs::path dir = UseRom("video_rasterbars");
        Machine a(dir);
        a.RunTo(3 * uint64_t{kFrame});
        // Among the bars, halfway along a line.
        ASSERT_TRUE(StepUntil(a, [&] {
            const TKUVOVideo& v = a.board->GetVideo();
            return v.CurrentLine() == 100 && v.BeamCycle() > 500;
        }));
        ExpectLoadedBoardFollows(a, dir, 3);
        ASSERT_FALSE(HasFatalFailure());
    }
    {
        const fs::path dir = UseRom("video_blit");
        Machine a(dir);
        // Every register of a blit written but its width, which starts it.
        const uint16_t again = Label("video_blit", "again");
        ASSERT_TRUE(StepUntil(a, [&] { return a.board->Registers().PC == again; }));
        ExpectLoadedBoardFollows(a, dir, 3);
    }
}

// ---- The same board ----------------------------------------------------------------

TEST_F(StateTest, LoadingIntoTheSameBoardContinuesAsTheStraightRun) {
    const fs::path dir = UseRom("video_sprites");
    for (const StateScope scope : {StateScope::File, StateScope::Snapshot}) {
        SCOPED_TRACE(scope == StateScope::File ? "file" : "snapshot");
        Machine straight(dir);
        Machine split(dir);
        for (Machine* m : {&straight, &split}) m->RunTo(kFrame + 12'345);
        const std::vector<uint8_t> state = split.Save(scope);
        // Off somewhere else: other keys, other memory, a reset.
        split.board->HostKeyDown('Z', 0);
        split.RunTo(4 * uint64_t{kFrame});
        split.board->Ram()[0x8000] ^= 0xFF;
        split.board->ColdReset();
        split.Run(100'000);
        split.board->LoadState(state, {scope, false});
        EXPECT_EQ(split.board->TStatesSinceReset(), straight.board->TStatesSinceReset());
        for (int frame = 0; frame < 3; ++frame) {
            straight.Run(kFrame);
            split.Run(kFrame);
        }
        EXPECT_TRUE(SameRegisters(*straight.board, *split.board));
        EXPECT_EQ(straight.board->TStatesSinceReset(), split.board->TStatesSinceReset());
        EXPECT_EQ(FirstDifference(straight.Save(StateScope::Snapshot), split.Save(StateScope::Snapshot)), "");
        if (scope == StateScope::File) {
            EXPECT_TRUE(straight.Picture() == split.Picture());
            EXPECT_EQ(FirstDifference(straight.Save(), split.Save()), "");
        }
    }
}

TEST_F(StateTest, TheTStatesSinceTheResetAreCarriedAndStartAgainAtAReset) {
    const fs::path dir = UseRom("video_planar");
    Machine a(dir);
    a.RunTo(3 * uint64_t{kFrame} + 5);
    const uint64_t since = a.board->TStatesSinceReset();
    Machine b(dir);
    b.Run(50'000);  // a board that has run for a while already
    b.board->LoadState(a.Save(), {});
    EXPECT_EQ(b.board->TStatesSinceReset(), since);
    EXPECT_EQ(b.board->TotalTStates(), a.board->TotalTStates());
    b.board->ColdReset();
    EXPECT_EQ(b.board->TStatesSinceReset(), 0u);
}

// ---- What cannot be loaded -----------------------------------------------------------

// A CPU chunk of its own, built field by field.
std::vector<uint8_t> CpuPayload(uint32_t im, uint32_t pc) {
    StateWriter w;
    for (uint32_t i = 0; i < 19; ++i) {
        uint32_t v = 0;
        if (i == 6) v = pc;
        if (i == 15) v = im;
        w.U32(v);
    }
    return w.Take();
}

TEST_F(StateTest, AStateThatCannotBeLoadedLeavesTheBoardAsItWas) {
    std::vector<uint8_t> card(256 * 1024, 0x5A);
    Write("card.img", card);
    Write("eeprom.bin", {1, 2, 3, 4});
    const fs::path dir = UseRom("video_rasterbars", "sdcard 0 card.img\neeprom 0 eeprom.bin\n");
    Machine a(dir);
    a.RunTo(kFrame / 2);
    const std::vector<uint8_t> good = a.Save();
    a.RunTo(3 * uint64_t{kFrame} + 999);  // somewhere else, so a half-done load shows

    std::mt19937 random(20);
    std::vector<uint8_t> garbage(70'000);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    auto edit = [&good](StateTag tag, const std::function<void(ChunkEdit&)>& change) {
        return EditChunks(good, [&](ChunkEdit& c) {
            if (c.tag == tag) change(c);
            return true;
        });
    };
    auto without = [&good](StateTag tag) {
        return EditChunks(good, [&](ChunkEdit& c) { return !(c.tag == tag); });
    };
    auto cut = [&good](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    const size_t ramEnd = 0x80000 + 200;  // past the RAM chunk, inside the video's

    struct Case {
        const char* what;
        std::vector<uint8_t> chunks;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "it has no CPU section"},
        {"cut inside a chunk header", cut(7), "ends too soon"},
        {"cut inside the RAM", cut(0x4000), "ends too soon"},
        {"cut inside the video", cut(ramEnd), "ends too soon"},
        {"cut one byte short", cut(good.size() - 1), "ends too soon"},
        {"garbage", garbage, "ends too soon"},
        {"a newer SD card chunk", edit(TKUVOSDCard::kStateTag, [](ChunkEdit& c) { c.version = 2; }),
         "saved by a newer version of the emulator (its SDCD section is version 2)"},
        {"a newer video chunk", edit(TKUVOVideo::kStateTag, [](ChunkEdit& c) { c.version = 9; }),
         "newer version of the emulator"},
        {"no audio chunk", without(TKUVOAudioSystem::kStateTag), "it has no AUDI section"},
        {"no picture", without(TKUVOVideo::kPictureStateTag), "it has no VPIC section"},
        {"another boot ROM", edit(StateTag("BROM"), [](ChunkEdit& c) { c.payload[3] ^= 0x40; }),
         "This state was saved with another boot ROM."},
        {"interrupt mode 3", edit(StateTag("CPU "), [](ChunkEdit& c) { c.payload = CpuPayload(3, 0); }),
         "The state's CPU section is damaged: the interrupt mode out of range."},
        {"a program counter past 64 KB",
         edit(StateTag("CPU "), [](ChunkEdit& c) { c.payload = CpuPayload(1, 0x10000); }),
         "a register pair out of range"},
        {"the beam past the end of its line",
         edit(TKUVOVideo::kStateTag, [](ChunkEdit& c) { c.payload[1] = 0x14; }),
         "the beam position out of range"},
        {"a video window base inside a block",
         edit(StateTag("BORD"), [](ChunkEdit& c) { c.payload[3] = 0x10; }), "the video window out of range"},
        {"RAM with a byte too many", edit(StateTag("RAM "), [](ChunkEdit& c) { c.payload.push_back(0); }),
         "1 bytes too many"},
        // Loaded last, after everything else has been replaced.
        {"the audio chunk cut short",
         edit(TKUVOAudioSystem::kStateTag, [](ChunkEdit& c) { c.payload.resize(c.payload.size() / 2); }),
         "AUDI section is damaged"},
    };

    const std::vector<uint8_t> before = a.Save();
    const std::vector<uint32_t> picture = a.Picture();
    const Z80Registers registers = a.board->Registers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            a.board->LoadState(c.chunks, {});
            ADD_FAILURE() << "loaded";
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(FirstDifference(a.Save(), before), "");
        EXPECT_TRUE(a.Picture() == picture);
        EXPECT_EQ(std::memcmp(&a.board->Registers(), &registers, sizeof registers), 0);
    }
    EXPECT_TRUE(a.host.Messages().empty());

    // And it runs on as a board that never saw them.
    Machine twin(dir);
    twin.board->LoadState(before, {});
    ExpectSameFuture(a, twin, 3);
}

TEST_F(StateTest, AnotherSDCardIsRefusedUnlessAccepted) {
    std::vector<uint8_t> card(256 * 1024, 0x11);
    Write("card.img", card);
    const fs::path dir = UseRom("video_planar", "sdcard 0 card.img\n");
    Machine a(dir);
    a.RunTo(kFrame);
    const std::vector<uint8_t> state = a.Save();

    card[1000] = 0x22;  // the image changes on the disk; the next reset loads it
    Write("card.img", card);
    a.board->ColdReset();
    a.RunTo(kFrame / 3);
    const std::vector<uint8_t> before = a.Save();
    EXPECT_THROW(a.board->LoadState(state, {}), StateCardChanged);
    EXPECT_EQ(FirstDifference(a.Save(), before), "");

    a.board->LoadState(state, {StateScope::File, true});
    EXPECT_GE(a.board->TStatesSinceReset(), uint64_t{kFrame});
    Machine b(dir);
    b.board->LoadState(state, {StateScope::File, true});
    ExpectSameFuture(a, b, 2);
}

TEST_F(StateTest, ChunksTheBoardDoesNotKnowAreIgnored) {
    const fs::path dir = UseRom("video_legacy");
    Machine a(dir);
    a.RunTo(2 * uint64_t{kFrame});
    std::vector<uint8_t> state = a.Save();
    StateWriter extra;
    extra.BeginChunk(StateTag("RUNR"), 1);
    extra.U64(42);
    extra.EndChunk();
    extra.BeginChunk(StateTag("ZZZZ"), 700);
    extra.EndChunk();
    state.insert(state.begin(), extra.Data().begin(), extra.Data().end());
    Machine b(dir);
    b.board->LoadState(state, {});
    ExpectSameFuture(a, b, 2);
}

}  // namespace
}  // namespace state_test
