// The video viewers' side of the emulation: the triple-buffered feed, the
// snapshot the video takes of itself at each frame's end and at a debugger
// stop, and the event log of a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "machine/z80_thread.h"
#include "state/state_fixture.h"
#include "video/video_snapshot.h"
#include "video/video_test_access.h"

namespace {

using state_test::kFrame;
using Kind = VideoEvent::Kind;
using Source = VideoEvent::Source;

// ---- The feed -----------------------------------------------------------------

void Publish(VideoViewerFeed& feed, uint64_t frame) {
    VideoSnapshot& s = feed.BeginCapture();
    s.frame = frame;
    std::fill(s.vram.begin(), s.vram.end(), static_cast<uint8_t>(frame));
    feed.Publish();
}

TEST(VideoViewerFeed, HandsOverTheNewestSnapshotOnce) {
    VideoViewerFeed feed;
    EXPECT_EQ(feed.TakeNewest(), nullptr);
    EXPECT_EQ(feed.Current(), nullptr);

    Publish(feed, 1);
    Publish(feed, 2);
    const VideoSnapshot* s = feed.TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame, 2u) << "the newest wins";
    EXPECT_EQ(feed.Current(), s);
    EXPECT_EQ(feed.TakeNewest(), nullptr) << "nothing new since";
    EXPECT_EQ(feed.Published(), 2u);

    // The reader's snapshot stays as it was while the emulation publishes
    // twice more (it writes only the other two).
    Publish(feed, 3);
    Publish(feed, 4);
    EXPECT_EQ(s->frame, 2u);
    EXPECT_TRUE(std::all_of(s->vram.begin(), s->vram.end(), [](uint8_t b) { return b == 2; }));
    const VideoSnapshot* next = feed.TakeNewest();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->frame, 4u);
    EXPECT_TRUE(std::all_of(next->vram.begin(), next->vram.end(), [](uint8_t b) { return b == 4; }));
}

TEST(VideoViewerFeed, SnapshotsAreSizedForTheWholeVideo) {
    VideoViewerFeed feed;
    for (int i = 0; i < 3; ++i) {
        const VideoSnapshot& s = feed.BeginCapture();
        EXPECT_EQ(s.vram.size(), TKUVOVideo::kVramSize);
        EXPECT_EQ(s.spriteMemory.size(), TKUVOVideo::kSpriteMemorySize);
        EXPECT_EQ(s.lineCopProgram.size(), 0x10000u);
        EXPECT_EQ(s.lineColours.size(), static_cast<size_t>(VideoSnapshot::kShownLines));
        EXPECT_GE(s.events.capacity(), VideoSnapshot::kMaxEvents);
        feed.Publish();
    }
}

// ---- A board with the feed open -------------------------------------------------

class VideoViewerBoardTest : public state_test::StateTest {
protected:
    void Start(const char* rom) {
        rom_ = rom;
        machine_ = std::make_unique<state_test::Machine>(UseRom(rom));
    }
    TKUVOBoard& board() { return *machine_->board; }
    TKUVOVideo& video() { return board().GetVideo(); }
    VideoViewerFeed& feed() { return video().Viewers(); }
    uint16_t Label(const char* name) { return StateTest::Label(rom_, name); }
    // Runs slices until the frame count reaches `frames`.
    void RunFrames(int frames) { machine_->RunTo(static_cast<uint64_t>(frames) * kFrame); }

    const char* rom_ = nullptr;
    std::unique_ptr<state_test::Machine> machine_;
};

