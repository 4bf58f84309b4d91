// The diagnostics channel of a fuzzing process: every category enabled, so
// that each message's text is composed from whatever the input made, and a
// link for the devices under test.
#pragma once

#include "fuzz_folder.h"
#include "host/diagnostics.h"

class FuzzDiagnostics {
public:
    explicit FuzzDiagnostics(const FuzzFolder& folder) : channel_(folder.Path() / DiagChannel::kLogFileName) {
        for (int i = 0; i < kDiagCategoryCount; ++i) channel_.SetEnabled(static_cast<DiagCategory>(i), true);
        link_.Set(&channel_);
    }
    ~FuzzDiagnostics() { link_.Set(nullptr); }

    DiagChannel& Channel() { return channel_; }
    const DiagLink& Link() const { return link_; }

private:
    DiagChannel channel_;
    DiagLink link_;
};
