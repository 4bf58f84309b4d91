// The blitter: its registers as the processor writes them, the ascending copy
// with modulos and transparency, the refused descending copy, the linear
// addresses from banks and misc bits, the 19-bit wrap and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/diag_capture.h"
#include "support/null_host.h"
#include "video/video.h"
#include "video/video_test_access.h"

namespace {

using Texts = std::vector<std::string>;

constexpr uint8_t kAscending = 0x40;
constexpr uint8_t kTransparent = 0x80;

// One blit as the processor programs it: 16-bit addresses, 3-bit banks,
// 10-bit modulos (split by Run into the low bytes and misc bits 1-0 / 3-2).
struct Blit {
    uint16_t source = 0;
    uint16_t destination = 0;
    uint8_t width = 0;   // bytes per row minus one
    uint8_t height = 0;  // rows minus one
    int sourceModulo = 0;
    int destinationModulo = 0;
    uint8_t misc = kAscending;  // flags besides the modulo bits
    uint8_t sourceBank = 0;
    uint8_t destinationBank = 0;
};

struct BlitterFixture : ::testing::Test {
    DiagCapture diag;
    NullHost host;
    TKUVOVideo video{diag.Link(), host};

    uint8_t* Vram() { return video.VramData(); }
    void Write(unsigned r, uint8_t v) { video.WriteRegister(static_cast<uint16_t>(0x200 | r), v); }

    // Writes every register, blit_width last, and returns the messages of
    // category 6 that the blit posted.
    Texts Run(const Blit& b) {
        const unsigned sm = static_cast<unsigned>(b.sourceModulo) & 0x3FF;
        const unsigned dm = static_cast<unsigned>(b.destinationModulo) & 0x3FF;
        Write(0x10, static_cast<uint8_t>(b.source));
        Write(0x11, static_cast<uint8_t>(b.source >> 8));
        Write(0x12, static_cast<uint8_t>(b.destination));
        Write(0x13, static_cast<uint8_t>(b.destination >> 8));
        Write(0x14, static_cast<uint8_t>(sm));
        Write(0x15, static_cast<uint8_t>(dm));
        Write(0x16, b.height);
        Write(0x18, static_cast<uint8_t>((b.misc & 0xF0) | (sm >> 8) | (dm >> 8) << 2));
        Write(0x19, b.sourceBank);
        Write(0x1A, b.destinationBank);
        diag.Take(DiagCategory::Video);
        Write(0x17, b.width);
        return diag.Take(DiagCategory::Video);
    }
    // Writes blit_width again with its value, repeating the blit, and returns
    // the messages it posted in one category (taking them clears the rest).
    Texts Repeat(DiagCategory category) {
        diag.Take(category);
        Write(0x17, VideoTestAccess::blitterRegisters(video)[7]);
        return diag.Take(category);
    }
    // Video memory filled with a pattern in which no byte is zero and
    // neighbouring bytes differ.
    void FillPattern() {
        for (uint32_t a = 0; a < TKUVOVideo::kVramSize; ++a)
            Vram()[a] = static_cast<uint8_t>(a * 7 % 255 + 1);
    }
    std::vector<uint8_t> Snapshot() { return {Vram(), Vram() + TKUVOVideo::kVramSize}; }
    // Every byte that differs from `before`, as addresses.
    std::vector<uint32_t> Changed(const std::vector<uint8_t>& before) {
        std::vector<uint32_t> changed;
        for (uint32_t a = 0; a < TKUVOVideo::kVramSize; ++a)
            if (Vram()[a] != before[a]) changed.push_back(a);
        return changed;
    }
};

using Blitter = BlitterFixture;

TEST_F(Blitter, WidthAndHeightZeroCopyExactlyOneByte) {
    FillPattern();
    Vram()[0x1234] = 0xA5;
    const auto before = Snapshot();
    Run({.source = 0x1234, .destination = 0x4321});
    EXPECT_EQ(Changed(before), std::vector<uint32_t>{0x4321});
    EXPECT_EQ(Vram()[0x4321], 0xA5);
}

TEST_F(Blitter, FullSizeBlitCopiesSixtyFourKilobytes) {
    FillPattern();
    const auto before = Snapshot();
    Run({.width = 255, .height = 255, .sourceBank = 2, .destinationBank = 5});
    for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(Vram()[0x50000 + i], before[0x20000 + i]) << i;
    const auto changed = Changed(before);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front(), 0x50000u);
    EXPECT_EQ(changed.back(), 0x5FFFFu);
}

