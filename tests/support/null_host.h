// NullHost: a desktop that answers every message box with OK and ignores
// every other request, for tests and benchmarks that do not look at them.
#pragma once

#include "host/host.h"

class NullHost final : public Host {
public:
    MessageAnswer ShowMessage(std::string_view, std::string_view, MessageIcon, MessageButtons) override {
        return MessageAnswer::Ok;
    }
    void RequestTerminate() override {}
    void SetStatusText(StatusPanel, std::string_view) override {}
    void RepaintStatusBar() override {}
    void SetTitle(std::string_view) override {}
    void RepaintScreen() override {}
};