// At the end of every frame the video publishes a copy of itself: its
// memories, palettes, registers, sprites and the LineCop's program area.
TEST_F(VideoViewerBoardTest, PublishesACopyAtEachFrameEnd) {
    Start("video_sprites");
    RunFrames(3);
    EXPECT_EQ(feed().Published(), 0u) << "nothing is taken while no viewer is open";

    feed().SetWanted(true);
    RunFrames(12);  // the program has halted after its sixth frame
    EXPECT_EQ(feed().Published(), 9u);
    const VideoSnapshot* s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame, 12u);
    EXPECT_FALSE(s->midFrame);
    EXPECT_EQ(s->line, 0);
    EXPECT_FALSE(s->eventsRecorded);
    EXPECT_TRUE(s->events.empty());

    TKUVOVideo& v = video();
    EXPECT_EQ(std::memcmp(s->vram.data(), v.VramData(), TKUVOVideo::kVramSize), 0);
    EXPECT_TRUE(VideoTestAccess::spriteMemory(v) == s->spriteMemory);
    EXPECT_EQ(std::memcmp(s->lineCopProgram.data(), board().Ram() + 0x70000, 0x10000), 0);
    for (int p = 0; p < 2; ++p)
        for (uint32_t b = 0; b < TKUVOVideo::kPaletteBytes; ++b) {
            ASSERT_EQ(s->palettes[p][b], v.Palette(p, b)) << p << " " << b;
            if (b % 2 == 0) {
                ASSERT_EQ(s->colours[p][b / 2], v.Colour(p, static_cast<int>(b / 2)));
            }
        }
    for (int line = TKUVOVideo::kFirstShownLine; line < TKUVOVideo::kFirstShownLine + 240; ++line)
        ASSERT_EQ(std::memcmp(s->lineColours[line - TKUVOVideo::kFirstShownLine].data(), v.LineColours(line),
                              sizeof(uint32_t) * 256),
                  0)
            << line;

    const VideoRegisterView& r = s->registers;
    EXPECT_EQ(r.mode, static_cast<int>(v.Mode()));
    EXPECT_EQ(r.mode, static_cast<int>(TKUVOVideo::DisplayMode::Tile));
    EXPECT_EQ(r.windowTop, v.WindowTop());
    EXPECT_EQ(r.windowBottom, v.WindowBottom());
    EXPECT_EQ(r.windowLeft, v.WindowLeft());
    EXPECT_EQ(r.windowRight, v.WindowRight());
    EXPECT_EQ(r.spritePage, v.SpritePage());
    EXPECT_EQ(r.spriteControl, VideoTestAccess::spriteControl(v));
    EXPECT_TRUE(r.spritesEnabled);
    EXPECT_EQ(r.planeCounter, v.PlaneCounter());
    EXPECT_EQ(r.tileBankSelect, VideoTestAccess::tileBankSelect(v));
    for (int n = 0; n < 128; ++n) {
        const auto& e = VideoTestAccess::sprite(v, n);
        const VideoSpriteView& view = s->sprites[n];
        ASSERT_EQ(view.x, e.x) << n;
        ASSERT_EQ(view.y, e.y) << n;
        ASSERT_EQ(view.definition, e.definition) << n;
        ASSERT_EQ(view.height, e.height) << n;
    }
    // Where the program left its moving sprites (it wrote these itself).
    EXPECT_EQ(s->sprites[1].y, 78);
    EXPECT_EQ(s->sprites[2].y, 112);
}

// A cold reset starts the count again.
TEST_F(VideoViewerBoardTest, ResetStartsTheFrameCountAgain) {
    Start("video_sprites");
    feed().SetWanted(true);
    RunFrames(4);
    ASSERT_NE(feed().TakeNewest(), nullptr);
    ASSERT_TRUE(board().ColdReset());
    machine_->Run(kFrame);
    const VideoSnapshot* s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame, 1u);
}

// ---- Events -------------------------------------------------------------------

struct ExpectedEvent {
    Source source;
    Kind kind;
    uint16_t address;
    uint8_t value;
    const char* label;  // the writing instruction (Processor)
    int line;           // -1: not checked here
};

