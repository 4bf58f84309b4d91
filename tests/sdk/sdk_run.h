// Runs a program built with the kit (a working folder that kuvo-cc wrote)
// in the headless runner: the folder is copied to a scratch folder first, so
// that runs neither share nor change the build's files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.h"

struct BoardRun {
    int status = -1;
    std::string out;  // what the program printed through port 0x3E (with --debug-ports)
    std::string err;
    std::filesystem::path dir;  // the scratch folder, kept until the fixture ends
};

class KitProgram : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        for (const auto& dir : scratch_) std::filesystem::remove_all(dir, ec);
    }

    static std::string Text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A fresh scratch folder, removed when the test ends.
    std::filesystem::path Scratch() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto dir = std::filesystem::temp_directory_path() / ("kuvo_sdk_" + std::to_string(::getpid()) + "_" +
                                                             info->name() + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        scratch_.push_back(dir);
        return dir;
    }

    // Runs kuvoemu --headless in a copy of folder with args added.
    BoardRun Run(const std::filesystem::path& folder, const std::vector<std::string>& args) {
        BoardRun run;
        run.dir = Scratch();
        std::filesystem::copy(
            folder, run.dir,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> all{"--headless", "--dir", run.dir.string()};
        all.insert(all.end(), args.begin(), args.end());
        run.status = RunProgram(KUVOEMU_PATH, all, run.dir / "stdout.txt", run.dir / "stderr.txt");
        run.out = Text(run.dir / "stdout.txt");
        run.err = Text(run.dir / "stderr.txt");
        return run;
    }

private:
    std::vector<std::filesystem::path> scratch_;
};