TEST_F(Blitter, ModulosSkipBytesBetweenRows) {
    struct Case {
        const char* name;
        Blit blit;
        // Expected destination rows: address of each row's first byte, and
        // the source address it comes from.
        std::vector<std::pair<uint32_t, uint32_t>> rows;
        int rowBytes;
    };
    const Case cases[] = {
        {"4 x 2 with both modulos 0 is one run of 8 bytes",
         {.source = 0x100, .destination = 0x900, .width = 3, .height = 1},
         {{0x900, 0x100}, {0x904, 0x104}},
         4},
        // A 16-byte-wide piece placed in a 320-byte-wide picture.
        {"destination modulo 304",
         {.source = 0x100, .destination = 0x2000, .width = 15, .height = 2, .destinationModulo = 304},
         {{0x2000, 0x100}, {0x2140, 0x110}, {0x2280, 0x120}},
         16},
        // ...and cut back out of it.
        {"source modulo 304",
         {.source = 0x2000, .destination = 0x100, .width = 15, .height = 2, .sourceModulo = 304},
         {{0x100, 0x2000}, {0x110, 0x2140}, {0x120, 0x2280}},
         16},
        {"largest positive modulo 511",
         {.source = 0x100, .destination = 0x8000, .width = 0, .height = 2, .destinationModulo = 511},
         {{0x8000, 0x100}, {0x8200, 0x101}, {0x8400, 0x102}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillPattern();
        const auto before = Snapshot();
        Run(c.blit);
        std::vector<uint32_t> expectedChanged;
        for (const auto& [d, s] : c.rows)
            for (int i = 0; i < c.rowBytes; ++i) {
                EXPECT_EQ(Vram()[d + i], before[s + i]) << std::hex << d + i;
                expectedChanged.push_back(d + static_cast<uint32_t>(i));
            }
        EXPECT_EQ(Changed(before), expectedChanged);
    }
}

TEST_F(Blitter, OverlappingCopiesGoByteByByteInAscendingOrder) {
    const uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        uint16_t destination;
        std::vector<uint8_t> expected;  // 0x1000-0x100A afterwards
    };
    const Case cases[] = {
        // The destination one ahead reads each byte just written: the first
        // byte runs through the whole row.
        {"destination one byte ahead", 0x1001, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"destination three bytes ahead", 0x1003, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}},
        // Behind the source every byte is read before it is overwritten.
        {"destination two bytes behind", 0x0FFE, {3, 4, 5, 6, 7, 8, 7, 8, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(Vram() + 0xFF0, Vram() + 0x1020, 0);
        std::copy(std::begin(row), std::end(row), Vram() + 0x1000);
        Run({.source = 0x1000, .destination = c.destination, .width = 7});
        EXPECT_EQ(std::vector<uint8_t>(Vram() + 0x1000, Vram() + 0x100B), c.expected);
    }
}

TEST_F(Blitter, NegativeModulosWhicheverRegisterIsWrittenLast) {
    // Four source rows of 4 bytes at 0x3000; a source modulo of -4 reads the
    // first row again and again, a destination modulo of -8 stacks rows
    // upwards from 0x6010.
    struct Order {
        const char* name;
        bool miscFirst;
    };
    for (const Order order : {Order{"low bytes, then misc", false}, Order{"misc, then low bytes", true}}) {
        SCOPED_TRACE(order.name);
        for (int i = 0; i < 16; ++i) Vram()[0x3000 + i] = static_cast<uint8_t>(0x10 + i);
        std::fill(Vram() + 0x6000, Vram() + 0x6020, 0);
        const auto before = Snapshot();
        // Source modulo -4 = 0x3FC, destination modulo -8 = 0x3F8.
        Write(0x10, 0x00);
        Write(0x11, 0x30);
        Write(0x12, 0x10);
        Write(0x13, 0x60);
        Write(0x16, 3);
        Write(0x19, 0);
        Write(0x1A, 0);
        if (order.miscFirst) Write(0x18, kAscending | 0x0F);
        Write(0x14, 0xFC);
        Write(0x15, 0xF8);
        if (!order.miscFirst) Write(0x18, kAscending | 0x0F);
        diag.Take(DiagCategory::Video);
        Write(0x17, 3);
        EXPECT_EQ(diag.Take(DiagCategory::Video),
                  (Texts{"Begin Blit from 0x003000 to 0x006010",
                         "Blit W: 3, H: 3, Mod (s/d): 0xFFFFFFFC, 0xFFFFFFF8"}));
        // Rows at 0x6010, 0x600C, 0x6008, 0x6004, all copies of 0x10-0x13.
        for (uint32_t d : {0x6004u, 0x6008u, 0x600Cu, 0x6010u})
            for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Vram()[d + i], 0x10 + i) << std::hex << d + i;
        const auto changed = Changed(before);
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.front(), 0x6004u);
        EXPECT_EQ(changed.back(), 0x6013u);
    }
}

