// The display thread and the core's hand-overs to the windowed front end:
// scaling, one presentation pass, the thread's life with the board, and the
// diagnostics list as a view takes it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/screen_buffer.h"
#include "machine/fake_host.h"
#include "video/video_thread.h"

namespace {

constexpr int kW = VideoThread::kImageWidth;
constexpr int kH = VideoThread::kImageHeight;

// Every pixel names its own position.
std::vector<uint32_t> PositionImage() {
    // Each pixel is opaque, with x in the low 12 bits and y shifted above them. Any two positions
    // differ in value, so a wrong source pixel cannot pass by chance.
    std::vector<uint32_t> image(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) image[static_cast<std::size_t>(y * kW + x)] = 0xFF000000u | (y << 12) | x;
    return image;
}

TEST(DisplayScale, NearestNeighbourFrom400x240To600x408) {
    const std::vector<uint32_t> image = PositionImage();
    std::vector<uint32_t> screen(ScreenBuffer::kPixels, 0);
    VideoThread::Scale(image.data(), screen.data());
    struct Point {
        int sx, sy, ix, iy;
    };
    // Columns by 1.5 (x * 2 / 3), lines by 1.7 (y * 10 / 17).
    const Point points[] = {
        {0, 0, 0, 0},     {1, 0, 0, 0},     {2, 0, 1, 0},      {3, 0, 2, 0},       {599, 0, 399, 0},
        {0, 1, 0, 0},     {0, 2, 0, 1},     {0, 16, 0, 9},     {0, 17, 0, 10},     {0, 407, 0, 239},
        {599, 407, 399, 239}, {300, 204, 200, 120},
    };
    for (const Point& p : points)
        EXPECT_EQ(screen[static_cast<std::size_t>(p.sy * ScreenBuffer::kWidth + p.sx)],
                  image[static_cast<std::size_t>(p.iy * kW + p.ix)])
            << "screen " << p.sx << "," << p.sy;
    // Every image line and column reaches the screen.
    std::vector<bool> lines(kH), columns(kW);
    // The screen is larger than the image in both directions. These loops mark every image line
    // and column that some screen line or column maps to, using the same x * kW / width rule; none
    // may be left unmarked.
    for (int y = 0; y < ScreenBuffer::kHeight; ++y) lines[static_cast<std::size_t>(y * kH / ScreenBuffer::kHeight)] = true;
    for (int x = 0; x < ScreenBuffer::kWidth; ++x) columns[static_cast<std::size_t>(x * kW / ScreenBuffer::kWidth)] = true;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), false), 0);
    EXPECT_EQ(std::count(columns.begin(), columns.end(), false), 0);
}

// The sleep tops each pass up to 7 ms. Zero elapsed gives 7, 3 ms gives 4, and 7 ms or more gives
// 0. The last row crosses the 32-bit wrap: from 0xFFFFFFFE to 1 is 3 ms in unsigned arithmetic, so
// the sleep is 4.
TEST(DisplayPacing, AtLeastSevenMillisecondsFromPassToPass) {
    struct Row {
        uint32_t t0, t1, sleep;
    };
    const Row rows[] = {{100, 100, 7}, {100, 103, 4}, {100, 107, 0}, {100, 150, 0}, {0xFFFFFFFE, 1, 4}};
    for (const Row& r : rows) EXPECT_EQ(VideoThread::SleepAfterPass(r.t0, r.t1), r.sleep) << r.t0 << " " << r.t1;
}

class DisplayPass : public BoardTest {};

// With a getter that answers null, each pass still counts a frame. It publishes nothing, so the
// serial stays 0, no repaint is asked for, and the buffer keeps its initial black.
TEST_F(DisplayPass, BeforeTheVideoIsReadyAPassCountsButDrawsNothing) {
    std::atomic<uint32_t> frames{0};
    ScreenBuffer screen;
    VideoThread thread([]() -> const TKUVOVideo* { return nullptr; }, frames, &screen, host_);
    thread.PresentFrame();
    thread.PresentFrame();
    EXPECT_EQ(frames.load(), 2u);
    EXPECT_EQ(screen.Serial(), 0u);
    EXPECT_EQ(host_.screenRepaints.load(), 0);
    screen.Read([](const uint32_t* pixels, uint64_t) { EXPECT_EQ(pixels[0], ScreenBuffer::kBlack); });
}

