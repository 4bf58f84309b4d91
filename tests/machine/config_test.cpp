// config.txt and the cold reset: the hexadecimal numbers, the token rules,
// every key with its file, the fatal and warning boxes, bad input of every
// kind, and what the reset does and does not put back.
#include "machine/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine/board.h"
#include "machine/fake_host.h"

namespace {

// The bytes run first, first+1, and so on, wrapping through the uint8_t cast. Ramp(4, 0xA0) gives
// A0 A1 A2 A3, and Ramp(600, 1) wraps from FF back to 00.
std::vector<uint8_t> Ramp(std::size_t n, uint8_t first = 0) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// Copies all kRomSize bytes starting at BootRom(), so the whole ROM can be compared with an
// expected vector.
std::vector<uint8_t> RomOf(const TKUVOBoard& board) {
    return {board.BootRom(), board.BootRom() + TKUVOBoard::kRomSize};
}

// ---- HexToInt ------------------------------------------------------------

TEST(HexToInt, ConvertsPlainHexadecimalAndRefusesAnythingElse) {
    struct Row {
        const char* text;
        int32_t value;
    };
    // -1 marks a refused text. "FFFFFFFF" also converts to -1, so that value alone cannot tell a
    // refusal from all ones. "100000010" keeps only its low 32 bits, which are 0x10.
    const Row rows[] = {
        {"", -1},
        {"0", 0},
        {"7", 7},
        {"1F", 0x1F},
        {"1f", 0x1F},
        {"aBcD", 0xABCD},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"80000", 0x80000},
        {"00000000000000000000000000000012", 0x12},  // no length limit
        {"FFFFFFFF", -1},                            // 32 bits, like the register it fills
        {"100000010", 0x10},                         // digits beyond 32 bits wrap
        {"0x10", -1},
        {"$10", -1},
        {"-1", -1},
        {"+1", -1},
        {"1 ", -1},
        {" 1", -1},
        {"12g", -1},
        {"G", -1},
    };
    // The text is printed in quotes so that empty and space-padded inputs show up in a failure.
    for (const Row& row : rows) EXPECT_EQ(HexToInt(row.text), row.value) << '"' << row.text << '"';
}

TEST(HexToInt, HandlesEveryByteValueWithoutFault) {
    // Characters above 0x7F are negative chars on this platform: still no digit.
    for (int c = 0; c < 256; ++c) {
        // Each single byte becomes a one-character string. Only the 22 hexadecimal digits may give
        // a non-negative result.
        const std::string text(1, static_cast<char>(c));
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(HexToInt(text) >= 0, digit) << c;
    }
}

// ---- Tokens ---------------------------------------------------------------

TEST(ConfigTokenizer, SplitsOnAnyWhiteSpaceAndFlagsTheEndOfFile) {
    // The separators are space, tab, CR, LF, form feed and vertical tab. "last" has no separator
    // after it, so it is the one token flagged endOfFile.
    std::istringstream in(" \t bootrom\r\nboot.bin\n\n\tx\f\vlast");
    ConfigTokenizer tokens(in);
    const char* expected[] = {"bootrom", "boot.bin", "x"};
    for (const char* text : expected) {
        const auto token = tokens.Next();
        EXPECT_EQ(token.text, text);
        EXPECT_FALSE(token.endOfFile);
    }
    const auto last = tokens.Next();
    EXPECT_EQ(last.text, "last");
    EXPECT_TRUE(last.endOfFile);
    EXPECT_TRUE(tokens.AtEnd());
}

TEST(ConfigTokenizer, KeepsLongTokensWhole) {
    // A 100000-character token must come back whole, with the next token unharmed.
    const std::string huge(100000, 'k');
    std::istringstream in(huge + " next\n");
    ConfigTokenizer tokens(in);
    EXPECT_EQ(tokens.Next().text, huge);
    EXPECT_EQ(tokens.Next().text, "next");
}

// ---- Keys and files ---------------------------------------------------------

using ConfigFile = BoardTest;

