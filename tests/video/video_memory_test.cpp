// Video memory, palettes and their colour conversion, the memory windows and
// the status register of the video object.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/diag_capture.h"
#include "support/null_host.h"
#include "video/video.h"

namespace {

using Texts = std::vector<std::string>;

// Each test gets a fresh video object linked to a DiagCapture, whose Take returns the messages
// posted in one category, so every check can also look at the text a write produced.
struct VideoFixture : ::testing::Test {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};
};

using VideoPalette = VideoFixture;
using VideoWindows = VideoFixture;
using VideoStatus = VideoFixture;

// Each palette entry is two bytes, and the colour is rebuilt from both on every byte write.
// Writing 0x0A to 0x003 and 0xF0 to 0x002 gives entry 1 the colour 0xFFA0F000: the odd byte's low
// nibble is red, the even byte's high and low nibbles are green and blue, and each nibble n
// becomes n << 4 with alpha 0xFF. Rebuilding on every byte is why rewriting only 0x003 later
// changes red while green stays 0xF0.
TEST_F(VideoPalette, EntryIsRecomputedFromBothBytesOnEveryWrite) {
    video.WritePalette(0x003, 0x0A);  // the odd byte first: red 0xA
    video.WritePalette(0x002, 0xF0);
    EXPECT_EQ(video.Colour(0, 1), 0xFFA0F000u);
    video.WritePalette(0x003, 0x0F);
    EXPECT_EQ(video.Colour(0, 1), 0xFFF0F000u);
    video.WritePalette(0x203, 0x3F);  // only bits 8-0 count; bits 15-12 of the entry are ignored
    // The stored byte keeps the full 0x3F. The colour below stays 0xFFF0F000 because the low
    // nibble F still gives red 0xF0.
    EXPECT_EQ(video.Palette(0, 0x003), 0x3F);
    EXPECT_EQ(video.Colour(0, 1), 0xFFF0F000u);
    // Entry 255 sits at 0x1FE/0x1FF. The largest nibble F maps to 0xF0, so the brightest white is
    // 0xF0 per channel, not 0xFF.
    video.WritePalette(0x1FE, 0xFF);
    video.WritePalette(0x1FF, 0xFF);
    EXPECT_EQ(video.Colour(0, 255), 0xFFF0F0F0u);  // brightest white
    // Palette 1 was never written and stays opaque black, which shows that these writes reached
    // palette 0 only.
    EXPECT_EQ(video.Colour(1, 255), 0xFF000000u);
    // Six palette writes post six messages, in write order.
    const Texts texts = diag.Take(DiagCategory::Palette);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "Palette entry 0x003 set to 0x0A");
    EXPECT_EQ(texts[5], "Palette entry 0x1FF set to 0xFF");
}

// On 0x20F, bit 1 chooses which selection bit 0 sets. 0x03 makes 1 the target, and the even byte
// 0x0F written next lands in palette 1 as blue 0xF0.
TEST_F(VideoPalette, WritesGoToTheTargetPaletteOnly) {
    video.WriteRegister(0x20F, 0x03);  // target palette 1
    video.WritePalette(0x000, 0x0F);
    EXPECT_EQ(video.Colour(1, 0), 0xFF0000F0u);
    EXPECT_EQ(video.Colour(0, 0), 0xFF000000u);
    // The live palette is still 0, so choosing a target does not move the palette on display.
    EXPECT_EQ(video.LivePalette(), 0);
    video.WriteRegister(0x28F, 0x01);  // mirror of 0x20F: live palette 1, target kept
    EXPECT_EQ(video.LivePalette(), 1);
    EXPECT_EQ(video.TargetPalette(), 1);
    EXPECT_EQ(diag.Take(DiagCategory::Palette),
              (Texts{"Switched to target palette 1", "Palette entry 0x000 set to 0x0F",
                     "Switched to live palette 1"}));
}