TEST_F(DisplayPass, APassPublishesTheScaledPictureAndAsksForARepaint) {
    // A palette entry 0 of pure red (0x0F00), then a frame generated with it.
    TKUVOBoard& board = MakeBoardWithRom({0x21, 0x00, 0x00,   // ld hl,0x0000 (palette 0, entry 0)
                                          0x36, 0x00,         // ld (hl),0x00  low byte: green 0, blue 0
                                          0x23,               // inc hl
                                          0x36, 0x0F,         // ld (hl),0x0F  high byte: red 15
                                          0x18, 0xFE});       // jr $
    // The program must run long enough for the palette write to land and a whole frame to be drawn
    // with it.
    RunFor(board, 2 * 312 * 1024);
    std::vector<uint32_t> image(kW * kH);
    board.GetVideo().Present(image.data());
    // ASSERT stops here if the frame did not pick up the red entry, since the comparison below
    // would then prove nothing.
    ASSERT_EQ(image[0], 0xFFF00000u);

    std::atomic<uint32_t> frames{0};
    ScreenBuffer screen;
    const TKUVOVideo* video = &board.GetVideo();
    // The getter captures the board's video by pointer, so the board must outlive the thread
    // object.
    VideoThread thread([video] { return video; }, frames, &screen, host_);
    thread.PresentFrame();
    EXPECT_EQ(frames.load(), 1u);
    EXPECT_EQ(screen.Serial(), 1u);
    EXPECT_EQ(host_.screenRepaints.load(), 1);
    std::vector<uint32_t> expected(ScreenBuffer::kPixels);
    // The expected screen comes from the same Scale call. This test checks that one pass publishes
    // once (serial 1) and asks for one repaint, not the scaling arithmetic.
    VideoThread::Scale(image.data(), expected.data());
    screen.Read([&](const uint32_t* pixels, uint64_t) {
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels));
    });
}

TEST_F(DisplayPass, WithoutAScreenAPassOnlyCounts) {
    TKUVOBoard& board = MakeBoardWithRom({0x18, 0xFE});
    std::atomic<uint32_t> frames{0};
    const TKUVOVideo* video = &board.GetVideo();
    // A null screen is allowed. The pass only bumps the frame counter and never asks the host to
    // repaint.
    VideoThread thread([video] { return video; }, frames, nullptr, host_);
    thread.PresentFrame();
    EXPECT_EQ(frames.load(), 1u);
    EXPECT_EQ(host_.screenRepaints.load(), 0);
}

