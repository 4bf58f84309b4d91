// The LineCop on the board: programs read from system RAM 0x70000-0x7FFFF,
// writes through the board's register decoding (palette, video and maths
// registers), the step bits of write words, restarts, the bound of a run and
// the frame wrap; and the raster interrupt taken by Z80 code in mode 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "machine/fake_host.h"
#include "video/video_test_access.h"

namespace {

using Access = VideoTestAccess;
using Texts = std::vector<std::string>;

constexpr int32_t kLine = 1024;
constexpr int kFrameLines = 312;
constexpr uint32_t kProgramArea = 0x70000;

class LineCop : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        WriteConfig("");
        board = &MakeBoard();
        diag = std::make_unique<DiagSink>(dir_ / "kuvoemu.log");
        board->SetDiagnostics(&diag->channel);
    }
    void TearDown() override {
        if (board_) board_->SetDiagnostics(nullptr);
        BoardTest::TearDown();
    }

    TKUVOVideo& Video() { return board->GetVideo(); }
    // Instruction words at an offset of the program area, low byte first.
    void Program(uint16_t offset, std::initializer_list<uint16_t> words) {
        uint8_t* area = board->Ram() + kProgramArea;
        for (const uint16_t word : words) {
            area[offset] = static_cast<uint8_t>(word);
            area[static_cast<uint16_t>(offset + 1)] = static_cast<uint8_t>(word >> 8);
            offset = static_cast<uint16_t>(offset + 2);
        }
    }
    // Processor writes of vreg_linecop_hi and vreg_linecop_lo.
    void Start(uint16_t start, bool running = true) {
        board->WriteMemory(0x020E, static_cast<uint8_t>(start >> 8));
        board->WriteMemory(0x020D, static_cast<uint8_t>((start & 0xFE) | (running ? 1 : 0)));
        diag->Take();
    }
    // Lets the beam run through whole lines, the way the board clocks its devices.
    void Lines(int count) { board->PeriodicCheck(count * kLine); }

    TKUVOBoard* board = nullptr;
    std::unique_ptr<DiagSink> diag;
};

// Lines 0-99 in live palette 0, 100-255 in live palette 1, frame after frame.
TEST_F(LineCop, SwitchesThePaletteAtLine100EveryFrame) {
    constexpr uint32_t kRed = 0xFFF00000u, kBlue = 0xFF0000F0u;
    board->WriteMemory(0x020F, 0x02);  // target palette 0: entry 0 red
    board->WriteMemory(0x0000, 0x00);
    board->WriteMemory(0x0001, 0x0F);
    board->WriteMemory(0x020F, 0x03);  // target palette 1: entry 0 blue
    board->WriteMemory(0x0000, 0x0F);
    board->WriteMemory(0x0001, 0x00);
    board->WriteMemory(0x020F, 0x01);  // live palette 1 before the LineCop starts
    Program(0, {0x820F, 0x0000, 0xC064, 0x0001, 0xC1FF});
    Start(0);
    diag->Enable({DiagCategory::Palette, DiagCategory::Video});

    for (int frame = 0; frame < 3; ++frame) {
        Lines(1);
        EXPECT_EQ(Video().LivePalette(), 0) << "frame " << frame;
        EXPECT_EQ(Access::lineCopWaitLine(Video()), 100);
        Lines(99);
        EXPECT_EQ(Video().LivePalette(), 0);
        Lines(1);
        EXPECT_EQ(Video().LivePalette(), 1);
        EXPECT_EQ(Access::lineCopWaitLine(Video()), 0x1FF);
        Lines(kFrameLines - 101);
        ASSERT_EQ(Video().CurrentLine(), 0);
        EXPECT_EQ(Access::lineCopPC(Video()), 0);  // reloaded by the frame wrap
        EXPECT_EQ(Access::lineCopWaitLine(Video()), 0);
        for (int line = 16; line < 256; ++line)
            ASSERT_EQ(Video().LineColours(line)[0], line < 100 ? kRed : kBlue)
                << "frame " << frame << " line " << line;
        // The same messages as processor writes, one run at line 0 and one at line 100.
        EXPECT_EQ(diag->Take(), (Texts{"Switched to live palette 0", "Switched to live palette 1"}));
    }
}

