// The configuration PIC: loading EEPROM image files (placement at the
// offset, all-or-nothing refusal of files that are missing, unreadable or do
// not fit), bit collection on the clock and data lines, command frames with
// their parameters and messages, and databursts out of the EEPROM.
#include "devices/pic.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/diag_capture.h"
#include "devices/file_fixture.h"

namespace {

class PicEeprom : public ScratchFolder {
protected:
    DiagLink noChannel;
    TKUVOPIC pic{noChannel};

    bool Untouched() const {
        for (uint32_t a = 0; a < TKUVOPIC::kEepromSize; ++a)
            if (pic.EepromByte(a) != TKUVOPIC::kErasedByte) return false;
        return true;
    }
};

TEST_F(PicEeprom, PowerOnContentsAreErased) { EXPECT_TRUE(Untouched()); }

TEST_F(PicEeprom, FilesLandAtTheirOffsets) {
    const auto first = Write("a.bin", Ramp(16, 0x10));
    const auto last = Write("b.bin", Ramp(4, 0xA0));
    std::string error;
    ASSERT_TRUE(pic.LoadEEPROM(first, 0x1000, &error)) << error;
    ASSERT_TRUE(pic.LoadEEPROM(last, 0x7FFFC, &error)) << error;  // exactly fills the end
    EXPECT_EQ(pic.EepromByte(0x0FFF), 0xFF);
    EXPECT_EQ(pic.EepromByte(0x1000), 0x10);
    EXPECT_EQ(pic.EepromByte(0x100F), 0x1F);
    EXPECT_EQ(pic.EepromByte(0x1010), 0xFF);
    EXPECT_EQ(pic.EepromByte(0x7FFFC), 0xA0);
    EXPECT_EQ(pic.EepromByte(0x7FFFF), 0xA3);
    // A later file overwrites what it covers and nothing else.
    ASSERT_TRUE(pic.LoadEEPROM(last, 0x1002, &error)) << error;
    EXPECT_EQ(pic.EepromByte(0x1001), 0x11);
    EXPECT_EQ(pic.EepromByte(0x1002), 0xA0);
    EXPECT_EQ(pic.EepromByte(0x1006), 0x16);
    // The PIC's registers are not touched by a load, nor the EEPROM by a reset.
    pic.Reset();
    EXPECT_EQ(pic.EepromByte(0x1002), 0xA0);
    EXPECT_FALSE(pic.IsDataReady());
}

TEST_F(PicEeprom, BadFilesAndOffsetsChangeNothing) {
    const auto small = Write("small.bin", Ramp(16));
    const auto whole = Write("whole.bin", std::vector<uint8_t>(TKUVOPIC::kEepromSize + 1, 0x00));
    std::filesystem::create_directory(dir_ / "folder");
    struct Row {
        const char* name;
        std::filesystem::path file;
        int32_t offset;
        const char* errorMentions;
    };
    const Row rows[] = {
        {"runs past the end", small, 0x7FFF8, "does not fit"},
        {"larger than the EEPROM", whole, 0, "does not fit"},
        {"offset at the end", small, 0x80000, "beyond"},
        {"offset far beyond", small, 0x7FFFFFFF, "beyond"},
        {"bad hexadecimal offset", small, -1, "not a hexadecimal number"},
        {"missing file", dir_ / "none.bin", 0, "not found"},
        {"folder", dir_ / "folder", 0, "not a file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(pic.LoadEEPROM(row.file, row.offset, &error));
        EXPECT_NE(error.find(row.errorMentions), std::string::npos) << error;
        EXPECT_TRUE(Untouched());
    }
}

TEST_F(PicEeprom, UnreadableFileIsRefused) {
    const auto file = Write("locked.bin", Ramp(16));
    if (!CanMakeUnreadable(file)) GTEST_SKIP() << "permissions are not enforced for this user";
    std::string error;
    EXPECT_FALSE(pic.LoadEEPROM(file, 0, &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    EXPECT_TRUE(Untouched());
}

// ---- The serial link --------------------------------------------------------

using Texts = std::vector<std::string>;

// A different byte at every address near both ends of the EEPROM.
uint8_t Pattern(uint32_t address) {
    return static_cast<uint8_t>(address * 37u + (address >> 8) * 11u + (address >> 16) * 5u + 3u);
}

// One bit: clock low, then high, with the data line held.
void SendBit(TKUVOPIC& pic, bool data) {
    pic.SetLines(false, data);
    pic.SetLines(true, data);
}

void SendBytes(TKUVOPIC& pic, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        for (int bit = 7; bit >= 0; --bit) SendBit(pic, (b >> bit) & 1);
}

// The processor's side of a databurst setup: start address, length, go.
std::vector<uint8_t> BurstFrames(uint32_t start, uint32_t length) {
    return {0x88,
            0xD4,
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start >> 16),
            0x88,
            0xE2,
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16),
            0x88,
            0xC9};
}

std::string TestName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class PicLink : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        std::vector<uint8_t> image(TKUVOPIC::kEepromSize);
        for (uint32_t a = 0; a < TKUVOPIC::kEepromSize; ++a) image[a] = Pattern(a);
        std::string error;
        ASSERT_TRUE(pic.LoadEEPROM(Write("eeprom.bin", image), 0, &error)) << error;
    }

