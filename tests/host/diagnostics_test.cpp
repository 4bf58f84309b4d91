// The diagnostics channel: categories and their "Type" texts, the enable and
// log-all switches, the log file's lines, the list with its row cap, the text
// of Copy All and Export All, and message order across threads.
#include "host/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Reads the whole file in binary mode so the "\r\n" line ends come back exactly as the channel
// wrote them.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own empty directory under the system temp folder. The name joins the process
// id and a per-process counter, so two test processes, or two tests in one process, never share a
// log file.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the counter keeps running across every fixture in the process and each SetUp
        // gets the next number: 0, 1, 2 and so on.
        static std::atomic<int> serial{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("kuvo_diag_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        // Clears anything left under the same name before creating the directory, so each test
        // starts with no log file.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        logPath_ = dir_ / DiagChannel::kLogFileName;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights back before removing, so a directory whose permissions were
        // narrowed can still be emptied. The error_code overloads keep TearDown from throwing when
        // the directory is already gone.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    // Reads the file again on every call, so each check sees what the channel has written up to
    // that point.
    std::string Log() const { return ReadFile(logPath_); }

    std::filesystem::path dir_;
    std::filesystem::path logPath_;
};

TEST(DiagCategories, TypeTextsAndNames) {
    struct Row {
        DiagCategory category;
        int number;
        const char* type;
    };
    // Each row ties a category to its enum number and its "Type" text. Texts such as "KUVO Misc"
    // and "KB/MOUSE" hold a space or a slash, so the parser must take them as whole names.
    const Row rows[] = {
        {DiagCategory::CPU, 0, "CPU"},
        {DiagCategory::PIC, 1, "PIC"},
        {DiagCategory::Timer, 2, "TIMER"},
        {DiagCategory::Audio, 3, "AUDIO"},
        {DiagCategory::KUVOMisc, 4, "KUVO Misc"},
        {DiagCategory::Palette, 5, "PALETTE"},
        {DiagCategory::Video, 6, "VIDEO"},
        {DiagCategory::KBMouse, 7, "KB/MOUSE"},
        {DiagCategory::MathsUnit, 8, "MATHS"},
        {DiagCategory::SDMMC, 9, "SD/MMC"},
        {DiagCategory::RS232, 10, "RS232"},
        {DiagCategory::Unused, 11, "UNUSED"},
    };
    EXPECT_EQ(kDiagCategoryCount, 12);
    for (const Row& row : rows) {
        EXPECT_EQ(static_cast<int>(row.category), row.number);
        EXPECT_STREQ(DiagTypeText(row.category), row.type);
        // The output is seeded with a category other than the expected one. A parse that returned
        // true without writing would then fail the equality check. For the Unused row the seed is
        // CPU instead.
        DiagCategory parsed = DiagCategory::Unused;
        if (row.category == DiagCategory::Unused) parsed = DiagCategory::CPU;
        EXPECT_TRUE(ParseDiagCategory(row.type, &parsed)) << row.type;
        EXPECT_EQ(parsed, row.category);
        // The lower-cased text must parse to the same category, so matching ignores case:
        // "KB/MOUSE" becomes "kb/mouse".
        std::string lower = row.type;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(ParseDiagCategory(lower, &parsed)) << lower;
        EXPECT_EQ(parsed, row.category);
        // The decimal enum number is accepted as a third spelling, from "0" to "11".
        EXPECT_TRUE(ParseDiagCategory(std::to_string(row.number), &parsed));
        EXPECT_EQ(parsed, row.category);
    }
    // Each rejected input must leave the output as it was. The inputs cover empty text, one past
    // the last number, a negative number, a trailing space and near-miss names.
    DiagCategory untouched = DiagCategory::Video;
    for (const char* bad : {"", "12", "-1", "PIC/EEPROM", "KB/Mouse ", "Maths Unit"})
        EXPECT_FALSE(ParseDiagCategory(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, DiagCategory::Video);
    // A number one past the last category gets an empty text, not some other category's name.
    EXPECT_STREQ(DiagTypeText(static_cast<DiagCategory>(12)), "");
}

TEST_F(Diagnostics, LogFileIsCreatedEmptyAtEveryStart) {
    {
        // The inner block closes the stream, so the leftover line is on disk before the channel
        // opens the same path.
        std::ofstream old(logPath_, std::ios::binary);
        old << "left over from the last run\r\n";
    }
    // Constructing the channel truncates any existing file, so its length is zero before anything
    // is posted.
    DiagChannel channel(logPath_);
    EXPECT_TRUE(std::filesystem::exists(logPath_));
    EXPECT_EQ(Log(), "");
}

TEST_F(Diagnostics, LogFileThatCannotBeCreatedIsAClearError) {
    // The parent folder does not exist, so the file cannot be created. The constructor must throw
    // a runtime_error whose message names the path.
    const auto path = dir_ / "missing-folder" / DiagChannel::kLogFileName;
    try {
        DiagChannel channel(path);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("missing-folder"), std::string::npos) << error.what();
    }
}

TEST_F(Diagnostics, NothingFlowsWhileEverythingIsOff) {
    DiagChannel channel(logPath_);
    // At construction every category is off and log-all is off, so no message reaches either the
    // list or the file.
    for (int i = 0; i < kDiagCategoryCount; ++i) {
        const auto category = static_cast<DiagCategory>(i);
        EXPECT_FALSE(channel.IsEnabled(category));
        channel.AddMessage(category, "dropped");
    }
    EXPECT_EQ(channel.RowCount(), 0u);
    EXPECT_EQ(Log(), "");
}

TEST_F(Diagnostics, EnabledCategoryIsListedAndLoggedAsOneLine) {
    DiagChannel channel(logPath_);
    channel.SetEnabled(DiagCategory::SDMMC, true);
    EXPECT_TRUE(channel.IsEnabled(DiagCategory::SDMMC));
    EXPECT_FALSE(channel.IsEnabled(DiagCategory::PIC));
    // SDMMC is enabled and PIC is not. The PIC message must leave no row and no line.
    channel.AddMessage(DiagCategory::SDMMC, "CMD0 - GO_IDLE_STATE");
    channel.AddMessage(DiagCategory::PIC, "not this one");
    const auto rows = channel.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].category, DiagCategory::SDMMC);
    EXPECT_EQ(rows[0].text, "CMD0 - GO_IDLE_STATE");
    // Written at once, without a flush of the caller's.
    EXPECT_EQ(Log(), "SD/MMC\tCMD0 - GO_IDLE_STATE\r\n");
}

