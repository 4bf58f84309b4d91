// The board's questions about SD card writes that are not yet in the image
// file: at a cold reset and at exit, with "writeenable" and "nowriteprompt",
// each answer, and a write back that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/file_fixture.h"
#include "machine/fake_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSPIPort = 0x0A;
constexpr uint16_t kProbeAddress = 0x9000;  // a RAM byte that a cold reset clears

std::string Prompt(const char* when) {
    return std::string(
               "There are writes to the SD Card which have not\r"
               "yet been committed to disk. Should these be\r"
               "written before ") +
           when +
           "?\r"
           "(NOTE: If you select NO, uncommitted writes\r"
           "will be discarded!!)";
}

class SDPrompts : public BoardTest {
protected:
    const Bytes image_ = Ramp(4096, 0x20);

    TKUVOBoard& MakeBoardWithCard(const std::string& keys) {
        WriteFile("card.img", image_);
        WriteConfig("sdcard 0 card.img\n" + keys + "\n");
        TKUVOBoard& board = MakeBoard();
        EXPECT_TRUE(host_.TakeMessages().empty());
        return board;
    }
    // The processor's side: CMD24 at 0x200, the start token and a block of
    // 0xA5 through the SPI port, and the card's answers read back.
    static void WriteBlock(TKUVOBoard& board) {
        for (const uint8_t b : {0x58, 0x00, 0x00, 0x02, 0x00, 0xFF, 0xFE}) board.WritePort(kSPIPort, b);
        for (int i = 0; i < 512; ++i) board.WritePort(kSPIPort, 0xA5);
        Bytes answer;
        for (int i = 0; i < 4; ++i) answer.push_back(board.ReadPort(kSPIPort));
        EXPECT_EQ(answer, (Bytes{0xFF, 0x00, 0x04, 0xFF}));
        EXPECT_TRUE(board.GetSDCard().HasUncommittedWrites());
        board.Ram()[kProbeAddress] = 0x55;
    }
    Bytes Written() const {
        Bytes bytes = image_;
        std::fill(bytes.begin() + 0x200, bytes.begin() + 0x400, 0xA5);
        return bytes;
    }
    Bytes FileNow() { return ScratchRead(dir_ / "card.img"); }
    static Bytes ScratchRead(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

struct PromptRow {
    const char* what;
    const char* keys;  // after the sdcard line
    std::vector<MessageAnswer> answers;
    bool asked;
    bool committed;  // the file holds the write afterwards
    bool goesOn;     // the reset is done / the program may close
};

const std::vector<PromptRow> kRows = {
    {"Yes", "writeenable", {MessageAnswer::Yes}, true, true, true},
    {"No", "writeenable", {MessageAnswer::No}, true, false, true},
    {"Cancel", "writeenable", {MessageAnswer::Cancel}, true, false, false},
    {"nowriteprompt commits silently", "writeenable nowriteprompt", {}, false, true, true},
    {"without writeenable nothing is asked", "nowriteprompt", {}, false, false, true},
};

TEST_F(SDPrompts, AtColdReset) {
    for (const PromptRow& row : kRows) {
        SCOPED_TRACE(row.what);
        TKUVOBoard& board = MakeBoardWithCard(row.keys);
        WriteBlock(board);
        host_.answers.assign(row.answers.begin(), row.answers.end());
        EXPECT_TRUE(board.ColdReset());

        const std::vector<ShownMessage> shown = host_.TakeMessages();
        if (row.asked) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].caption, "Unwritten SD Card Changes");
            EXPECT_EQ(shown[0].text, Prompt("a reset is performed"));
            EXPECT_EQ(shown[0].icon, MessageIcon::Question);
            EXPECT_EQ(shown[0].buttons, MessageButtons::YesNoCancel);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(FileNow(), row.committed ? Written() : image_);
        if (row.goesOn) {
            // The reset reloaded the image from its file.
            EXPECT_EQ(board.Ram()[kProbeAddress], 0x00);
            EXPECT_EQ(board.GetSDCard().Image(), FileNow());
            EXPECT_FALSE(board.GetSDCard().HasUncommittedWrites());
        } else {
            // Cancel: nothing was touched, the writes are still in the card.
            EXPECT_EQ(board.Ram()[kProbeAddress], 0x55);
            EXPECT_EQ(board.GetSDCard().Image(), Written());
            EXPECT_TRUE(board.GetSDCard().HasUncommittedWrites());
        }
    }
}

