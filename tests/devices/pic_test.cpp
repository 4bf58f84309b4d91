// Loading EEPROM image files: placement at the offset, and all-or-nothing
// refusal of files that are missing, unreadable or do not fit.
#include "devices/pic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