TEST_F(ConfigFile, EmptyFileIsAcceptedSilently) {
    // An empty file is valid. There is no box and no terminate request, the ROM stays all zeros,
    // and both flags stay off.
    WriteConfig("");
    TKUVOBoard& board = MakeBoard();
    EXPECT_TRUE(host_.Messages().empty());
    EXPECT_EQ(host_.terminateRequests, 0);
    EXPECT_EQ(RomOf(board), std::vector<uint8_t>(TKUVOBoard::kRomSize, 0));
    EXPECT_FALSE(board.WriteEnable);
    EXPECT_FALSE(board.NoWritePrompt);
    EXPECT_TRUE(board.SDImageName.empty());
    // The processor starts at 0 and runs the zero bytes as NOPs.
    Run(board, 40);
    EXPECT_EQ(board.Registers().PC, 10u);
}

TEST_F(ConfigFile, BootRomTakesAtMostItsFirst512Bytes) {
    struct Row {
        const char* name;
        std::size_t size;
    };
    // The rows cover shorter than, exactly, longer than, and no bytes of the 512-byte ROM. Each
    // row builds a fresh board.
    const Row rows[] = {{"short", 100}, {"exact", 512}, {"long", 600}, {"empty", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> file = Ramp(row.size, 1);
        WriteFile("boot.bin", file);
        WriteConfig("bootrom boot.bin\n");
        TKUVOBoard& board = MakeBoard();
        EXPECT_TRUE(host_.TakeMessages().empty());
        // The ROM expected is all zeros with the first min(size, 512) file bytes copied in. For
        // the 600-byte file, bytes 512 and beyond are ignored.
        std::vector<uint8_t> expected(TKUVOBoard::kRomSize, 0);
        std::copy_n(file.begin(), std::min<std::size_t>(row.size, TKUVOBoard::kRomSize), expected.begin());
        EXPECT_EQ(RomOf(board), expected);
    }
}

TEST_F(ConfigFile, SecondBootRomOverwritesOnlyItsOwnLength) {
    // a.bin fills the ROM with AA, then b.bin writes BB over bytes 0 to 15 only. Bytes 16 to 511
    // keep AA, so the second load does not clear the rest.
    WriteFile("a.bin", std::vector<uint8_t>(512, 0xAA));
    WriteFile("b.bin", std::vector<uint8_t>(16, 0xBB));
    WriteConfig("bootrom a.bin\nbootrom b.bin\n");
    TKUVOBoard& board = MakeBoard();
    EXPECT_EQ(board.BootRom()[15], 0xBB);
    EXPECT_EQ(board.BootRom()[16], 0xAA);
    EXPECT_EQ(board.BootRom()[511], 0xAA);
}

TEST_F(ConfigFile, KeysMatchInAnyCaseAndLineStructureDoesNotMatter) {
    WriteFile("boot.bin", {0x12, 0x34});
    // Keys in mixed case, two keys on one line, and blank CRLF lines all parse as a plain stream
    // of tokens.
    WriteConfig("  BootROM\tboot.bin WRITEENABLE\r\n\r\n\tNoWritePrompt\r\n");
    TKUVOBoard& board = MakeBoard();
    EXPECT_TRUE(host_.Messages().empty());
    EXPECT_EQ(board.BootRom()[0], 0x12);
    EXPECT_TRUE(board.WriteEnable);
    EXPECT_TRUE(board.NoWritePrompt);
}

TEST_F(ConfigFile, FileNamesAreRelativeToTheWorkingDirectoryUnlessAbsolute) {
    std::filesystem::create_directory(dir_ / "roms");
    WriteFile("roms/boot.bin", {0x21});
    WriteFile("abs.bin", {0x5A});
    WriteConfig("bootrom roms/boot.bin\n");
    EXPECT_EQ(MakeBoard().BootRom()[0], 0x21);
    // The same fixture builds a new board from a config naming an absolute path inside the test
    // directory.
    WriteConfig("bootrom " + (dir_ / "abs.bin").string() + "\n");
    EXPECT_EQ(MakeBoard().BootRom()[0], 0x5A);
}

TEST_F(ConfigFile, FlagKeysAndUnknownTokens) {
    struct Row {
        const char* config;
        bool writeEnable;
        bool noWritePrompt;
    };
    const Row rows[] = {
        {"writeenable\n", true, false},
        {"nowriteprompt\n", false, true},
        {"writeenable nowriteprompt\n", true, true},
        // The last key with nothing after it, not even a line end, is dropped.
        {"writeenable nowriteprompt", true, false},
        {"nowriteprompt", false, false},
        // No comment syntax: the hash and other words are skipped as unknown
        // keys, and the key word among them is matched.
        {"# do not set writeenable here\n", true, false},
        {"#writeenable\n", false, false},
        {"write enable\n", false, false},
        // An unknown token swallows nothing: the next token is a key again.
        {"junk writeenable junk nowriteprompt junk\n", true, true},
    };
    // Each row makes a new board, so flags set by an earlier row cannot carry over.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.config);
        WriteConfig(row.config);
        TKUVOBoard& board = MakeBoard();
        EXPECT_TRUE(host_.TakeMessages().empty());
        EXPECT_EQ(board.WriteEnable, row.writeEnable);
        EXPECT_EQ(board.NoWritePrompt, row.noWritePrompt);
    }
}