// In 0x206, bit 7 clear sets the video page (6 bits) and bit 7 set sets the sprite page (5 bits).
// Window: page * 0x2000 + (address & 0x1FFF), so page 5 and 0x6123 give 0x0A123, and 0x7F keeps
// 0x3F for 0x7E000. Bank: bits 5-3 of the video page pick a 64 KiB bank, so 0x08 and 0x1234 give
// 0x11234. Sprite: page * 0x1000 + (address & 0xFFF), so 0x1F and 0x1001 give 0x1F001.
TEST_F(VideoWindows, AddressArithmetic) {
    struct Row {
        uint8_t pageRegister;  // value written to vreg_page
        enum { Window, Bank, Sprite } kind;
        uint16_t address;
        uint32_t target;
    };
    const Row rows[] = {
        {0x00, Row::Window, 0x4000, 0x00000}, {0x05, Row::Window, 0x6123, 0x0A123},
        {0x3F, Row::Window, 0xFFFF, 0x7FFFF}, {0x7F, Row::Window, 0x0000, 0x7E000},  // 6 page bits
        {0x08, Row::Bank, 0x1234, 0x11234},   {0x3F, Row::Bank, 0xFFFF, 0x7FFFF},
        {0x07, Row::Bank, 0x8000, 0x08000},   {0x80, Row::Sprite, 0xC123, 0x00123},
        {0x9F, Row::Sprite, 0x0FFF, 0x1FFFF}, {0xFF, Row::Sprite, 0x1001, 0x1F001},  // 5 page bits
    };
    // The byte grows by one per row, so a value left by an earlier row cannot satisfy a later
    // row's check.
    uint8_t value = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "page 0x" << std::hex << int(row.pageRegister) << " address 0x" << row.address);
        video.WriteRegister(0x206, row.pageRegister);
        switch (row.kind) {
            case Row::Window:
                video.WriteVramWindow(row.address, value);
                EXPECT_EQ(video.Vram(row.target), value);
                EXPECT_EQ(video.ReadVramWindow(row.address), value);
                break;
            case Row::Bank:
                video.WriteVramBank(row.address, value);
                EXPECT_EQ(video.Vram(row.target), value);
                break;
            case Row::Sprite:
                video.WriteSpriteWindow(row.address, value);
                EXPECT_EQ(video.SpriteMemory(row.target), value);
                break;
        }
        ++value;
    }
}

// 0xC5 has bit 7 set and sets sprite page 5. 0x45 has it clear and sets video page 5. Each posts
// its own message.
TEST_F(VideoWindows, PageRegisterMessagesAndReset) {
    video.WriteRegister(0x206, 0xC5);
    video.WriteRegister(0x206, 0x45);
    EXPECT_EQ(video.SpritePage(), 0x05);
    EXPECT_EQ(video.VideoPage(), 0x05);
    EXPECT_EQ(diag.Take(DiagCategory::Video), (Texts{"Sprite Page set to 0x05", "Video Page set to 0x05"}));

    // With both pages at 5, these writes land at VRAM 0x0A010, sprite memory 0x05010 and palette 0
    // entry 8. Those are the places read after Reset.
    video.WriteVramWindow(0x0010, 0xAA);
    video.WriteSpriteWindow(0x0010, 0xBB);
    video.WritePalette(0x010, 0xCC);
    // Reset zeroes both pages, both memories and the palette bytes, and rebuilds the colours, so
    // entry 8 reads opaque black.
    video.Reset();
    EXPECT_EQ(video.VideoPage(), 0);
    EXPECT_EQ(video.SpritePage(), 0);
    EXPECT_EQ(video.Vram(0x0A010), 0);
    EXPECT_EQ(video.SpriteMemory(0x05010), 0);
    EXPECT_EQ(video.Palette(0, 0x010), 0);
    EXPECT_EQ(video.Colour(0, 8), 0xFF000000u);
}

TEST_F(VideoStatus, FollowsTheBeam) {
    struct Row {
        int32_t cycles;  // cycles run before the read
        uint8_t status;
    };
    // Power-on window: lines 0-160 (bottom included), columns 0-256 + 512.
    const Row rows[] = {
        {0, 0x25},               // line 0: blank, inside the window lines
        {511, 0x25},             // beam cycle 511: left of the window columns
        {1, 0x27},               // beam cycle 512
        {256, 0x27},             // 768: right edge included
        {1, 0x25},               // 769
        {255 + 6 * 1024, 0x65},  // line 7: odd, still blank
        {1024, 0x24},            // line 8
        {8 * 1024, 0x34},        // line 16: bit 4 of the line
        {145 * 1024, 0x60},      // line 161: below the window
        {119 * 1024, 0x31},      // line 280: blank again
        {32 * 1024, 0x25},       // line 312 wraps to 0
    };
    for (const Row& row : rows) {
        video.Clock(row.cycles);
        EXPECT_EQ(video.ReadStatus(0x700), row.status)
            << "line " << video.CurrentLine() << " beam cycle " << video.BeamCycle();
    }
    // The raster interrupt was never enabled, so a whole frame leaves nothing pending.
    EXPECT_FALSE(video.IsRasterPending());
}

TEST_F(VideoStatus, ManyLinesInOneCall) {
    EXPECT_FALSE(video.Clock(0x40000));  // 256 lines
    EXPECT_EQ(video.CurrentLine(), 256);
    EXPECT_EQ(video.BeamCycle(), 0);
    video.Clock(1023);
    EXPECT_EQ(video.CurrentLine(), 256);
    video.Clock(1 + 55 * 1024);
    EXPECT_EQ(video.CurrentLine(), 0);
    EXPECT_EQ(video.BeamCycle(), 0);
}

}  // namespace
