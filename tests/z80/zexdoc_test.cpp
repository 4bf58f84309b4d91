// Runs ZEXDOC, the documented-instruction exerciser, to its end under a
// minimal CP/M and requires every one of its 67 groups to report OK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "support/cpm_machine.h"

namespace {

std::string ZexdocPath() {
    if (const char* dir = std::getenv("KUVO_TESTDATA")) return std::string(dir) + "/zexdoc.com";
    return KUVO_TESTDATA_DIR "/zexdoc.com";
}

// Continuous integration must never lose the exerciser quietly: there a
// missing file fails the run.
bool InContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

TEST(Zexdoc, AllGroupsPass) {
    const std::string path = ZexdocPath();
    if (!std::filesystem::exists(path)) {
        std::ostringstream where;
        where << "ZEXDOC not found at " << std::filesystem::absolute(path)
              << ": put zexdoc.com there, or set KUVO_TESTDATA to the folder that holds it";
        if (InContinuousIntegration()) FAIL() << where.str() << " (CI=true: the exerciser may not be skipped)";
        GTEST_SKIP() << where.str();
    }

    auto machine = std::make_unique<CpmMachine>();
    std::string error;
    ASSERT_TRUE(machine->LoadCom(path, &error)) << error;

    // The full run takes about 46 billion T-states; allow twice that.
    const bool finished = machine->Run(100'000'000'000ULL);
    const std::string& out = machine->output;
    std::cout << out << std::flush;
    ASSERT_TRUE(finished) << "ZEXDOC did not finish";

    int ok = 0, failed = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::erase(line, '\r');  // the exerciser ends its lines with LF CR
        if (line.size() > 4 && line.ends_with("  OK")) ++ok;
        if (line.find("ERROR") != std::string::npos) {
            ++failed;
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ok, 67) << "every group of the exerciser must print OK";
}

}  // namespace