// The offsets are hexadecimal: "1000" is 0x1000 and "7fffc" is 0x7FFFC. The four bytes of b.bin at
// 0x7FFFC end exactly at 0x7FFFF.
TEST_F(ConfigFile, EepromFilesLandAtTheirHexadecimalOffsets) {
    WriteFile("a.bin", Ramp(16, 0x10));
    WriteFile("b.bin", Ramp(4, 0xA0));
    WriteConfig("eeprom 1000 a.bin\nEEPROM 7fffc b.bin\neeprom 1002 b.bin\n");
    TKUVOBoard& board = MakeBoard();
    EXPECT_TRUE(host_.Messages().empty());
    const TKUVOPIC& pic = board.GetPIC();
    // 0x0FFF lies just below a.bin, so no file reached it and it keeps the erased value.
    EXPECT_EQ(pic.EepromByte(0x0FFF), TKUVOPIC::kErasedByte);
    EXPECT_EQ(pic.EepromByte(0x1000), 0x10);
    EXPECT_EQ(pic.EepromByte(0x1001), 0x11);
    EXPECT_EQ(pic.EepromByte(0x1002), 0xA0);  // the later line wins where they overlap
    // b.bin covers only 0x1002 to 0x1005. From 0x1006 on, a.bin's bytes remain: 0x16 and, at
    // 0x100F, 0x1F.
    EXPECT_EQ(pic.EepromByte(0x1006), 0x16);
    EXPECT_EQ(pic.EepromByte(0x100F), 0x1F);
    EXPECT_EQ(pic.EepromByte(0x7FFFC), 0xA0);
    EXPECT_EQ(pic.EepromByte(0x7FFFF), 0xA3);
}

// The second config has no eeprom key, yet the byte loaded at hexadecimal offset 10 is still there
// after the cold reset.
TEST_F(ConfigFile, EepromSurvivesAResetWithoutTheKey) {
    WriteFile("a.bin", {0x42});
    WriteConfig("eeprom 10 a.bin\n");
    TKUVOBoard& board = MakeBoard();
    WriteConfig("");
    ASSERT_TRUE(board.ColdReset());
    EXPECT_EQ(board.GetPIC().EepromByte(0x10), 0x42);
}

TEST_F(ConfigFile, SdCardKeyLoadsTheImageAndKeepsItsName) {
    WriteFile("card.img", Ramp(1024));
    WriteConfig("sdcard zz card.img\n");  // the number is read and not used, even when it is not one
    TKUVOBoard& board = MakeBoard();
    EXPECT_TRUE(host_.Messages().empty());
    EXPECT_EQ(board.SDImageName, "card.img");
    ASSERT_TRUE(board.GetSDCard().HasImage());
    EXPECT_EQ(board.GetSDCard().Image(), Ramp(1024));
}

// Both lines load a card. The later one decides both the stored name and the image.
TEST_F(ConfigFile, LastSdCardKeyDecides) {
    WriteFile("a.img", std::vector<uint8_t>(512, 0xAA));
    WriteFile("b.img", std::vector<uint8_t>(512, 0xBB));
    WriteConfig("sdcard 0 a.img\nsdcard 0 b.img\n");
    TKUVOBoard& board = MakeBoard();
    EXPECT_EQ(board.SDImageName, "b.img");
    EXPECT_EQ(board.GetSDCard().Image(), std::vector<uint8_t>(512, 0xBB));
}

// ---- Failure boxes ------------------------------------------------------------

void ExpectBox(const ShownMessage& box, const char* caption, const char* text, MessageIcon icon) {
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, icon);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
}