TEST_F(Blitter, ModuloOfMinusOneShowsAsEightHexDigits) {
    Write(0x18, kAscending | 0x03);
    Write(0x14, 0xFF);
    diag.Take(DiagCategory::Video);
    Write(0x17, 0);
    EXPECT_EQ(diag.Take(DiagCategory::Video)[1], "Blit W: 0, H: 0, Mod (s/d): 0xFFFFFFFF, 0x000");
    // Misc alone changes the sign: bits 1-0 = 1 with the same low byte is 511.
    Write(0x18, kAscending | 0x01);
    Write(0x17, 0);
    EXPECT_EQ(diag.Take(DiagCategory::Video)[1], "Blit W: 0, H: 0, Mod (s/d): 0x1FF, 0x000");
}

TEST_F(Blitter, TransparentModeSkipsZeroSourceBytes) {
    const uint8_t source[8] = {5, 0, 6, 0, 0, 7, 0, 8};
    struct Case {
        const char* name;
        uint8_t misc;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"transparent", kAscending | kTransparent, {5, 0xEE, 6, 0xEE, 0xEE, 7, 0xEE, 8}},
        {"opaque", kAscending, {5, 0, 6, 0, 0, 7, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::copy(std::begin(source), std::end(source), Vram() + 0x200);
        std::fill(Vram() + 0x800, Vram() + 0x810, 0xEE);
        // Two rows of four; the second row of the destination lands 0x10 on.
        Run({.source = 0x200,
             .destination = 0x800,
             .width = 3,
             .height = 1,
             .destinationModulo = 4,
             .misc = c.misc});
        std::vector<uint8_t> got(Vram() + 0x800, Vram() + 0x804);
        got.insert(got.end(), Vram() + 0x808, Vram() + 0x80C);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(Vram()[0x804], 0xEE);
        EXPECT_EQ(Vram()[0x80C], 0xEE);
    }
}

TEST_F(Blitter, DescendingBlitIsReportedAndCopiesNothing) {
    FillPattern();
    const auto before = Snapshot();
    const Texts video = Run({.source = 0x0010,
                             .destination = 0x8000,
                             .width = 255,
                             .height = 255,
                             .sourceModulo = -2,
                             .misc = kTransparent,
                             .sourceBank = 1,
                             .destinationBank = 3});
    EXPECT_EQ(video, (Texts{"Begin Blit from 0x010010 to 0x038000",
                            "Blit W: 255, H: 255, Mod (s/d): 0xFFFFFFFE, 0x000"}));
    EXPECT_TRUE(Changed(before).empty());
    EXPECT_EQ(Repeat(DiagCategory::Unused), Texts{"!!! Descending Blit Unsupported"});
    EXPECT_TRUE(Changed(before).empty());
}

TEST_F(Blitter, AscendingBlitPostsNothingOutsideTheVideoCategory) {
    const Texts video = Run({.source = 0x1234,
                             .destination = 0xABCD,
                             .width = 15,
                             .height = 3,
                             .sourceModulo = 304,
                             .destinationModulo = -16,
                             .sourceBank = 4,
                             .destinationBank = 6});
    EXPECT_EQ(video, (Texts{"Begin Blit from 0x041234 to 0x06ABCD",
                            "Blit W: 15, H: 3, Mod (s/d): 0x130, 0xFFFFFFF0"}));
    EXPECT_TRUE(Repeat(DiagCategory::Unused).empty());
}

TEST_F(Blitter, BanksAndMiscBitsMakeTheLinearAddresses) {
    struct Case {
        uint8_t bank;     // as written to the bank register
        bool miscBit16;   // misc bit 4 (source) or bit 5 (destination)
        uint32_t linear;  // of address 0x0123
    };
    const Case cases[] = {
        {0, false, 0x00123}, {0, true, 0x10123},  {1, false, 0x10123},    {1, true, 0x10123},
        {6, true, 0x70123},  {7, false, 0x70123}, {0x0D, false, 0x50123}, {0xFE, true, 0x70123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "bank 0x" << std::hex << int{c.bank} << " bit16 " << c.miscBit16);
        // As the source: the byte there reaches 0x0000.
        FillPattern();
        Vram()[c.linear] = 0x5A;
        Texts texts = Run({.source = 0x0123,
                           .destination = 0x0000,
                           .misc = static_cast<uint8_t>(kAscending | (c.miscBit16 ? 0x10 : 0)),
                           .sourceBank = c.bank});
        char expected[64];
        std::snprintf(expected, sizeof expected, "Begin Blit from 0x%06X to 0x000000", c.linear);
        EXPECT_EQ(texts.at(0), expected);
        EXPECT_EQ(Vram()[0x0000], 0x5A);
        // As the destination.
        FillPattern();
        Vram()[0x0000] = 0xC3;
        auto before = Snapshot();
        texts = Run({.source = 0x0000,
                     .destination = 0x0123,
                     .misc = static_cast<uint8_t>(kAscending | (c.miscBit16 ? 0x20 : 0)),
                     .destinationBank = c.bank});
        std::snprintf(expected, sizeof expected, "Begin Blit from 0x000000 to 0x%06X", c.linear);
        EXPECT_EQ(texts.at(0), expected);
        EXPECT_EQ(Changed(before), std::vector<uint32_t>{c.linear});
    }
}

TEST_F(Blitter, RunningAddressesWrapInsideVideoMemory) {
    FillPattern();
    const auto before = Snapshot();
    // The source runs off the top of video memory into its bottom; the
    // destination's negative modulo takes it below 0 into the top.
    Run({.source = 0xFFFE,
         .destination = 0x0002,
         .width = 3,
         .height = 1,
         .sourceModulo = -4,
         .destinationModulo = -12,
         .sourceBank = 7,
         .destinationBank = 0});
    const uint8_t row[4] = {before[0x7FFFE], before[0x7FFFF], before[0x00000], before[0x00001]};
    // Row 0 at 0x00002-0x00005; row 1 at 0x00006 - 12 = 0x7FFFA-0x7FFFD.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Vram()[0x00002 + i], row[i]) << i;
        EXPECT_EQ(Vram()[0x7FFFA + i], row[i]) << i;
    }
    EXPECT_EQ(Changed(before).size(), 8u);
}