TEST_F(LineCop, PointerStepsThroughAPaletteUpload) {
    Program(0x0100, {0x8000, 0x4011, 0x4022, 0x4033, 0x40F4, 0x4055, 0x4006, 0xC1FF});
    Start(0x0100);
    Lines(1);
    const uint8_t expected[] = {0x11, 0x22, 0x33, 0xF4, 0x55, 0x06, 0x00};
    for (uint32_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(Video().Palette(0, i), expected[i]) << i;
    EXPECT_EQ(Video().Colour(0, 0), TKUVOVideo::ConvertColour(0x11, 0x22));
    EXPECT_EQ(Video().Colour(0, 1), TKUVOVideo::ConvertColour(0x33, 0xF4));
    EXPECT_EQ(Access::lineCopPointer(Video()), 6);
    EXPECT_EQ(Access::lineCopPC(Video()), 0x0110);
}

// One run at line 0 of a program at 0x0040: the pointer, wait line and PC it
// leaves, and what reached vreg_linedraw_colour (0x20B).
TEST_F(LineCop, StepBitsOfEachWord) {
    struct Row {
        const char* what;
        std::initializer_list<uint16_t> words;
        uint16_t pointer, waitLine, pc;  // pc relative to the start
        uint8_t lineDraw;
    };
    const Row rows[] = {
        {"plain write continues", {0x820B, 0x0012, 0xC005}, 0x20B, 5, 6, 0x12},
        {"bits 11-8 are ignored", {0x820B, 0x0F12, 0xC005}, 0x20B, 5, 6, 0x12},
        {"pointer step", {0x820B, 0x4012, 0x0034, 0xC005}, 0x20C, 5, 8, 0x12},
        {"next-line step ends the run", {0x820B, 0x2012, 0x0034}, 0x20B, 1, 4, 0x12},
        {"restart ends the run", {0x820B, 0x1012, 0x0034}, 0x20B, 0, 0, 0x12},
        {"restart on the next line", {0x820B, 0x3012, 0x0034}, 0x20B, 1, 0, 0x12},
        {"all three steps", {0x820B, 0x7012, 0x0034}, 0x20C, 1, 0, 0x12},
        {"pointer wraps at 0x7FF", {0x87FF, 0x4012, 0xC005}, 0x000, 5, 6, 0x00},
        {"set pointer uses 11 bits", {0xBA0B, 0x0012, 0xC005}, 0x20B, 5, 6, 0x12},
        {"wait uses 9 bits", {0x820B, 0x0012, 0xFE05}, 0x20B, 5, 6, 0x12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MakeBoard();
        board = board_.get();
        Program(0x0040, row.words);
        Start(0x0040);
        Lines(1);
        EXPECT_EQ(Access::lineCopPointer(Video()), row.pointer);
        EXPECT_EQ(Access::lineCopWaitLine(Video()), row.waitLine);
        EXPECT_EQ(Access::lineCopPC(Video()), 0x0040 + row.pc);
        EXPECT_EQ(Access::lineDrawColour(Video()), row.lineDraw);
    }
}

// A one-word program that writes a palette byte, steps the pointer and
// restarts on the next line: one byte per line.
TEST_F(LineCop, RestartWithNextLineRunsTheProgramAgainOnTheNextLine) {
    Program(0x0200, {0x705A, 0x40EE});
    Start(0x0200);
    Lines(10);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Video().Palette(0, i), 0x5A) << i;
    EXPECT_EQ(Video().Palette(0, 10), 0x00);
    EXPECT_EQ(Access::lineCopPC(Video()), 0x0200);
    EXPECT_EQ(Access::lineCopWaitLine(Video()), 10);
}

// Without the next-line step the wait line stays behind the beam: the
// program runs again only at line 0 of the next frame.
TEST_F(LineCop, RestartWithoutNextLineWaitsForTheNextFrame) {
    Program(0x0200, {0x505A, 0x40EE});
    Start(0x0200);
    Lines(kFrameLines);
    EXPECT_EQ(Video().Palette(0, 0), 0x5A);
    EXPECT_EQ(Video().Palette(0, 1), 0x00);
    Lines(1);
    EXPECT_EQ(Video().Palette(0, 1), 0x5A);
    EXPECT_EQ(Video().Palette(0, 2), 0x00);
}

// A program at the top of the area: the run ends when PC wraps to 0, and
// the word at offset 0 waits for the next frame's reload of PC.
TEST_F(LineCop, RunEndsWhenThePcWraps) {
    Program(0xFFF8, {0x8000, 0x4011, 0x4022, 0x4033});
    Program(0x0000, {0x4044, 0xC1FF});
    Start(0xFFF8);
    Lines(1);
    EXPECT_EQ(Video().Palette(0, 2), 0x33);
    EXPECT_EQ(Video().Palette(0, 3), 0x00);
    EXPECT_EQ(Access::lineCopPointer(Video()), 3);
    EXPECT_EQ(Access::lineCopPC(Video()), 0);
    EXPECT_EQ(Access::lineCopWaitLine(Video()), 0);  // still line 0, not reached again this frame
    Lines(kFrameLines - 1);
    EXPECT_EQ(Video().Palette(0, 3), 0x00);
    EXPECT_EQ(Access::lineCopPC(Video()), 0xFFF8);  // reloaded by the frame wrap
    Program(0xFFFA, {0x4099});
    Lines(1);
    EXPECT_EQ(Video().Palette(0, 0), 0x99);
    EXPECT_EQ(Video().Palette(0, 3), 0x00);
}

// A program that reloads its own PC through vreg_linecop_lo never lets PC
// wrap; the run still ends after as many words as a wrap allows.
TEST_F(LineCop, ARunThatReloadsItsOwnPcIsBounded) {
    Program(0, {0x820D, 0x0001});
    Start(0);
    Lines(1);
    EXPECT_EQ(Video().CurrentLine(), 1);
    EXPECT_EQ(Access::lineCopPC(Video()), 0);
    EXPECT_TRUE(Access::lineCopRunning(Video()));
    EXPECT_EQ(host_.StatusText(StatusPanel::LineCop), "RUN");
}

TEST_F(LineCop, StoppingReloadsThePcAndRunsNothing) {
    Program(0x0020, {0x6001, 0x6001, 0x6001, 0x6001, 0x6001, 0x6001});  // one palette byte per line
    Start(0x0020);
    EXPECT_EQ(host_.StatusText(StatusPanel::LineCop), "RUN");
    Lines(3);
    EXPECT_EQ(Access::lineCopPointer(Video()), 3);
    EXPECT_EQ(Access::lineCopPC(Video()), 0x0026);

    diag->Enable({DiagCategory::Video});
    board->WriteMemory(0x020D, 0x20);  // start 0x0020, stopped
    EXPECT_EQ(diag->Take(), (Texts{"LineCop Start Address set to 0x70020 (stopped)"}));
    EXPECT_EQ(host_.StatusText(StatusPanel::LineCop), "IDLE");
    EXPECT_EQ(Access::lineCopPC(Video()), 0x0020);
    Lines(2 * kFrameLines);
    EXPECT_EQ(Video().Palette(0, 3), 0x00);
    EXPECT_EQ(Access::lineCopPC(Video()), 0x0020);  // no reload at the frame wrap either
    EXPECT_EQ(Access::lineCopWaitLine(Video()), 3);
    EXPECT_EQ(Access::lineCopPointer(Video()), 3);
}

// Program bytes come from system RAM whatever the processor's paging shows.
TEST_F(LineCop, ReadsItsProgramIndependentlyOfPaging) {
    board->WritePort(0x00, 0x0E);  // RAM 0x70000 at 0x8000
    const uint8_t words[] = {0x0B, 0x82, 0x77, 0x00, 0xFF, 0xC1};
    for (uint16_t i = 0; i < sizeof words; ++i)
        board->WriteMemory(static_cast<uint16_t>(0x8000 + i), words[i]);
    board->WritePort(0x00, 0x03);  // something else there now
    board->WritePort(0x20, 0x05);
    Start(0);
    Lines(1);
    EXPECT_EQ(Access::lineDrawColour(Video()), 0x77);
}

// 0x208-0x20A and 0x600-0x7FF reach the maths unit, not the video.
TEST_F(LineCop, WritesTheMathsRegistersLikeTheProcessor) {
    Program(0, {
                   0x8602,
                   0x4000,
                   0x4020,  // table entry 1 := 0x2000 (0.5)
                   0x8208,
                   0x4034,
                   0x4012,  // multiplier 0x1234
                   0x0001,  // table index 1
                   0xC1FF,
               });
    Start(0);
    diag->Enable({DiagCategory::Video, DiagCategory::MathsUnit});
    Lines(1);
    EXPECT_EQ(diag->Take(), (Texts{"Table Entry 1 set to 0x0000", "Table Entry 1 set to 0x2000",
                                   "Multiplier Value set to: 0x0034", "Multiplier Value set to: 0x1234",
                                   "Table Index 0x01 selected"}));
    EXPECT_EQ(board->ReadMemory(0x0704) | board->ReadMemory(0x0705) << 8, 0x091A);
}

// ---- The raster interrupt, taken by Z80 code ------------------------------------------

// A boot ROM that sets the raster target and enable, turns on the master
// enable (sys_irq_enable 0x80) and loops with interrupts on in mode 2. The
// handler at 0x0100 counts into RAM 0x1000 and acknowledges twice (the
// second finds nothing pending).
std::vector<uint8_t> RasterRom(uint16_t target, bool enable) {
    std::vector<uint8_t> rom(TKUVOBoard::kRomSize, 0x00);
    const std::initializer_list<uint8_t> main = {
        0xF3,  // DI
        0x3E, 0x80,
        0xED, 0x47,
        0xED, 0x5E,  // LD A,0x80; LD I,A; IM 2
        0x3E, static_cast<uint8_t>(target),
        0x32, 0x05,
        0x02,  // LD (0x0205),target bits 7-0
        0x3E, static_cast<uint8_t>((enable ? 2 : 0) | (target >> 8 & 1)),
        0x32, 0x04,
        0x02,  // LD (0x0204),...
        0x3E, 0x80,
        0xD3, 0x01,  // OUT (0x01),0x80
        0xFB,        // EI
        0x18, 0xFE,  // JR $
    };
    const std::initializer_list<uint8_t> handler = {
        0xF5, 0xE5,              // PUSH AF; PUSH HL
        0x21, 0x00, 0x10, 0x34,  // LD HL,0x1000; INC (HL)
        0x3E, 0x80,              // LD A,0x80
        0x32, 0x04, 0x02,        // LD (0x0204),A
        0x32, 0x04, 0x02,        // LD (0x0204),A
        0xE1, 0xF1,              // POP HL; POP AF
        0xFB, 0xED, 0x4D,        // EI; RETI
    };
    std::copy(main.begin(), main.end(), rom.begin());
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x100);
    return rom;
}