// No config.txt is written here. One fatal box and one terminate request result, and a later cold
// reset also fails.
TEST_F(ConfigFile, MissingConfigFileIsFatal) {
    TKUVOBoard& board = MakeBoard();
    const auto boxes = host_.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(boxes[0], "Fatal Configuration Error", "Configuration file not found", MessageIcon::Error);
    EXPECT_EQ(host_.terminateRequests, 1);
    EXPECT_FALSE(board.ColdReset());
}

// RAM, ports 0x00 and 0x01, and PC are changed first, then config.txt is removed before the reset.
TEST_F(ConfigFile, MissingConfigAtALaterResetClearsMemoryButResetsNothingElse) {
    WriteFile("boot.bin", Ramp(512, 1));
    WriteConfig("bootrom boot.bin\nwriteenable\n");
    TKUVOBoard& board = MakeBoard();
    board.Ram()[0x12345] = 0x77;
    board.WritePort(0x00, 0x05);
    board.WritePort(0x01, 0x84);
    board.Registers().PC = 0x1234;
    std::filesystem::remove(dir_ / "config.txt");

    // The failed reset zeroes RAM and ROM. sys_mem_select (set through port 0x00), sys_irq_enable
    // (port 0x01), PC and WriteEnable keep their values.
    EXPECT_FALSE(board.ColdReset());
    EXPECT_EQ(host_.terminateRequests, 1);
    EXPECT_EQ(board.Ram()[0x12345], 0);
    EXPECT_EQ(RomOf(board), std::vector<uint8_t>(TKUVOBoard::kRomSize, 0));
    EXPECT_EQ(board.sys_mem_select, 0x05);
    EXPECT_EQ(board.sys_irq_enable, 0x84);
    EXPECT_EQ(board.Registers().PC, 0x1234u);
    EXPECT_TRUE(board.WriteEnable);
}

TEST_F(ConfigFile, MissingBootRomIsFatalAndEndsParsingThere) {
    // Parsing stops at the bootrom line that fails. writeenable before it took effect, and
    // nowriteprompt after it never runs.
    WriteConfig("writeenable\nbootrom nothere.bin\nnowriteprompt\n");
    TKUVOBoard& board = MakeBoard();
    const auto boxes = host_.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(boxes[0], "Fatal File Load Error", "Boot ROM file not found", MessageIcon::Error);
    EXPECT_EQ(host_.terminateRequests, 1);
    EXPECT_TRUE(board.WriteEnable);     // read before the failing key
    EXPECT_FALSE(board.NoWritePrompt);  // never reached
}

TEST_F(ConfigFile, MissingEepromAndSdImageAreWarningsAndParsingGoesOn) {
    // Each missing file gives its own warning box, in file order, and parsing goes on to
    // writeenable. The card name is stored even though its image is missing.
    WriteConfig("eeprom 0 gone.bin\nsdcard 0 gone.img\nwriteenable\n");
    TKUVOBoard& board = MakeBoard();
    const auto boxes = host_.Messages();
    ASSERT_EQ(boxes.size(), 2u);
    ExpectBox(boxes[0], "File Load Error", "EEPROM file not found, skipping", MessageIcon::Warning);
    ExpectBox(boxes[1], "File Load Error", "SDCARD image not found, skipping", MessageIcon::Warning);
    EXPECT_EQ(host_.terminateRequests, 0);
    EXPECT_TRUE(board.WriteEnable);
    EXPECT_EQ(board.SDImageName, "gone.img");
}

// A missing image at a later reset gives one warning and updates the name, but the card keeps the
// image loaded before.
TEST_F(ConfigFile, MissingSdImageKeepsTheCardsEarlierImage) {
    WriteFile("card.img", Ramp(512));
    WriteConfig("sdcard 0 card.img\n");
    TKUVOBoard& board = MakeBoard();
    ASSERT_TRUE(board.GetSDCard().HasImage());
    WriteConfig("sdcard 0 other.img\n");
    ASSERT_TRUE(board.ColdReset());
    EXPECT_EQ(host_.Messages().size(), 1u);
    EXPECT_EQ(board.SDImageName, "other.img");
    EXPECT_EQ(board.GetSDCard().Image(), Ramp(512));
}