TEST_F(Diagnostics, LogAllFillsTheFileButNotTheList) {
    DiagChannel channel(logPath_);
    // Log-all makes IsEnabled report true for every category, but its messages go only to the
    // file. The list stays at zero rows.
    channel.SetLogAll(true);
    for (int i = 0; i < kDiagCategoryCount; ++i) EXPECT_TRUE(channel.IsEnabled(static_cast<DiagCategory>(i)));
    channel.AddMessage(DiagCategory::PIC, "Command 0x01");
    channel.AddMessage(DiagCategory::MathsUnit, "Table Index 0x02 selected");
    channel.AddMessage(DiagCategory::KBMouse, "PS2 Reset");
    EXPECT_EQ(channel.RowCount(), 0u);
    EXPECT_EQ(Log(), "PIC\tCommand 0x01\r\nMATHS\tTable Index 0x02 selected\r\nKB/MOUSE\tPS2 Reset\r\n");

    // With a category on as well, its messages are listed and logged once.
    channel.SetEnabled(DiagCategory::Timer, true);
    channel.AddMessage(DiagCategory::Timer, "IRQ Cleared");
    EXPECT_EQ(channel.RowCount(), 1u);
    EXPECT_EQ(Log(),
              "PIC\tCommand 0x01\r\nMATHS\tTable Index 0x02 selected\r\nKB/MOUSE\tPS2 Reset\r\n"
              "TIMER\tIRQ Cleared\r\n");

    // With log-all off, each category falls back to its own switch. PIC was never enabled, so its
    // message is dropped.
    channel.SetLogAll(false);
    channel.AddMessage(DiagCategory::PIC, "dropped now");
    EXPECT_EQ(Log().find("dropped"), std::string::npos);
}