constexpr uint16_t kHandler = 0x0100;
constexpr uint64_t kFrameCycles = kFrameLines * kLine;

class RasterInterrupt : public LineCop {
protected:
    TKUVOBoard& Boot(uint16_t target, bool enable) {
        board->SetDiagnostics(nullptr);
        board = &MakeBoardWithRom(RasterRom(target, enable));
        board->SetDiagnostics(&diag->channel);
        board->Ram()[0x8001] = kHandler & 0xFF;  // the vector at I * 256 + 1 (the bus reads 1)
        board->Ram()[0x8002] = kHandler >> 8;
        return *board;
    }
    // Steps until the handler is entered or the T-states run out; the
    // T-states since the cold reset at entry, or 0 if it was not entered.
    uint64_t StepToHandler(uint64_t limit) {
        while (board->TotalTStates() < limit) {
            Step(*board);
            if (board->Registers().PC == kHandler) return board->TotalTStates();
        }
        return 0;
    }
    int Count() const { return board->Ram()[0x1000]; }
};

// The request follows the generation of line target - 1, in every frame;
// target 312 fires after line 311, that is at the frame wrap.
TEST_F(RasterInterrupt, TakenInMode2AfterTheLineBeforeTheTarget) {
    for (const uint16_t target : {1, 100, 312}) {
        SCOPED_TRACE(target);
        Boot(target, true);
        diag->Enable({DiagCategory::Video});
        for (uint64_t frame = 0; frame < 3; ++frame) {
            const uint64_t due = frame * kFrameCycles + target * kLine;
            const uint64_t entered = StepToHandler(due + 200);
            ASSERT_NE(entered, 0u) << "frame " << frame;
            EXPECT_GE(entered, due);
            EXPECT_LE(entered, due + 40);  // the instruction completing the line, then the acceptance
            EXPECT_EQ(Video().CurrentLine(), target % kFrameLines);
            while (board->Registers().PC >= kHandler) Step(*board);  // through the handler
            EXPECT_FALSE(Video().IsRasterPending());
            EXPECT_EQ(Count(), static_cast<int>(frame) + 1);
        }
        Texts cleared = diag->Take();
        std::erase_if(cleared, [](const std::string& t) { return t.starts_with("Raster IRQ Target"); });
        EXPECT_EQ(cleared, Texts(3, "Raster IRQ Cleared"));  // not for the second acknowledge
    }
}