TEST_F(DisplayPass, TheBoardRunsTheDisplayThreadUntilItsThreadsStop) {
    WriteFile("boot.bin", {0x18, 0xFE});
    WriteConfig("bootrom boot.bin\n");
    ScreenBuffer screen;
    // startThreads makes the board create its CPU and display threads itself, drawing into the
    // screen given in the options.
    BoardOptions options{dir_, /*startThreads=*/true};
    options.screen = &screen;
    board_ = std::make_unique<TKUVOBoard>(host_, options);
    ASSERT_NE(board_->GetDisplayThread(), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The test polls every 5 ms, for at most 5 s, until three pictures have been published.
    while (screen.Serial() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(screen.Serial(), 3u);
    EXPECT_GT(board_->Statistics().frames.load(), 0u);
    // StopThreads must clear both thread pointers. The 30 ms wait then shows that no pass runs
    // after the stop.
    board_->StopThreads();
    EXPECT_EQ(board_->GetDisplayThread(), nullptr);
    EXPECT_EQ(board_->GetCpuThread(), nullptr);
    const uint64_t serial = screen.Serial();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(screen.Serial(), serial);  // nothing draws after the stop
}

// Without config.txt the start is fatal, and the host gets exactly one terminate request. Both
// threads still exist, so StopThreads must run before the board is destroyed.
TEST_F(DisplayPass, AFatalStartStillStartsBothThreadsAndTheyStop) {
    BoardOptions options{dir_, /*startThreads=*/true};  // no config.txt
    board_ = std::make_unique<TKUVOBoard>(host_, options);
    EXPECT_EQ(host_.terminateRequests.load(), 1);
    EXPECT_NE(board_->GetDisplayThread(), nullptr);
    EXPECT_NE(board_->GetCpuThread(), nullptr);
    board_->StopThreads();
    board_.reset();
}

// ---- The diagnostics list as a view takes it -------------------------------------

class DiagView : public BoardTest {};

std::vector<std::string> Texts(const std::vector<DiagRow>& rows) {
    std::vector<std::string> texts;
    for (const DiagRow& row : rows) texts.push_back(row.text);
    return texts;
}

// The cursor starts at 0. Each true return hands over only rows added after the previous take and
// moves the cursor past them. The Timer message is left out because only Video is enabled.
TEST_F(DiagView, ViewTakesOnlyTheNewRowsInOrder) {
    DiagChannel channel(dir_ / "kuvoemu.log");
    channel.SetEnabled(DiagCategory::Video, true);
    uint64_t next = 0;
    std::vector<DiagRow> rows;
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    EXPECT_TRUE(rows.empty());
    channel.AddMessage(DiagCategory::Video, "a");
    channel.AddMessage(DiagCategory::Timer, "not listed");
    channel.AddMessage(DiagCategory::Video, "b");
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"a", "b"}));
    channel.AddMessage(DiagCategory::Video, "c");
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    EXPECT_TRUE(rows.empty());
}

// Exactly kMaxRows new rows still count as all new, so the call returns true. With kMaxRows + 1
// new rows, the oldest one, "x0", was dropped unseen. The call then returns false and hands over
// the whole list, "x1" up to "x" + kMaxRows.
TEST_F(DiagView, ViewThatFellBehindTheLimitGetsTheWholeList) {
    DiagChannel channel(dir_ / "kuvoemu.log");
    channel.SetEnabled(DiagCategory::Video, true);
    uint64_t next = 0;
    std::vector<DiagRow> rows;
    channel.AddMessage(DiagCategory::Video, "first");
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    // Exactly a full list since: all of it is new, and the view appends it.
    for (std::size_t i = 0; i < DiagChannel::kMaxRows; ++i) channel.AddMessage(DiagCategory::Video, std::to_string(i));
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    ASSERT_EQ(rows.size(), DiagChannel::kMaxRows);
    // One more than a full list: a row went before the view saw it.
    for (std::size_t i = 0; i <= DiagChannel::kMaxRows; ++i) channel.AddMessage(DiagCategory::Video, "x" + std::to_string(i));
    EXPECT_FALSE(channel.TakeRowsSince(&next, &rows));
    ASSERT_EQ(rows.size(), DiagChannel::kMaxRows);
    EXPECT_EQ(rows.front().text, "x1");
    EXPECT_EQ(rows.back().text, "x" + std::to_string(DiagChannel::kMaxRows));
}

// After Clear, the old cursor is stale. The first take returns false with the whole new list. The
// next take is back in step: true and empty.
TEST_F(DiagView, ClearMakesEveryViewStartAgain) {
    DiagChannel channel(dir_ / "kuvoemu.log");
    channel.SetEnabled(DiagCategory::Video, true);
    uint64_t next = 0;
    std::vector<DiagRow> rows;
    channel.AddMessage(DiagCategory::Video, "a");
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    channel.Clear();
    channel.AddMessage(DiagCategory::Video, "b");
    EXPECT_FALSE(channel.TakeRowsSince(&next, &rows));
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(channel.TakeRowsSince(&next, &rows));
    EXPECT_TRUE(rows.empty());
}

}  // namespace