    bool EepromIntact() const {
        for (uint32_t a = 0; a < TKUVOPIC::kEepromSize; ++a)
            if (pic.EepromByte(a) != Pattern(a)) return false;
        return true;
    }

    DiagCapture diag;
    TKUVOPIC pic{diag.Link()};
};

TEST_F(PicLink, BitsAreTakenOnRisingClockEdgesOnly) {
    // 0x88 sent most significant bit first, with noise that must not count:
    // the data line changing while the clock stays put, and a high clock
    // written twice.
    for (int bit = 7; bit >= 0; --bit) {
        const bool data = (0x88 >> bit) & 1;
        pic.SetLines(false, !data);
        pic.SetLines(false, data);
        pic.SetLines(true, data);
        pic.SetLines(true, data);
        pic.SetLines(true, !data);
        if (bit > 0) {
            EXPECT_TRUE(diag.Take(DiagCategory::PIC).empty()) << "after bit " << bit;
        }
    }
    EXPECT_EQ(diag.Take(DiagCategory::PIC), Texts{"Received Valid 0x88 Preamble"});
    EXPECT_EQ(pic.GetState(), TKUVOPIC::kWaitCommand);
}

TEST_F(PicLink, ResetDropsAPartialByte) {
    SendBytes(pic, {0x88});
    SendBit(pic, true);
    SendBit(pic, false);
    SendBit(pic, true);
    pic.Reset();  // also forgets that the clock was high
    diag.Take(DiagCategory::PIC);
    for (int bit = 7; bit >= 0; --bit) {
        pic.SetLines(true, (0x88 >> bit) & 1);
        pic.SetLines(false, (0x88 >> bit) & 1);
    }
    EXPECT_EQ(diag.Take(DiagCategory::PIC), Texts{"Received Valid 0x88 Preamble"});
    EXPECT_EQ(pic.GetState(), TKUVOPIC::kWaitCommand);
}

struct FrameCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Texts messages;
    int32_t state;
    uint32_t configAddress, burstAddress, burstLength, programAddress;
};