// ---- Bad input: a clear message, never a crash ------------------------------------

struct BadInputRow {
    const char* name;
    std::string config;
    // What must be shown: caption, and a text the message starts with. An
    // empty caption means no box at all.
    const char* caption;
    const char* textStart;
    bool fatal;
};

// Makes gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const BadInputRow& row, std::ostream* os) { *os << row.name; }

class BadConfigInput : public BoardTest, public ::testing::WithParamInterface<BadInputRow> {};

TEST_P(BadConfigInput, GivesAClearMessage) {
    const BadInputRow& row = GetParam();
    // Every row gets the same files: a folder, a 16-byte file, and a 0x80001-byte file, one byte
    // larger than the 0x80000-byte EEPROM address range used by these rows.
    std::filesystem::create_directory(dir_ / "folder");
    WriteFile("small.bin", Ramp(16));
    WriteFile("big.bin", std::vector<uint8_t>(0x80001, 0x11));
    WriteConfig(row.config);
    TKUVOBoard& board = MakeBoard();

    const auto boxes = host_.Messages();
    if (row.caption[0] == '\0') {
        EXPECT_TRUE(boxes.empty()) << boxes.front().caption << ": " << boxes.front().text;
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, row.caption);
        // rfind with start 0 finds textStart only at position 0, so this is a prefix check on the
        // message.
        EXPECT_EQ(boxes[0].text.rfind(row.textStart, 0), 0u) << boxes[0].text;
        EXPECT_EQ(boxes[0].buttons, MessageButtons::Ok);
    }
    EXPECT_EQ(host_.terminateRequests, row.fatal ? 1 : 0);
    // Rows that are not fatal leave a board whose cold reset succeeds. Fatal rows fail again on
    // the reset.
    EXPECT_EQ(board.ColdReset(), !row.fatal);
}

// 5000 characters, for the name-too-long and key-too-long rows.
const std::string kLongName(5000, 'n');
const std::string kLongKey(5000, 'k');

// EepromRunsPastTheEnd puts 16 bytes at 0x7FFF8, ending at 0x80007. The 200 F's wrap to
// 0xFFFFFFFF, which is -1 and so refused. "bootrom" with no line end is the dropped last token.
// The NUL inside "boot\0rom" stops it matching the key, and the length 21 keeps the literal from
// being cut at that NUL. Each test is named after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadConfigInput,
    ::testing::Values(
        BadInputRow{"BootRomIsADirectory", "bootrom folder\n", "Fatal File Load Error", "Boot ROM file",
                    true},
        BadInputRow{"BootRomNameTooLong", "bootrom " + kLongName + "\n", "Fatal File Load Error",
                    "Boot ROM file", true},
        // A key with nothing after it but a line end: its file name is empty.
        BadInputRow{"BootRomWithoutName", "bootrom\n", "Fatal File Load Error", "Boot ROM file", true},
        BadInputRow{"EepromIsADirectory", "eeprom 0 folder\n", "File Load Error", "EEPROM", false},
        BadInputRow{"EepromRunsPastTheEnd", "eeprom 7FFF8 small.bin\n", "File Load Error", "EEPROM", false},
        BadInputRow{"EepromLargerThanTheEeprom", "eeprom 0 big.bin\n", "File Load Error", "EEPROM", false},
        BadInputRow{"EepromOffsetBeyondTheEnd", "eeprom 80000 small.bin\n", "File Load Error", "EEPROM",
                    false},
        BadInputRow{"EepromOffsetNotHexadecimal", "eeprom 0x100 small.bin\n", "File Load Error", "EEPROM",
                    false},
        BadInputRow{"EepromOffsetTooLong", "eeprom " + std::string(200, 'F') + " small.bin\n",
                    "File Load Error", "EEPROM", false},
        BadInputRow{"EepromWithoutName", "eeprom 0\n", "File Load Error", "EEPROM", false},
        BadInputRow{"EepromNameTooLong", "eeprom 0 " + kLongName + "\n", "File Load Error", "EEPROM", false},
        BadInputRow{"SdImageIsADirectory", "sdcard 0 folder\n", "File Load Error", "SD", false},
        BadInputRow{"SdImageWithoutName", "sdcard 0\n", "File Load Error", "SD", false},
        BadInputRow{"SdImageNameTooLong", "sdcard 0 " + kLongName + "\n", "File Load Error", "SD", false},
        BadInputRow{"KeyTooLong", kLongKey + " writeenable\n", "", "", false},
        BadInputRow{"KeyWithNothingAfterIt", "bootrom", "", "", false},
        BadInputRow{"NulBytesInTokens", std::string("boot\0rom writeenable\n", 21), "", "", false}),
    [](const ::testing::TestParamInfo<BadInputRow>& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, BadEepromLineLeavesTheEepromUntouchedAndParsingGoesOn) {
    WriteFile("small.bin", Ramp(16, 1));
    // The first eeprom line fails and writes nothing. Parsing then goes on to writeenable and to
    // the second eeprom line at 0x100.
    WriteConfig("eeprom 7FFF8 small.bin\nwriteenable\neeprom 100 small.bin\n");
    TKUVOBoard& board = MakeBoard();
    EXPECT_EQ(host_.Messages().size(), 1u);
    EXPECT_TRUE(board.WriteEnable);
    // The file would not fit at 0x7FFF8, so all eight bytes up to 0x7FFFF keep the erased value.
    // No partial copy is made.
    for (uint32_t a = 0x7FFF8; a < 0x80000; ++a)
        EXPECT_EQ(board.GetPIC().EepromByte(a), TKUVOPIC::kErasedByte);
    EXPECT_EQ(board.GetPIC().EepromByte(0x100), 1);
}