TEST_F(VideoViewerBoardTest, LogsTheFramesEvents) {
    Start("video_events");
    feed().SetWanted(true);
    feed().SetEventsWanted(true);
    RunFrames(2);  // the log starts with the second frame
    const VideoSnapshot* s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->frame, 2u);
    ASSERT_TRUE(s->eventsRecorded);
    EXPECT_EQ(s->eventsDropped, 0u);

    const ExpectedEvent expected[] = {
        {Source::Processor, Kind::Register, 0x206, 0x05, "ev_reg", -1},
        {Source::Processor, Kind::Palette, 0x010, 0x5A, "ev_pal", -1},
        {Source::Processor, Kind::SpriteRegister, 0x400, 0x21, "ev_spr", -1},
        {Source::Processor, Kind::Register, 0x207, 0x01, "ev_sprctrl", -1},
        {Source::Processor, Kind::Register, 0x205, 200, "ev_rlo", -1},
        {Source::Processor, Kind::Register, 0x204, 0x02, "ev_rctrl", -1},
        {Source::LineCop, Kind::Palette, 0x012, 0x34, nullptr, 120},
        {Source::Beam, Kind::RasterRaised, 0, 0, nullptr, 200},
        {Source::Processor, Kind::RasterAcknowledged, 0x204, 0x80, "ev_ack", 200},
        {Source::Processor, Kind::Register, 0x218, 0x40, "ev_misc", 200},
        {Source::Processor, Kind::Register, 0x212, 0x00, "ev_dst", 200},
        {Source::Processor, Kind::Register, 0x213, 0x10, "ev_dst", 200},
        {Source::Processor, Kind::Register, 0x216, 0x01, "ev_hgt", 200},
        {Source::Processor, Kind::Register, 0x217, 0x0F, "ev_wid", 200},
        {Source::Processor, Kind::Blit, 0x217, 0, "ev_wid", 200},
    };
    ASSERT_EQ(s->events.size(), std::size(expected));
    int previousLine = 0, previousCycle = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ExpectedEvent& x = expected[i];
        const VideoEvent& e = s->events[i];
        SCOPED_TRACE(testing::Message() << "event " << i);
        EXPECT_EQ(e.source, x.source);
        EXPECT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.address, x.address);
        EXPECT_EQ(e.value, x.value);
        if (x.label != nullptr) {
            EXPECT_EQ(e.pc, Label(x.label));
        }
        if (x.line >= 0) {
            EXPECT_EQ(e.line, x.line);
        }
        EXPECT_LT(e.cycle, TKUVOVideo::kCyclesPerLine);
        // In the order they happened, the writes before the LineCop's early
        // in the frame (the program came out of its wait at about line 26).
        EXPECT_TRUE(e.line > previousLine || (e.line == previousLine && e.cycle >= previousCycle));
        previousLine = e.line;
        previousCycle = e.cycle;
    }
    EXPECT_GT(s->events[0].line, 0);
    EXPECT_LT(s->events[5].line, 120);
    EXPECT_EQ(s->events[6].pc, 4) << "the LineCop's third word";
    EXPECT_EQ(s->events[1].palette, 0);
    const VideoEvent& blit = s->events.back();
    EXPECT_EQ(blit.blitSource, 0u);
    EXPECT_EQ(blit.blitDestination, 0x1000u);
    EXPECT_EQ(blit.blitWidth, 16);
    EXPECT_EQ(blit.blitHeight, 2);

    // The next frame has only what comes back every frame: the program has
    // halted, the LineCop and the raster compare go on.
    RunFrames(3);
    s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame, 3u);
    EXPECT_TRUE(s->eventsRecorded);
    ASSERT_EQ(s->events.size(), 2u);
    EXPECT_EQ(s->events[0].kind, Kind::Palette);
    EXPECT_EQ(s->events[0].line, 120);
    EXPECT_EQ(s->events[1].kind, Kind::RasterRaised);
    EXPECT_EQ(s->events[1].line, 200);
}