TEST_F(Diagnostics, ListKeepsThe32768NewestRowsWhileTheLogKeepsAll) {
    DiagChannel channel(logPath_);
    channel.SetEnabled(DiagCategory::Video, true);
    // Two messages past the cap: numbers 0 and 1 fall out of the list, so its first row is "2".
    // The file still gets all kMaxRows + 2 lines.
    const std::size_t total = DiagChannel::kMaxRows + 2;
    for (std::size_t i = 0; i < total; ++i) channel.AddMessage(DiagCategory::Video, std::to_string(i));
    const auto rows = channel.Rows();
    ASSERT_EQ(rows.size(), 32768u);
    EXPECT_EQ(rows.front().text, "2");
    EXPECT_EQ(rows.back().text, std::to_string(total - 1));
    const std::string log = Log();
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), total);
    // "VIDEO\t0\r\n" is 9 bytes and "VIDEO" adds 5, giving 14. This shows the oldest message is
    // first in the file and a second line follows it.
    EXPECT_EQ(log.substr(0, 14), "VIDEO\t0\r\nVIDEO");
}

TEST_F(Diagnostics, ListTextIsTheLogLineFormWithOneZeroByte) {
    DiagChannel channel(logPath_);
    // With no rows, the text is a single NUL byte.
    EXPECT_EQ(channel.ListText(), std::string(1, '\0'));
    channel.SetEnabled(DiagCategory::PIC, true);
    channel.SetEnabled(DiagCategory::MathsUnit, true);
    channel.AddMessage(DiagCategory::PIC, "first");
    channel.AddMessage(DiagCategory::MathsUnit, "second");
    // The length argument is needed because the literal holds a NUL. "PIC\tfirst\r\n" is 11 bytes
    // and "MATHS\tsecond\r\n" is 14, plus the NUL makes 26.
    EXPECT_EQ(channel.ListText(), std::string("PIC\tfirst\r\nMATHS\tsecond\r\n\0", 26));
    EXPECT_EQ(channel.ListText().size(), 26u);
}

TEST_F(Diagnostics, ClearEmptiesTheListButNotTheLog) {
    DiagChannel channel(logPath_);
    channel.SetEnabled(DiagCategory::Audio, true);
    channel.AddMessage(DiagCategory::Audio, "Start Channel: 0");
    // A Serial that changes on Clear lets a watcher comparing old and new values notice that the
    // list was emptied.
    const uint64_t serial = channel.Serial();
    channel.Clear();
    EXPECT_EQ(channel.RowCount(), 0u);
    EXPECT_NE(channel.Serial(), serial);
    EXPECT_EQ(channel.ListText(), std::string(1, '\0'));
    EXPECT_EQ(Log(), "AUDIO\tStart Channel: 0\r\n");
}

TEST_F(Diagnostics, EchoSeesEveryListedRow) {
    DiagChannel channel(logPath_);
    std::vector<std::string> echoed;
    // The echo callback sees a row only when it enters the list. The Video message, written under
    // log-all alone, reaches the file but not the callback.
    channel.SetEcho([&](const DiagRow& row) {
        echoed.push_back(std::string(DiagTypeText(row.category)) + ":" + row.text);
    });
    channel.SetEnabled(DiagCategory::CPU, true);
    channel.SetLogAll(true);
    channel.AddMessage(DiagCategory::CPU, "listed");
    channel.AddMessage(DiagCategory::Video, "only logged");
    EXPECT_EQ(echoed, std::vector<std::string>{"CPU:listed"});
}

TEST_F(Diagnostics, OutOfRangeCategoryIsIgnored) {
    DiagChannel channel(logPath_);
    channel.SetLogAll(true);
    // Numbers outside 0 to 11 are dropped even with log-all on, in both the file and the list.
    channel.AddMessage(static_cast<DiagCategory>(12), "bad");
    channel.AddMessage(static_cast<DiagCategory>(-1), "bad");
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(channel.RowCount(), 0u);
}