TEST_F(ConfigFile, ConfigFileThatIsADirectoryIsFatal) {
    // A directory named config.txt exists but cannot be read as a file. A fatal box with some text
    // must result.
    std::filesystem::create_directory(dir_ / "config.txt");
    MakeBoard();
    const auto boxes = host_.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fatal Configuration Error");
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_EQ(host_.terminateRequests, 1);
}

TEST_F(ConfigFile, UnreadableFilesGiveClearMessages) {
    WriteFile("boot.bin", Ramp(16));
    WriteFile("e.bin", Ramp(16));
    WriteConfig("");
    // Both files get no permissions. If they still open, as for a user exempt from permissions,
    // the test is skipped.
    std::filesystem::permissions(dir_ / "boot.bin", std::filesystem::perms::none);
    std::filesystem::permissions(dir_ / "e.bin", std::filesystem::perms::none);
    if (std::ifstream(dir_ / "boot.bin").is_open())
        GTEST_SKIP() << "permissions are not enforced for this user";

    // An unreadable EEPROM file gives a non-fatal box whose text names the file.
    WriteConfig("eeprom 0 e.bin\n");
    MakeBoard();
    auto boxes = host_.TakeMessages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "File Load Error");
    EXPECT_NE(boxes[0].text.find("e.bin"), std::string::npos) << boxes[0].text;

    // The same board's cold reset with an unreadable boot ROM fails, and the fatal box names the
    // file.
    WriteConfig("bootrom boot.bin\n");
    EXPECT_FALSE(board_->ColdReset());
    boxes = host_.TakeMessages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fatal File Load Error");
    EXPECT_NE(boxes[0].text.find("boot.bin"), std::string::npos) << boxes[0].text;
}

TEST_F(ConfigFile, BootRomThatFailsWhileBeingReadIsFatal) {
    // Reading this file's first page fails with an I/O error, although it
    // exists and opens.
    const std::filesystem::path failing = "/proc/self/mem";
    // The test is skipped where that path cannot even be opened.
    if (!std::ifstream(failing, std::ios::binary).is_open()) GTEST_SKIP() << "no " << failing;
    WriteConfig("bootrom " + failing.string() + "\n");
    MakeBoard();
    const auto boxes = host_.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fatal File Load Error");
    EXPECT_EQ(host_.terminateRequests, 1);
}

TEST_F(ConfigFile, BinaryGarbageNeverCrashes) {
    // The fixed seed makes every round's bytes the same on each run, so a failure can be
    // reproduced. Twenty buffers of 4096 random bytes must never give a box, a terminate request
    // or WriteEnable.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        std::string garbage(4096, '\0');
        for (char& c : garbage) c = static_cast<char>(random());
        WriteConfig(garbage);
        TKUVOBoard& board = MakeBoard();
        EXPECT_TRUE(host_.TakeMessages().empty());
        EXPECT_EQ(host_.terminateRequests, 0);
        EXPECT_FALSE(board.WriteEnable);
    }
}