// Closed, the events window costs nothing: no log, and the processor runs
// without the hook (so it keeps no instruction address).
TEST_F(VideoViewerBoardTest, NoEventsWhileTheWindowIsClosed) {
    Start("video_events");
    feed().SetWanted(true);
    RunFrames(2);
    const VideoSnapshot* s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->eventsRecorded);
    EXPECT_TRUE(s->events.empty());
    EXPECT_FALSE(video().EventRecording());
    EXPECT_EQ(board().InstructionAddress(), 0) << "the hook ran";

    // Opened, the log starts with the next frame; closed again, it stops
    // with the next frame too.
    feed().SetEventsWanted(true);
    machine_->Run(1000);
    EXPECT_FALSE(video().EventRecording());
    EXPECT_NE(board().InstructionAddress(), 0);
    RunFrames(3);
    EXPECT_TRUE(video().EventRecording());
    feed().SetEventsWanted(false);
    RunFrames(5);
    EXPECT_FALSE(video().EventRecording());
    s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame, 5u);
    EXPECT_FALSE(s->eventsRecorded) << "the log of the frame after closing";
}

// The debugger's stop gives a snapshot of that moment: the beam where the
// processor stands, the events so far.
TEST_F(VideoViewerBoardTest, AStopGivesASnapshotOfThatMoment) {
    Start("video_events");
    feed().SetWanted(true);
    feed().SetEventsWanted(true);
    Breakpoint b;
    char address[8];
    std::snprintf(address, sizeof address, "0x%04X", Label("ev_ack"));
    b.addressText = address;
    std::string error;
    ASSERT_NE(board().Debugger().AddBreakpoint(b, &error), 0) << error;
    for (int i = 0; i < 100 && board().Registers().PC != Label("ev_ack"); ++i)
        machine_->Run(Z80Thread::kSliceBudget);
    ASSERT_EQ(board().Registers().PC, Label("ev_ack"));

    const VideoSnapshot* s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->midFrame);
    EXPECT_EQ(s->frame, 1u);
    EXPECT_EQ(s->line, video().CurrentLine());
    EXPECT_EQ(s->cycle, video().BeamCycle());
    EXPECT_EQ(s->line, 200);
    EXPECT_TRUE(s->registers.rasterPending);
    ASSERT_EQ(s->events.size(), 8u) << "up to the raised request";
    EXPECT_EQ(s->events.back().kind, Kind::RasterRaised);

    // A step on takes another: the acknowledge is in it.
    board().Step();
    s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->midFrame);
    EXPECT_FALSE(s->registers.rasterPending);
    ASSERT_EQ(s->events.size(), 9u);
    EXPECT_EQ(s->events.back().kind, Kind::RasterAcknowledged);
    EXPECT_EQ(s->events.back().pc, Label("ev_ack"));
}

// A log that fills up keeps the first events and counts the rest.
TEST_F(VideoViewerBoardTest, AFullLogCountsWhatItDrops) {
    Start("video_events");
    feed().SetEventsWanted(true);
    RunFrames(2);  // recording from the second frame on
    ASSERT_TRUE(video().EventRecording());
    const size_t extra = 10;
    for (size_t i = 0; i < VideoSnapshot::kMaxEvents + extra; ++i) video().WritePalette(0x20, 1);
    board().CaptureVideoForViewers();
    const VideoSnapshot* s = feed().TakeNewest();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->events.size(), VideoSnapshot::kMaxEvents);
    EXPECT_EQ(s->eventsDropped, extra);
}

// The board's threads running, the user interface's thread taking what is
// published (for ThreadSanitizer).
TEST(VideoViewerThreads, SnapshotsWhileTheBoardRuns) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kuvo_viewer_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / "video_events.bin", dir / "boot.bin",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "config.txt") << "bootrom boot.bin\n";
    {
        FakeHost host;
        BoardOptions options;
        options.workDir = dir;
        TKUVOBoard board(host, options);
        VideoViewerFeed& feed = board.GetVideo().Viewers();
        feed.SetWanted(true);
        feed.SetEventsWanted(true);
        uint64_t lastFrame = 0;
        int taken = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < end) {
            if (const VideoSnapshot* s = feed.TakeNewest()) {
                EXPECT_GT(s->frame, lastFrame);
                lastFrame = s->frame;
                EXPECT_LE(s->events.size(), VideoSnapshot::kMaxEvents);
                ++taken;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        feed.SetWanted(false);
        board.StopThreads();
        EXPECT_GT(taken, 2);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