TEST_F(RasterInterrupt, TargetZeroNeverFires) {
    Boot(0, true);
    EXPECT_EQ(StepToHandler(2 * kFrameCycles + kLine), 0u);
    EXPECT_FALSE(Video().IsRasterPending());
    EXPECT_EQ(Count(), 0);
}

// Disabled, the compare still sets pending, which shows in both status
// bytes; enabling it then interrupts at once.
TEST_F(RasterInterrupt, PendingWithoutEnableShowsButWaitsForTheEnable) {
    Boot(100, false);
    EXPECT_EQ(StepToHandler(100 * kLine - 100), 0u);
    EXPECT_FALSE(Video().IsRasterPending());
    EXPECT_EQ(board->ReadPort(0x01) & 0x08, 0);
    EXPECT_EQ(StepToHandler(150 * kLine), 0u);
    EXPECT_TRUE(Video().IsRasterPending());
    EXPECT_EQ(board->ReadPort(0x01) & 0x08, 0x08);
    EXPECT_EQ(board->ReadMemory(0x0700) & 0x08, 0x08);
    EXPECT_FALSE(board->IrqPending);

    board->WriteMemory(0x0204, 0x02);  // enable, target bit 8 clear
    Step(*board);
    EXPECT_EQ(board->Registers().PC, kHandler);
}

}  // namespace
