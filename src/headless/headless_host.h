// HeadlessHost: the desktop as the command-line runner sees it. Message boxes
// go to standard error as "Caption: text"; the SD card prompts are answered
// No unless the runner was told to commit; the window requests are kept only
// as their last values.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "host/host.h"

class HeadlessHost final : public Host {
public:
    explicit HeadlessHost(bool commitSD) : commitSD_(commitSD) {}

    MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon,
                              MessageButtons buttons) override;
    void RequestTerminate() override { terminateRequested_.store(true); }
    void SetStatusText(StatusPanel panel, std::string_view text) override;
    void RepaintStatusBar() override {}
    void SetTitle(std::string_view title) override;
    void RepaintScreen() override {}

    bool TerminateRequested() const { return terminateRequested_.load(); }
    std::string StatusText(StatusPanel panel) const;
    std::string Title() const;

private:
    bool commitSD_;
    std::atomic<bool> terminateRequested_{false};
    mutable std::mutex mutex_;
    std::string videoModeText_, lineCopText_, title_;
};