TEST_F(Blitter, RegistersKeepTheirValuesAndASecondWidthWriteRepeatsTheBlit) {
    Vram()[0x500] = 0x11;
    Run({.source = 0x500, .destination = 0x600});
    EXPECT_EQ(Vram()[0x600], 0x11);
    // Writing any other register copies nothing.
    Vram()[0x500] = 0x22;
    for (unsigned r : {0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x15u, 0x16u, 0x19u, 0x1Au}) Write(r, 0);
    Write(0x18, kAscending);
    Write(0x10, 0x00);
    Write(0x11, 0x05);
    Write(0x12, 0x00);
    Write(0x13, 0x06);
    EXPECT_EQ(Vram()[0x600], 0x11);
    Write(0x17, 0);
    EXPECT_EQ(Vram()[0x600], 0x22);
    // The mirror of the register group at 0x290 reaches the blitter too.
    Vram()[0x500] = 0x33;
    video.WriteRegister(0x297, 0);
    EXPECT_EQ(Vram()[0x600], 0x33);
}

TEST_F(Blitter, ResetClearsTheRegisters) {
    Run({.source = 0x1234,
         .destination = 0x5678,
         .width = 9,
         .height = 8,
         .sourceModulo = -3,
         .destinationModulo = 77,
         .misc = kAscending | kTransparent,
         .sourceBank = 3,
         .destinationBank = 4});
    video.Reset();
    EXPECT_EQ(VideoTestAccess::blitterRegisters(video), (std::array<uint8_t, 11>{}));
    diag.Take(DiagCategory::Video);
    Write(0x17, 0);
    EXPECT_EQ(diag.Take(DiagCategory::Video),
              (Texts{"Begin Blit from 0x000000 to 0x000000", "Blit W: 0, H: 0, Mod (s/d): 0x000, 0x000"}));
}

}  // namespace
