// The SD card image: loading it whole, refusing what cannot be loaded, and
// writing it back without ever leaving a half-written file.
#include "devices/sd_card.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/file_fixture.h"

namespace {

class SDCardImage : public ScratchFolder {
protected:
    DiagLink noChannel;
    TKUVOSDCard card{noChannel};
};

TEST_F(SDCardImage, LoadsAndCommitsTheWholeImage) {
    const auto image = Ramp(3 * 512 + 7, 0x40);
    const auto source = Write("card.img", image);
    const auto copy = Write("copy.img", {1, 2, 3});
    std::string error;
    ASSERT_TRUE(card.LoadImage(source, &error)) << error;
    EXPECT_TRUE(card.HasImage());
    EXPECT_EQ(card.Image(), image);
    EXPECT_FALSE(card.HasUncommittedWrites());

    ASSERT_TRUE(card.CommitImage(copy, &error)) << error;
    EXPECT_EQ(Read(copy), image);
    ASSERT_TRUE(card.CommitImage(dir_ / "new.img", &error)) << error;  // created when missing
    EXPECT_EQ(Read(dir_ / "new.img"), image);
    // No temporary file is left beside the image.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 3);
}

TEST_F(SDCardImage, EmptyFileIsAnEmptyImage) {
    std::string error;
    ASSERT_TRUE(card.LoadImage(Write("empty.img", {}), &error)) << error;
    EXPECT_TRUE(card.HasImage());
    EXPECT_TRUE(card.Image().empty());
}

TEST_F(SDCardImage, FailedLoadLeavesTheSlotEmpty) {
    std::filesystem::create_directory(dir_ / "folder");
    const auto locked = Write("locked.img", Ramp(64));
    const bool permissionsEnforced = CanMakeUnreadable(locked);
    struct Row {
        std::filesystem::path file;
        const char* errorMentions;
    };
    std::vector<Row> rows = {{dir_ / "missing.img", "not found"}, {dir_ / "folder", "not a file"}};
    if (permissionsEnforced) rows.push_back({locked, "cannot be opened"});
    const auto good = Write("good.img", Ramp(512));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.string());
        std::string error;
        ASSERT_TRUE(card.LoadImage(good, &error)) << error;
        EXPECT_FALSE(card.LoadImage(row.file, &error));
        EXPECT_NE(error.find(row.errorMentions), std::string::npos) << error;
        EXPECT_FALSE(card.HasImage());
        EXPECT_TRUE(card.Image().empty());
        EXPECT_FALSE(card.HasUncommittedWrites());
    }
}

TEST_F(SDCardImage, FailedCommitKeepsTheOldFile) {
    const auto source = Write("card.img", Ramp(1024));
    std::string error;
    ASSERT_TRUE(card.LoadImage(source, &error)) << error;

    std::filesystem::create_directory(dir_ / "folder");
    EXPECT_FALSE(card.CommitImage(dir_ / "folder", &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));

    EXPECT_FALSE(card.CommitImage(dir_ / "no_such_folder" / "card.img", &error));
    EXPECT_FALSE(error.empty());

    // The new image cannot be written (its temporary file is blocked by a
    // folder of that name): the old file stays whole.
    const auto blocked = Write("blocked.img", Ramp(10, 0x70));
    std::filesystem::create_directory(dir_ / "blocked.img.kuvo-tmp");
    EXPECT_FALSE(card.CommitImage(blocked, &error));
    EXPECT_EQ(Read(blocked), Ramp(10, 0x70));

    // A folder the image cannot be written into: the old file stays whole.
    std::filesystem::create_directory(dir_ / "ro");
    const auto target = Write("ro/card.img", Ramp(10, 0x90));
    std::filesystem::permissions(dir_ / "ro",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::ofstream probe(dir_ / "ro" / "probe");
    if (probe.is_open()) GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_FALSE(card.CommitImage(target, &error));
    EXPECT_EQ(Read(target), Ramp(10, 0x90));
}

TEST_F(SDCardImage, WithoutAnImageCommitLeavesTheFileAlone) {
    const auto file = Write("card.img", Ramp(32));
    std::string error;
    EXPECT_TRUE(card.CommitImage(file, &error));
    EXPECT_EQ(Read(file), Ramp(32));
}

TEST(SDCard, PowerOnAnswers) {
    DiagLink noChannel;
    TKUVOSDCard card(noChannel);
    EXPECT_EQ(card.SPIRead(), 0x00);
    EXPECT_FALSE(card.IsBusy());
    EXPECT_FALSE(card.TakeReadActivity());
    EXPECT_FALSE(card.TakeWriteActivity());
    card.SetControlBits(0xFF);
    EXPECT_EQ(card.GetControlBits(), 3);
    card.SetControlBits(0x04);
    EXPECT_EQ(card.GetControlBits(), 1);
    card.Reset();
    EXPECT_EQ(card.GetControlBits(), 0);
}

}  // namespace
