// The two formatters of the diagnostic texts: the toolkit style with
// upper-case hexadecimal digits, and the C library's lower-case style.
#include "host/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(FormatToolkit, PrintsHexadecimalInUpperCase) {
    EXPECT_EQ(FormatToolkit("0x%2.2x", 10), "0x0A");  // the prefix is literal text and stays as written
    EXPECT_EQ(FormatToolkit("0x%2.2x", 0x1235), "0x1235");
    EXPECT_EQ(FormatToolkit("0x%4.4x", 0xabc), "0x0ABC");
    EXPECT_EQ(FormatToolkit("0x%8.8x", 0x10600), "0x00010600");
    EXPECT_EQ(FormatToolkit("%x", -1), "FFFFFFFF");  // a negative number shows all eight digits
    EXPECT_EQ(FormatToolkit("0x%4.4x", -2), "0xFFFFFFFE");
    EXPECT_EQ(FormatToolkit("%X|%x", 0xab, 0xcd), "AB|CD");
    EXPECT_EQ(FormatToolkit("%-4x|%04x|%#x", 0xa, 0xb, 0xc), "A   |000B|0XC");
    EXPECT_EQ(FormatToolkit("%lx %llx", 0xdeadUL, 0xbeefULL), "DEAD BEEF");
}

TEST(FormatToolkit, LeavesEverythingButHexConversionsAlone) {
    EXPECT_EQ(FormatToolkit("%s", "xyz 0xab"), "xyz 0xab");
    EXPECT_EQ(FormatToolkit("100%% x %d", -5), "100% x -5");
    EXPECT_EQ(FormatToolkit("%%x%x", 0xe), "%xE");
    EXPECT_EQ(FormatToolkit("%3s|%c|%u", "SET", 'x', 7u), "SET|x|7");
    EXPECT_EQ(FormatToolkit("Channel %d Location set to 0x%4.4x (0x%8.8x)", 2, 0x1a, 0x20034u),
              "Channel 2 Location set to 0x001A (0x00020034)");
    EXPECT_EQ(FormatToolkit("no conversions"), "no conversions");
}

TEST(FormatC, PrintsHexadecimalInLowerCase) {
    EXPECT_EQ(FormatC("0x%2.2x", 10), "0x0a");
    EXPECT_EQ(FormatC("%x", -1), "ffffffff");
    EXPECT_EQ(FormatC("PC=0x%4.4x: CPM %s DSK=0x%2.2x", 0xbeef, "WR", 0xab), "PC=0xbeef: CPM WR DSK=0xab");
    EXPECT_EQ(FormatC("%X", 0xab), "AB");  // an upper-case conversion stays as asked
}

TEST(Format, LongTextsAreNotCut) {
    const std::string long_(1000, 'q');
    const std::string expected = long_ + "|FF";
    EXPECT_EQ(FormatToolkit("%s|%x", long_.c_str(), 255), expected);
    EXPECT_EQ(FormatC("%s|%x", long_.c_str(), 255), long_ + "|ff");
    // Right at the edge of a small first buffer.
    for (std::size_t n = 250; n < 260; ++n) {
        const std::string text(n, 'a');
        EXPECT_EQ(FormatToolkit("%s", text.c_str()), text);
    }
}

}  // namespace
