// A diagnostics channel for device tests: lists every category (and logs
// it into a temporary file) and lets a test read back the texts posted.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/diagnostics.h"

class DiagCapture {
public:
    DiagCapture()
        : path_(std::filesystem::temp_directory_path() /
                ("kuvo_diag_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".log")),
          channel_(path_) {
        for (int i = 0; i < kDiagCategoryCount; ++i) channel_.SetEnabled(static_cast<DiagCategory>(i), true);
        link_.Set(&channel_);
    }
    ~DiagCapture() {
        link_.Set(nullptr);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }

    const DiagLink& Link() const { return link_; }

    // Texts posted in the category since the last Take, oldest first.
    std::vector<std::string> Take(DiagCategory category) {
        std::vector<std::string> texts;
        for (const DiagRow& row : channel_.Rows())
            if (row.category == category) texts.push_back(row.text);
        channel_.Clear();
        return texts;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
    DiagChannel channel_;
    DiagLink link_;
};
