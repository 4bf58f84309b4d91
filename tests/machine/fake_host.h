// Test doubles for the board's tests: a Host that records every request the
// board makes of the desktop and answers message boxes from a script, and a
// scratch working directory that holds config.txt and the image files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/audio.h"
#include "devices/keyboard.h"
#include "devices/maths_assist.h"
#include "devices/mouse.h"
#include "devices/pic.h"
#include "devices/sd_card.h"
#include "devices/timer.h"
#include "host/diagnostics.h"
#include "host/host.h"
#include "machine/board.h"
#include "video/video.h"

struct ShownMessage {
    std::string caption;
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
};

class FakeHost final : public Host {
public:
    // Answers for the next message boxes, in order. When the script is empty a
    // box with only an OK button answers Ok and any other box fallbackAnswer.
    std::deque<MessageAnswer> answers;
    MessageAnswer fallbackAnswer = MessageAnswer::Cancel;

    MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon,
                              MessageButtons buttons) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({std::string(caption), std::string(text), icon, buttons});
        if (!answers.empty()) {
            const MessageAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : fallbackAnswer;
    }
    void RequestTerminate() override { ++terminateRequests; }
    void SetStatusText(StatusPanel panel, std::string_view text) override {
        std::lock_guard lock(mutex_);
        statusTexts_[panel] = std::string(text);
    }
    void RepaintStatusBar() override { ++statusBarRepaints; }
    void SetTitle(std::string_view title) override {
        std::lock_guard lock(mutex_);
        title_ = std::string(title);
    }
    void RepaintScreen() override { ++screenRepaints; }

    std::vector<ShownMessage> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The messages shown since the last call.
    std::vector<ShownMessage> TakeMessages() {
        std::lock_guard lock(mutex_);
        std::vector<ShownMessage> taken;
        taken.swap(messages_);
        return taken;
    }
    std::string StatusText(StatusPanel panel) const {
        std::lock_guard lock(mutex_);
        const auto it = statusTexts_.find(panel);
        return it == statusTexts_.end() ? std::string() : it->second;
    }
    std::string Title() const {
        std::lock_guard lock(mutex_);
        return title_;
    }

    std::atomic<int> terminateRequests{0};
    std::atomic<int> statusBarRepaints{0};
    std::atomic<int> screenRepaints{0};

private:
    mutable std::mutex mutex_;
    std::vector<ShownMessage> messages_;
    std::map<StatusPanel, std::string> statusTexts_;
    std::string title_;
};

// A fresh working directory per test, removed with everything in it at the
// end, and a board built on it without its worker threads.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kuvo_board_") + std::to_string(::getpid()) + "_" +
                           std::to_string(serial++) + "_" + info->test_suite_name() + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised test names
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        board_.reset();
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path WriteText(const std::string& name, std::string_view text) {
        return WriteFile(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void WriteConfig(std::string_view text) { WriteText("config.txt", text); }

    // Builds the board (which runs its first cold reset) on the directory.
    TKUVOBoard& MakeBoard() {
        board_.reset();
        board_ = std::make_unique<TKUVOBoard>(host_, BoardOptions{dir_, /*startThreads=*/false});
        return *board_;
    }
    // A board whose boot ROM holds the program (at address 0).
    TKUVOBoard& MakeBoardWithRom(const std::vector<uint8_t>& rom) {
        WriteFile("boot.bin", rom);
        WriteConfig("bootrom boot.bin\n");
        return MakeBoard();
    }

    // Runs until at least the given T-states have been used (whole
    // instructions; the next run starts from a fresh budget).
    static bool Run(TKUVOBoard& board, int32_t tstates) {
        board.CycleBudget.store(tstates);
        board.BudgetPeriod.store(0);
        return board.Execute();
    }
    // Runs instruction by instruction until at least the given T-states have
    // passed. (A HALT hands the periodic check the whole budget left, so
    // single steps keep a halted processor at 4 T-states per check.)
    static void RunFor(TKUVOBoard& board, uint64_t tstates) {
        const uint64_t end = board.TotalTStates() + tstates;
        while (board.TotalTStates() < end) Run(board, 1);
    }
    // Exactly one instruction (with the one after an EI), then any interrupt.
    static void Step(TKUVOBoard& board) { Run(board, 1); }

    FakeHost host_;
    std::filesystem::path dir_;
    std::unique_ptr<TKUVOBoard> board_;
};

// A diagnostics channel with the given categories listed, logging into the
// test's own file; handed to a board with Attach.
class DiagSink {
public:
    explicit DiagSink(const std::filesystem::path& logPath) : channel(logPath) {}
    void Enable(std::initializer_list<DiagCategory> categories) {
        for (DiagCategory c : categories) channel.SetEnabled(c, true);
    }
    void EnableAll() {
        for (int i = 0; i < kDiagCategoryCount; ++i) channel.SetEnabled(static_cast<DiagCategory>(i), true);
    }
    // The texts listed so far (all categories), emptied.
    std::vector<std::string> Take() {
        std::vector<std::string> texts;
        for (const DiagRow& row : channel.Rows()) texts.push_back(row.text);
        channel.Clear();
        return texts;
    }
    std::vector<DiagRow> TakeRows() {
        std::vector<DiagRow> rows = channel.Rows();
        channel.Clear();
        return rows;
    }

    DiagChannel channel;
};
