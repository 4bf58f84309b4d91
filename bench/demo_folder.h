// A scratch copy of the demo's built folder (its configuration, boot ROM,
// EEPROM and card images) for a benchmark, so that nothing a run does
// reaches the build's own folder; removed again when the object goes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "machine/board.h"

class DemoFolder {
public:
    explicit DemoFolder(const std::string& tag)
        : path_(std::filesystem::temp_directory_path() /
                ("kuvo_bench_" + tag + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
        for (const char* file : {"boot.bin", "eeprom.bin", "sdcard.img", "config.txt"})
            std::filesystem::copy_file(std::filesystem::path(KUVO_DEMO_DIR) / file, path_ / file,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    ~DemoFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A board on this folder that the benchmark runs itself (no threads).
    BoardOptions Options() const {
        BoardOptions options;
        options.workDir = path_;
        options.startThreads = false;
        return options;
    }

private:
    std::filesystem::path path_;
};
