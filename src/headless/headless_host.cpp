/*
 * Implements the host for runs without a window. A message box becomes one line on standard error,
 * and its Yes/No prompts are answered from commitSD_. Status and title texts are only stored, for
 * StatusText and Title to read back. The setters and the getters all take mutex_, so a read never
 * overlaps a write.
 */
#include "headless/headless_host.h"

#include <algorithm>
#include <cstdio>

MessageAnswer HeadlessHost::ShowMessage(std::string_view caption, std::string_view text, MessageIcon,
                                        MessageButtons buttons) {
    std::string line(caption);
    line += ": ";
    line.append(text);
    std::replace(line.begin(), line.end(), '\r', '\n');  // message boxes break lines with CR alone
    std::fprintf(stderr, "%s\n", line.c_str());
    // A box with only Ok answers Ok. Every other button set gets Yes when the runner was told to
    // commit, otherwise No.
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    return commitSD_ ? MessageAnswer::Yes : MessageAnswer::No;
}

void HeadlessHost::SetStatusText(StatusPanel panel, std::string_view text) {
    // Every panel other than VideoMode writes lineCopText_.
    std::lock_guard lock(mutex_);
    (panel == StatusPanel::VideoMode ? videoModeText_ : lineCopText_) = text;
}

void HeadlessHost::SetTitle(std::string_view title) {
    std::lock_guard lock(mutex_);
    title_ = title;
}

std::string HeadlessHost::StatusText(StatusPanel panel) const {
    std::lock_guard lock(mutex_);
    return panel == StatusPanel::VideoMode ? videoModeText_ : lineCopText_;
}

std::string HeadlessHost::Title() const {
    std::lock_guard lock(mutex_);
    return title_;
}