const FrameCase kFrameCases[] = {
    {"preamble", {0x88}, {"Received Valid 0x88 Preamble"}, 1, 0, 0, 0, 0},
    {"invalid preamble is reported and skipped",
     {0x55, 0x88},
     {"Received Invalid Preamble: 0x55", "Received Valid 0x88 Preamble"},
     1,
     0,
     0,
     0,
     0},
    {"command without its preamble",
     {0xD4, 0x00, 0x10, 0x00},
     {"Received Invalid Preamble: 0xD4", "Received Invalid Preamble: 0x00", "Received Invalid Preamble: 0x10",
      "Received Invalid Preamble: 0x00"},
     0,
     0,
     0,
     0,
     0},
    {"invalid command",
     {0x88, 0xFA, 0x88},
     {"Received Valid 0x88 Preamble", "Received Invalid Command: 0xFA", "Received Valid 0x88 Preamble"},
     1,
     0,
     0,
     0,
     0},
    {"reconfigure",
     {0x88, 0xA1},
     {"Received Valid 0x88 Preamble", "Command: RECONFIGURE NOW!"},
     0,
     0,
     0,
     0,
     0},
    {"configuration address, least significant byte first",
     {0x88, 0xB8, 0xEF, 0xCD, 0xAB},
     {"Received Valid 0x88 Preamble", "Command: SET CONFIG ADDR to 0xABCDEF"},
     0,
     0xABCDEF,
     0,
     0,
     0},
    {"configuration address printed with six digits",
     {0x88, 0xB8, 0x2A, 0x00, 0x00},
     {"Received Valid 0x88 Preamble", "Command: SET CONFIG ADDR to 0x00002A"},
     0,
     0x2A,
     0,
     0,
     0},
    {"burst address",
     {0x88, 0xD4, 0x00, 0x10, 0x00},
     {"Received Valid 0x88 Preamble", "Command: SET BURST ADDR!"},
     0,
     0,
     0x1000,
     0,
     0},
    {"burst length",
     {0x88, 0xE2, 0x04, 0x00, 0x00},
     {"Received Valid 0x88 Preamble", "Command: SET BURST LEN!"},
     0,
     0,
     0,
     4,
     0},
    {"parameter bytes that look like a preamble",
     {0x88, 0xD4, 0x88, 0x88, 0x88},
     {"Received Valid 0x88 Preamble", "Command: SET BURST ADDR!"},
     0,
     0,
     0x888888,
     0,
     0},
    {"erase changes nothing",
     {0x88, 0xF5, 0x00, 0x00, 0x01},
     {"Received Valid 0x88 Preamble", "Command: ERASE 64k BLOCK!"},
     0,
     0,
     0,
     0,
     0},
    {"program data is not taken",
     {0x88, 0x98, 0x34, 0x12, 0x07, 0x55, 0xAA},
     {"Received Valid 0x88 Preamble", "Command: ACCEPT PGM DATA!", "Received Invalid Preamble: 0x55",
      "Received Invalid Preamble: 0xAA"},
     0,
     0,
     0,
     0,
     0x071234},
    {"four-byte command 0x25 skips two bytes",
     {0x88, 0x25, 0x88, 0xD4, 0x00},
     {"Received Valid 0x88 Preamble", "Command: (4 byte command tbd)", "Received Invalid Preamble: 0x00"},
     0,
     0,
     0,
     0,
     0},
    {"four-byte command 0x37 skips two bytes",
     {0x88, 0x37, 0x12, 0x34, 0x88},
     {"Received Valid 0x88 Preamble", "Command: (4 byte command tbd)", "Received Valid 0x88 Preamble"},
     1,
     0,
     0,
     0,
     0},
    {"every command needs its own preamble",
     {0x88, 0xD4, 0x00, 0x10, 0x00, 0xE2, 0x04},
     {"Received Valid 0x88 Preamble", "Command: SET BURST ADDR!", "Received Invalid Preamble: 0xE2",
      "Received Invalid Preamble: 0x04"},
     0,
     0,
     0x1000,
     0,
     0},
    {"an unfinished parameter changes nothing yet",
     {0x88, 0xE2, 0x04, 0x00},
     {"Received Valid 0x88 Preamble"},
     6,
     0,
     0,
     0,
     0},
    {"settings add up over frames",
     {0x88, 0xD4, 0x00, 0x10, 0x00, 0x88, 0xE2, 0x04, 0x00, 0x00,
      0x88, 0xB8, 0x01, 0x02, 0x03, 0x88, 0x98, 0x04, 0x05, 0x06},
     {"Received Valid 0x88 Preamble", "Command: SET BURST ADDR!", "Received Valid 0x88 Preamble",
      "Command: SET BURST LEN!", "Received Valid 0x88 Preamble", "Command: SET CONFIG ADDR to 0x030201",
      "Received Valid 0x88 Preamble", "Command: ACCEPT PGM DATA!"},
     0,
     0x030201,
     0x1000,
     4,
     0x060504},
};

class PicFrames : public PicLink, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(PicFrames, ByteHandler) {
    const FrameCase& c = GetParam();
    SendBytes(pic, c.bytes);
    EXPECT_EQ(diag.Take(DiagCategory::PIC), c.messages);
    EXPECT_EQ(pic.GetState(), c.state);
    EXPECT_EQ(pic.ConfigAddress(), c.configAddress);
    EXPECT_EQ(pic.BurstAddress(), c.burstAddress);
    EXPECT_EQ(pic.BurstLength(), c.burstLength);
    EXPECT_EQ(pic.ProgramAddress(), c.programAddress);
    // Only a databurst delivers data, and nothing ever writes the EEPROM.
    EXPECT_FALSE(pic.IsDataReady());
    EXPECT_TRUE(EepromIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, PicFrames, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return TestName(info.param.name); });

struct BurstCase {
    const char* name;
    uint32_t start;
    uint32_t length;
    const char* fromMessage;
    std::vector<uint32_t> addresses;
};

const BurstCase kBurstCases[] = {
    {"four bytes",
     0x1000,
     4,
     "Databurst from: 0x001000 size(dec): 4 bytes",
     {0x1000, 0x1001, 0x1002, 0x1003}},
    {"wraps at the end of the EEPROM",
     0x7FFFE,
     4,
     "Databurst from: 0x07FFFE size(dec): 4 bytes",
     {0x7FFFE, 0x7FFFF, 0x00000, 0x00001}},
    {"start beyond the EEPROM",
     0xABCDEF,
     2,
     "Databurst from: 0xABCDEF size(dec): 2 bytes",
     {0x3CDEF, 0x3CDF0}},
    {"one byte", 0x00000, 1, "Databurst from: 0x000000 size(dec): 1 bytes", {0x00000}},
};

class PicBursts : public PicLink, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(PicBursts, OneByteForEveryRisingEdge) {
    const BurstCase& c = GetParam();
    SendBytes(pic, BurstFrames(c.start, c.length));
    EXPECT_EQ(pic.GetState(), TKUVOPIC::kDataburst);
    const Texts setup = diag.Take(DiagCategory::PIC);
    ASSERT_GE(setup.size(), 2u);
    EXPECT_EQ(Texts(setup.end() - 2, setup.end()), (Texts{"Command: BEGIN DATABURST!", c.fromMessage}));