TEST_F(SDPrompts, AtExit) {
    for (const PromptRow& row : kRows) {
        SCOPED_TRACE(row.what);
        TKUVOBoard& board = MakeBoardWithCard(row.keys);
        EXPECT_TRUE(board.QueryClose());  // nothing written yet: nothing to ask
        WriteBlock(board);
        host_.answers.assign(row.answers.begin(), row.answers.end());
        EXPECT_EQ(board.QueryClose(), row.goesOn);

        const std::vector<ShownMessage> shown = host_.TakeMessages();
        if (row.asked) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].caption, "Unwritten SD Card Changes");
            EXPECT_EQ(shown[0].text, Prompt("quitting"));
            EXPECT_EQ(shown[0].icon, MessageIcon::Question);
            EXPECT_EQ(shown[0].buttons, MessageButtons::YesNoCancel);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(FileNow(), row.committed ? Written() : image_);
        EXPECT_EQ(board.GetSDCard().HasUncommittedWrites(), !row.committed);
        EXPECT_EQ(board.Ram()[kProbeAddress], 0x55);  // the machine itself is left alone
    }
}

// A write back that fails: the file stays as it was, the writes stay in the
// card, the user is warned with the file's name and the system's reason, and
// neither the reset nor the exit goes ahead as if the writes were saved.
TEST_F(SDPrompts, FailedWriteBackKeepsTheWritesAndWarns) {
    struct Row {
        const char* what;
        const char* keys;
        bool atExit;
        std::vector<MessageAnswer> answers;
        std::size_t boxes;  // the prompt (when asked) and the warning
    };
    const std::vector<Row> rows = {
        {"reset, Yes", "writeenable", false, {MessageAnswer::Yes}, 2},
        {"reset, nowriteprompt", "writeenable nowriteprompt", false, {}, 1},
        {"exit, Yes", "writeenable", true, {MessageAnswer::Yes}, 2},
        {"exit, nowriteprompt", "writeenable nowriteprompt", true, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TKUVOBoard& board = MakeBoardWithCard(row.keys);
        WriteBlock(board);
        // A folder where the new image would be written first.
        std::filesystem::create_directory(dir_ / "card.img.kuvo-tmp");
        host_.answers.assign(row.answers.begin(), row.answers.end());
        if (row.atExit) {
            EXPECT_FALSE(board.QueryClose());
        } else {
            EXPECT_TRUE(board.ColdReset());
        }

        const std::vector<ShownMessage> shown = host_.TakeMessages();
        ASSERT_EQ(shown.size(), row.boxes);
        const ShownMessage& warning = shown.back();
        EXPECT_EQ(warning.caption, "File Save Error");
        EXPECT_EQ(warning.icon, MessageIcon::Warning);
        EXPECT_EQ(warning.buttons, MessageButtons::Ok);
        EXPECT_NE(warning.text.find("\"card.img\""), std::string::npos) << warning.text;
        EXPECT_NE(warning.text.find("Is a directory"), std::string::npos) << warning.text;

        EXPECT_EQ(FileNow(), image_);
        EXPECT_TRUE(board.GetSDCard().HasUncommittedWrites());
        EXPECT_EQ(board.GetSDCard().Image(), Written());
        EXPECT_EQ(board.Ram()[kProbeAddress], 0x55);  // a reset would have reloaded the image over the writes

        // With the way clear, the next attempt saves them.
        std::filesystem::remove(dir_ / "card.img.kuvo-tmp");
        host_.answers.assign(row.answers.begin(), row.answers.end());
        if (row.atExit) {
            EXPECT_TRUE(board.QueryClose());
        } else {
            EXPECT_TRUE(board.ColdReset());
        }
        EXPECT_EQ(FileNow(), Written());
        host_.TakeMessages();
    }
}

}  // namespace