// ---- What the cold reset puts back -------------------------------------------

TEST_F(ConfigFile, ColdResetClearsMemoryRegistersAndProcessor) {
    WriteFile("boot.bin", {0x3C});
    WriteConfig("bootrom boot.bin\nwriteenable\nnowriteprompt\n");
    TKUVOBoard& board = MakeBoard();
    // The repaint count after construction is the baseline. The cold reset below must add exactly
    // one.
    const int repaintsAfterConstruction = host_.statusBarRepaints;
    EXPECT_GE(repaintsAfterConstruction, 1);

    // A stride of 0x1001 marks bytes spread over all of RAM. The full scan below must find every
    // byte zero again.
    for (uint32_t a = 0; a < TKUVOBoard::kRamSize; a += 0x1001) board.Ram()[a] = 0x5A;
    board.WritePort(0x00, 0x9F);
    board.WritePort(0x0B, 0xE7);
    board.WritePort(0x20, 0x0C);
    board.WritePort(0x21, 0x05);
    board.WritePort(0x01, 0x8F);
    board.RequestNmi();
    board.GetTimer().SetSeed(0xFF);
    board.PeriodicCheck(300);
    board.Registers().PC = 0x4321;
    board.Registers().IM = 2;
    board.GetVideo().WritePalette(0x10, 0x77);
    board.GetAudio().WriteChannelEnable(0x01);
    board.Statistics().executedTStates = 1000;

    // The new config drops writeenable and nowriteprompt. Their false values after the reset show
    // the file is read again, not kept from before.
    WriteConfig("bootrom boot.bin\n");
    ASSERT_TRUE(board.ColdReset());
    EXPECT_EQ(host_.statusBarRepaints, repaintsAfterConstruction + 1);
    for (uint32_t a = 0; a < TKUVOBoard::kRamSize; ++a)
        if (board.Ram()[a] != 0) FAIL() << "RAM " << a << " not cleared";
    EXPECT_EQ(board.BootRom()[0], 0x3C);
    EXPECT_EQ(board.sys_mem_select, 0);
    EXPECT_EQ(board.sys_alt_write_page, 0);
    EXPECT_EQ(board.sys_low_page, 0);
    EXPECT_EQ(board.sys_vram_location, 0x2000);
    EXPECT_EQ(board.sys_irq_enable, 0);
    EXPECT_FALSE(board.NmiPending);
    EXPECT_FALSE(board.IrqPending);
    EXPECT_EQ(board.AudioCycles, 0u);
    EXPECT_FALSE(board.GetTimer().IsIRQSet());
    EXPECT_EQ(board.GetVideo().Palette(0, 0x10), 0);
    EXPECT_EQ(board.Registers().PC, 0u);
    EXPECT_EQ(board.Registers().IM, 0u);
    // The reset also sets SP to 0xF000, besides clearing PC and IM.
    EXPECT_EQ(board.Registers().SP, 0xF000u);
    // The configuration is read afresh...
    EXPECT_FALSE(board.WriteEnable);
    EXPECT_FALSE(board.NoWritePrompt);
    // ...the audio system and the statistics are left alone.
    EXPECT_TRUE(board.GetAudio().IsPlaying(0));
    EXPECT_EQ(board.Statistics().executedTStates, 1000u);

    // The paging is back to its power-on decode: ROM low, RAM page 1 high.
    board.Ram()[0x8000] = 0x99;
    EXPECT_EQ(board.ReadMemory(0x0000), 0x3C);
    EXPECT_EQ(board.ReadMemory(0x8000), 0x99);
}

TEST_F(ConfigFile, NothingToAskWithoutUncommittedWrites) {
    // With a card loaded and no writes to it, QueryClose answers true and no box is shown, either
    // at close or at the reset.
    WriteFile("card.img", Ramp(512));
    WriteConfig("sdcard 0 card.img\nwriteenable\n");
    TKUVOBoard& board = MakeBoard();
    ASSERT_FALSE(board.GetSDCard().HasUncommittedWrites());
    EXPECT_TRUE(board.QueryClose());
    EXPECT_TRUE(board.ColdReset());
    EXPECT_TRUE(host_.Messages().empty());
}

}  // namespace