    // A burst can be run again from the same settings.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first burst" : "second burst");
        if (run == 1) {
            SendBytes(pic, {0x88, 0xC9});
            diag.Take(DiagCategory::PIC);
        }
        for (std::size_t i = 0; i < c.addresses.size(); ++i) {
            SCOPED_TRACE("byte " + std::to_string(i));
            pic.SetLines(false, true);
            EXPECT_FALSE(pic.IsDataReady());
            pic.SetLines(true, false);
            EXPECT_TRUE(pic.IsDataReady());
            EXPECT_EQ(pic.ReadData(), Pattern(c.addresses[i]));
            EXPECT_FALSE(pic.IsDataReady());
            const bool last = i + 1 == c.addresses.size();
            EXPECT_EQ(pic.GetState(), last ? TKUVOPIC::kWaitPreamble : TKUVOPIC::kDataburst);
            EXPECT_EQ(diag.Take(DiagCategory::PIC), last ? Texts{"Databurst Complete"} : Texts{});
        }
    }

    // After the burst the lines carry frames again, and a further edge
    // delivers nothing.
    SendBytes(pic, {0x88});
    EXPECT_FALSE(pic.IsDataReady());
    EXPECT_EQ(diag.Take(DiagCategory::PIC), Texts{"Received Valid 0x88 Preamble"});
    EXPECT_TRUE(EepromIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, PicBursts, ::testing::ValuesIn(kBurstCases),
                         [](const auto& info) { return TestName(info.param.name); });

TEST_F(PicLink, BurstIgnoresTheDataLineAndKeepsTheLatestByte) {
    SendBytes(pic, BurstFrames(0x200, 10));
    diag.Take(DiagCategory::PIC);
    // The bits of a preamble are eight burst edges, not a byte; nothing is read in between.
    SendBytes(pic, {0x88});
    EXPECT_TRUE(pic.IsDataReady());
    EXPECT_EQ(pic.ReadData(), Pattern(0x207));
    EXPECT_EQ(pic.GetState(), TKUVOPIC::kDataburst);
    EXPECT_EQ(pic.BurstRemaining(), 2u);
    EXPECT_TRUE(diag.Take(DiagCategory::PIC).empty());
    // Reading again without an edge repeats the byte.
    EXPECT_EQ(pic.ReadData(), Pattern(0x207));
    EXPECT_FALSE(pic.IsDataReady());
}

TEST_F(PicLink, BurstOfLengthZeroDoesNotEnd) {
    // The count is decreased before it is tested, so it wraps through 2^32.
    SendBytes(pic, BurstFrames(0x7FFFF, 0));
    EXPECT_EQ(diag.Take(DiagCategory::PIC).back(), "Databurst from: 0x07FFFF size(dec): 0 bytes");
    for (uint32_t i = 0; i <= TKUVOPIC::kEepromSize; ++i) SendBit(pic, false);
    EXPECT_EQ(pic.GetState(), TKUVOPIC::kDataburst);
    EXPECT_EQ(pic.ReadData(), Pattern(0x7FFFF));  // once round the whole EEPROM
    EXPECT_EQ(pic.BurstRemaining(), 0u - (TKUVOPIC::kEepromSize + 1));
    EXPECT_TRUE(diag.Take(DiagCategory::PIC).empty());
}

TEST_F(PicLink, ResetLeavesARunningBurst) {
    SendBytes(pic, BurstFrames(0x3000, 8));
    SendBit(pic, false);
    ASSERT_TRUE(pic.IsDataReady());
    pic.Reset();
    EXPECT_EQ(pic.GetState(), TKUVOPIC::kWaitPreamble);
    EXPECT_FALSE(pic.IsDataReady());
    EXPECT_EQ(pic.BurstAddress(), 0u);
    EXPECT_EQ(pic.BurstLength(), 0u);
    EXPECT_EQ(pic.ReadData(), Pattern(0x3000));  // the output register survives
    diag.Take(DiagCategory::PIC);
    SendBytes(pic, {0x88});
    EXPECT_EQ(diag.Take(DiagCategory::PIC), Texts{"Received Valid 0x88 Preamble"});
    EXPECT_TRUE(EepromIntact());
}

TEST_F(PicLink, WithoutAChannelNothingIsPosted) {
    DiagLink noChannel;
    TKUVOPIC quiet(noChannel);
    SendBytes(quiet, {0x42, 0x88, 0x13, 0x88, 0xC9});
    SendBit(quiet, false);
    EXPECT_TRUE(quiet.IsDataReady());
    EXPECT_TRUE(diag.Take(DiagCategory::PIC).empty());
}

}  // namespace