TEST_F(Diagnostics, EachThreadsMessagesKeepTheirOrderAsWholeLines) {
    DiagChannel channel(logPath_);
    channel.SetEnabled(DiagCategory::CPU, true);
    channel.SetEnabled(DiagCategory::KBMouse, true);
    // Two threads each post 3000 numbered messages under different categories at the same time.
    static constexpr int kPerThread = 3000;
    auto post = [&](DiagCategory category, const char* who) {
        for (int i = 0; i < kPerThread; ++i)
            channel.AddMessage(category, std::string(who) + std::to_string(i));
    };
    std::thread cpu(post, DiagCategory::CPU, "cpu ");
    std::thread ui(post, DiagCategory::KBMouse, "key ");
    cpu.join();
    ui.join();

    // Walks the lines and requires each category's numbers to run 0, 1, 2, ... with none skipped
    // or repeated, and with no third type. A torn or reordered message breaks the sequence.
    auto checkOrder = [](const std::vector<std::pair<std::string, std::string>>& lines) {
        int nextCpu = 0, nextKey = 0;
        for (const auto& [type, text] : lines) {
            if (type == "CPU") {
                ASSERT_EQ(text, "cpu " + std::to_string(nextCpu++));
            } else {
                ASSERT_EQ(type, "KB/MOUSE");
                ASSERT_EQ(text, "key " + std::to_string(nextKey++));
            }
        }
        EXPECT_EQ(nextCpu, kPerThread);
        EXPECT_EQ(nextKey, kPerThread);
    };
    std::vector<std::pair<std::string, std::string>> listed, logged;
    for (const DiagRow& row : channel.Rows()) listed.emplace_back(DiagTypeText(row.category), row.text);
    checkOrder(listed);

    std::istringstream log(Log());
    std::string line;
    // getline splits at '\n' and leaves the '\r' on each line. That is why every line must end in
    // '\r' and hold a tab.
    while (std::getline(log, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // The text runs from after the tab up to the '\r'. For "CPU\tcpu 0\r" the size is 10 and
        // the tab is at 3, so the text is substr(4, 10 - 3 - 2), which is "cpu 0".
        logged.emplace_back(line.substr(0, tab), line.substr(tab + 1, line.size() - tab - 2));
    }
    checkOrder(logged);
    // The list and the file saw the same interleaving.
    EXPECT_EQ(listed, logged);
}

// ---- DiagLink: the posters' pattern ----------------------------------------------

TEST_F(Diagnostics, LinkDropsWithoutAChannelOrWhenTheCategoryIsOff) {
    // A default-constructed link has no channel: IsEnabled is false and Post is dropped.
    DiagLink link;
    EXPECT_FALSE(link.IsEnabled(DiagCategory::CPU));
    link.Post(DiagCategory::CPU, "no channel %d", 1);  // must not crash

    DiagChannel channel(logPath_);
    link.Set(&channel);
    // Once attached, the link still asks the channel's switch, so a post to a category that is off
    // is dropped.
    link.Post(DiagCategory::CPU, "off %d", 1);
    EXPECT_EQ(channel.RowCount(), 0u);
    channel.SetEnabled(DiagCategory::CPU, true);
    EXPECT_TRUE(link.IsEnabled(DiagCategory::CPU));
    // Post formats in the upper-case hexadecimal style ("3A", "BEEF"), while PostC keeps the C
    // library's lower case ("beef").
    link.Post(DiagCategory::CPU, "Read from Port 0x%2.2x @ 0x%4.4x", 0x3a, 0xbeef);
    link.PostC(DiagCategory::CPU, "PC=0x%4.4x", 0xbeef);
    const auto rows = channel.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "Read from Port 0x3A @ 0xBEEF");
    EXPECT_EQ(rows[1].text, "PC=0xbeef");
    // Setting nullptr detaches the link. Later posts are dropped, and the row count stays at two.
    link.Set(nullptr);
    link.Post(DiagCategory::CPU, "gone");
    EXPECT_EQ(channel.RowCount(), 2u);
}

}  // namespace
