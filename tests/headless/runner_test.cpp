// The kuvoemu program run as a user runs it: a scratch folder with config.txt
// and a boot ROM assembled from tests/roms, its standard output (the console
// port and the diagnostic lines), standard error and exit status.
#include "headless/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/file_fixture.h"
#include "headless/typing.h"
#include "host/diagnostics.h"
#include "host/format.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    bool finished = false;  // ended by itself within the time allowed
    bool exited = false;    // ... through exit, not a signal
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts kuvoemu with the arguments, its output going to the two files.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile) {
    std::vector<std::string> all{KUVOEMU_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = outFile.string();
    const std::string err = errFile.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(127);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the process; kills it when it has not ended in time.
RunResult Wait(pid_t pid, const fs::path& outFile, const fs::path& errFile,
               std::chrono::seconds timeout = std::chrono::seconds(60)) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.finished = true;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.out = ReadText(outFile);
    result.err = ReadText(errFile);
    return result;
}

// Standard output split into what the program printed on the console port
// and the diagnostic lines ("Type<TAB>text"). A console character may share a
// line with a diagnostic line that follows it.
struct Output {
    std::string console;
    std::vector<std::string> diag;  // whole lines, "Type<TAB>text"
};

Output Split(const std::string& out) {
    Output split;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        const bool complete = end != std::string::npos;
        if (!complete) end = out.size();
        const std::string line = out.substr(start, end - start);
        std::size_t at = std::string::npos;
        for (int i = 0; i < kDiagCategoryCount; ++i) {
            const std::string tag = std::string(DiagTypeText(static_cast<DiagCategory>(i))) + "\t";
            const std::size_t found = line.find(tag);
            if (found != std::string::npos && found < at) at = found;
        }
        if (at == std::string::npos) {
            split.console += line + (complete ? "\n" : "");
        } else {
            split.console += line.substr(0, at);
            split.diag.push_back(line.substr(at));
        }
        start = end + 1;
    }
    return split;
}

// The texts of the diagnostic lines of one "Type".
std::vector<std::string> TextsOf(const Output& output, const std::string& type) {
    std::vector<std::string> texts;
    for (const std::string& line : output.diag)
        if (line.rfind(type + "\t", 0) == 0) texts.push_back(line.substr(type.size() + 1));
    return texts;
}

// Label values from pasmo's symbol table ("name<TABs>EQU 0ABCDH").
std::map<std::string, uint16_t> ReadSymbols(const fs::path& path) {
    std::map<std::string, uint16_t> symbols;
    std::ifstream in(path);
    std::string name, equ, value;
    while (in >> name >> equ >> value)
        if (equ == "EQU" && value.size() > 1 && value.back() == 'H')
            symbols[name] = static_cast<uint16_t>(std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
    return symbols;
}

std::string Hex4(unsigned value) { return FormatToolkit("0x%4.4x", value); }

class RunnerTest : public ScratchFolder {
protected:
    // Boot ROM from tests/roms, named in config.txt relative to the folder.
    void UseRom(const std::string& name) {
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / (name + ".bin"), dir_ / "boot.bin",
                      fs::copy_options::overwrite_existing);
        WriteConfig("bootrom boot.bin\n");
    }
    void WriteConfig(const std::string& text) {
        std::ofstream(dir_ / "config.txt", std::ios::binary) << text;
    }

    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args{"--headless", "--dir", dir_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    pid_t Start(const std::vector<std::string>& args) { return Spawn(args, OutFile(), ErrFile()); }
    RunResult Finish(pid_t pid) { return Wait(pid, OutFile(), ErrFile()); }
    RunResult Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

    // Outside the run's folder, so that the program cannot see them.
    fs::path OutFile() const { return dir_.string() + ".out"; }
    fs::path ErrFile() const { return dir_.string() + ".err"; }
    void TearDown() override {
        std::error_code ec;
        fs::remove(OutFile(), ec);
        fs::remove(ErrFile(), ec);
        ScratchFolder::TearDown();
    }
};

// ---- The memory map program ---------------------------------------------------

TEST_F(RunnerTest, PagingProgramPassesAndReportsEveryRegisterWrite) {
    UseRom("paging");
    const RunResult run = Run(Args({"--debug-ports", "--frames", "5", "--diag", "KUVO Misc"}));
    ASSERT_TRUE(run.finished);
    const Output output = Split(run.out);
    // Letters before the report name the failed checks (see paging.asm).
    EXPECT_EQ(output.console, "paging ok\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");

    // Every port write of the program, in order; PC is checked below.
    const std::vector<std::string> expected = {
        "sys_low_page Write 0xFB",
        "sys_low_page Write 0x00",
        "sys_mem_select Write 0x0B",
        "sys_mem_select Write 0x05",
        "sys_mem_select Write 0x01",
        "sys_mem_select Write 0x00",
        "sys_alt_write_page Write 0x20",
        "sys_alt_write_page Write 0x00",
        "sys_alt_write_page Write 0x07",
        "sys_mem_select Write 0x10",
        "sys_mem_select Write 0x07",
        "sys_alt_write_page Write 0x00",
        "sys_mem_select Write 0x10",
        "sys_alt_write_page Write 0x20",
        "sys_alt_write_page Write 0x00",
        "sys_mem_select Write 0x00",
        "sys_alt_write_page Write 0x80",
        "sys_alt_write_page Write 0x00",
        "sys_mem_select Write 0x40",
        "sys_mem_select Write 0x00",
        "sys_vram_location Write 0x0C (0x8000)",
        "sys_mem_select Write 0x40",
        "sys_vram_location Write 0x08 (0x2000)",
        "sys_mem_select Write 0x00",
        "sys_alt_write_page Write 0x40",
        "sys_alt_write_page Write 0x00",
    };
    const std::vector<std::string> texts = TextsOf(output, "KUVO Misc");
    std::vector<std::string> withoutPc;
    const std::regex pcSuffix(" @ 0x[0-9A-F]{4}$");
    for (const std::string& text : texts) {
        EXPECT_TRUE(std::regex_search(text, pcSuffix)) << text;
        withoutPc.push_back(std::regex_replace(text, pcSuffix, ""));
    }
    EXPECT_EQ(withoutPc, expected);

    // PC is the address after the OUT: one in ROM, one in the part that runs
    // from RAM while the ROM is off.
    const auto symbols = ReadSymbols(fs::path(KUVO_TEST_ROM_DIR) / "paging.sym");
    ASSERT_EQ(texts.size(), expected.size());
    EXPECT_EQ(texts.front(), "sys_low_page Write 0xFB @ " + Hex4(symbols.at("lowpage_set")));
    const unsigned ramPc = symbols.at("RAMCODE") + symbols.at("romoff_set") - symbols.at("romoff");
    EXPECT_EQ(texts[texts.size() - 2], "sys_alt_write_page Write 0x40 @ " + Hex4(ramPc));

    // The log holds the same lines, each ended by CR LF.
    std::string log;
    for (const std::string& line : output.diag) log += line + "\r\n";
    EXPECT_EQ(ReadText(dir_ / DiagChannel::kLogFileName), log);
}

TEST_F(RunnerTest, DiagnosticCategoriesAreNamedByTypeTextNumberOrAll) {
    UseRom("paging");
    std::optional<std::vector<std::string>> first;
    for (const std::string list : {"KUVO Misc", "kuvo misc", "4", "CPU,4", "all"}) {
        const RunResult run = Run(Args({"--debug-ports", "--frames", "5", "--diag", list}));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 0) << list;
        const std::vector<std::string> texts = TextsOf(Split(run.out), "KUVO Misc");
        EXPECT_FALSE(texts.empty()) << list;
        if (!first) first = texts;
        EXPECT_EQ(texts, *first) << list;
    }
    // Without the category there are no such lines; with CPU only, the console
    // port writes show up in its place.
    const RunResult cpu = Run(Args({"--debug-ports", "--frames", "5", "--diag", "CPU"}));
    const Output output = Split(cpu.out);
    EXPECT_TRUE(TextsOf(output, "KUVO Misc").empty());
    ASSERT_FALSE(TextsOf(output, "CPU").empty());
    EXPECT_TRUE(std::regex_match(TextsOf(output, "CPU").front(),
                                 std::regex("Wrote 0x70 to Port 0x703E @ 0x[0-9A-F]{4}")))
        << TextsOf(output, "CPU").front();
}

// ---- The interrupt program ------------------------------------------------------

TEST_F(RunnerTest, InterruptProgramTakesTimerInterruptsInMode2AndTheNmi) {
    UseRom("interrupts");
    const RunResult run =
        Run(Args({"--debug-ports", "--frames", "10", "--nmi-frame", "1", "--diag", "TIMER,4"}));
    ASSERT_TRUE(run.finished);
    const Output output = Split(run.out);
    // Letters before the report name the failed checks (see interrupts.asm).
    EXPECT_EQ(output.console, "nmi 01\ninterrupts ok\n");
    EXPECT_EQ(run.status, 0);

    const std::vector<std::string> misc = TextsOf(output, "KUVO Misc");
    std::vector<std::string> enables;
    for (const std::string& text : misc) enables.push_back(text.substr(0, text.find(" @ ")));
    EXPECT_EQ(enables, (std::vector<std::string>{"sys_irq_enable Write 0x04", "sys_irq_enable Write 0x80",
                                                 "sys_irq_enable Write 0x84", "sys_irq_enable Write 0x00",
                                                 "sys_irq_enable Write 0x84"}));

    const std::vector<std::string> timer = TextsOf(output, "TIMER");
    std::vector<std::string> seeds;
    int elapsed = 0, cleared = 0;
    for (const std::string& text : timer) {
        if (text.rfind("New Seed Value: ", 0) == 0) seeds.push_back(text);
        elapsed += text == "Timer Elapsed, IRQ Set";
        cleared += text == "IRQ Cleared";
    }
    EXPECT_EQ(seeds, (std::vector<std::string>{"New Seed Value: 0xFF", "New Seed Value: 0xC0"}));
    // Twelve counted interrupts at least, each acknowledged by the handler.
    EXPECT_GE(elapsed, 12);
    EXPECT_GE(cleared, 12);
}

TEST_F(RunnerTest, InterruptProgramWaitsForTheNmiUntilTheFrameLimit) {
    UseRom("interrupts");
    const RunResult run = Run(Args({"--debug-ports", "--frames", "3"}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(Split(run.out).console, "");  // every check before the NMI passed
    EXPECT_EQ(run.status, kExitTimedOut);
}

TEST_F(RunnerTest, NmiAtFrameZeroComesBeforeTheFirstInstructionsAreDone) {
    UseRom("interrupts");
    const RunResult run = Run(Args({"--debug-ports", "--frames", "10", "--nmi-frame", "0"}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(Split(run.out).console, "nnmi 01\n");
    EXPECT_EQ(run.status, 1);
}

// ---- The keyboard program ---------------------------------------------------------

// What keyboard.asm prints: the reset command's answer, then every byte typed.
std::string ScanCodes(const std::string& typed) { return "FF FA AA " + typed; }

TEST_F(RunnerTest, KeyboardProgramSeesTheScanCodesOfTypedText) {
    UseRom("keyboard");
    const RunResult run =
        Run(Args({"--debug-ports", "--frames", "200", "--type", "Hi 1!\n", "--diag", "KB/MOUSE"}));
    ASSERT_TRUE(run.finished);
    const Output output = Split(run.out);
    EXPECT_EQ(output.console, ScanCodes("12 33 F0 33 F0 12 "  // H: Shift held around the key
                                        "43 F0 43 "           // i
                                        "29 F0 29 "           // space
                                        "16 F0 16 "           // 1
                                        "12 16 F0 16 F0 12 "  // !: Shift and 1
                                        "5A F0 5A \n"));      // newline: Enter
    EXPECT_EQ(run.status, 0);

    // The link as the program drove it, and the host keys with their shift state.
    const std::vector<std::string> texts = TextsOf(output, "KB/MOUSE");
    std::vector<std::string> link, keys;
    for (const std::string& text : texts) (text.rfind("Key ", 0) == 0 ? keys : link).push_back(text);
    EXPECT_EQ(link,
              (std::vector<std::string>{"Comms Inhibited by host", "Host is RTS",
                                        "Received Data: 0xFF with parity SET", "Reset Command Received"}));
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "Key Press 0x0010, 0x0001", "Key Press 0x0048, 0x0001", "Key Release 0x0048, 0x0001",
                  "Key Release 0x0010, 0x0000", "Key Press 0x0049, 0x0000", "Key Release 0x0049, 0x0000",
                  "Key Press 0x0020, 0x0000", "Key Release 0x0020, 0x0000", "Key Press 0x0031, 0x0000",
                  "Key Release 0x0031, 0x0000", "Key Press 0x0010, 0x0001", "Key Press 0x0031, 0x0001",
                  "Key Release 0x0031, 0x0001", "Key Release 0x0010, 0x0000", "Key Press 0x000d, 0x0000",
                  "Key Release 0x000d, 0x0000"}));
}

TEST_F(RunnerTest, TypingPressesInOneFrameAndReleasesInTheNext) {
    UseRom("keyboard");
    struct Row {
        const char* typeAt;  // nullptr: the default, frame 60
        const char* frames;
        std::string console;
    };
    for (const Row& row : {Row{"2", "5", ScanCodes("1C F0 1C 32 ")},  // b's release would come at frame 5
                           Row{"3", "5", ScanCodes("1C F0 1C ")},
                           Row{"0", "2", ScanCodes("F0 1C ")},  // a's make code went with the reset answer
                           Row{nullptr, "60", ScanCodes("")}, Row{nullptr, "61", ScanCodes("1C ")}}) {
        std::vector<std::string> args = {"--debug-ports", "--frames", row.frames, "--type", "ab"};
        if (row.typeAt != nullptr) args.insert(args.end(), {"--type-at", row.typeAt});
        const RunResult run = Run(Args(args));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(Split(run.out).console, row.console)
            << (row.typeAt ? row.typeAt : "default") << " " << row.frames;
        EXPECT_EQ(run.status, kExitTimedOut);
    }
}

TEST(RunnerTyping, KeysOfEachCharacter) {
    struct Row {
        char ch;
        uint16_t key;
        bool shift;
    };
    for (const Row& row :
         {Row{'a', 0x41, false}, Row{'Z', 0x5A, true}, Row{'0', 0x30, false}, Row{')', 0x30, true},
          Row{'"', 0x32, true}, Row{'@', 0xC0, true}, Row{'\'', 0xC0, false}, Row{'#', 0xDE, false},
          Row{'~', 0xDE, true}, Row{'?', 0xBF, true}, Row{'`', 0xDF, false}, Row{'\t', 0x09, false},
          Row{'\n', 0x0D, false}}) {
        std::vector<TypedKey> events;
        std::string error;
        ASSERT_TRUE(TypingEvents(std::string(1, row.ch), 7, &events, &error)) << error;
        std::vector<TypedKey> expected;
        const int shift = row.shift ? 1 : 0;
        if (row.shift) expected.push_back({7, true, 0x10, 1});
        expected.push_back({7, true, row.key, shift});
        expected.push_back({8, false, row.key, shift});
        if (row.shift) expected.push_back({8, false, 0x10, 0});
        ASSERT_EQ(events.size(), expected.size()) << row.ch;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].frame, expected[i].frame) << row.ch << i;
            EXPECT_EQ(events[i].down, expected[i].down) << row.ch << i;
            EXPECT_EQ(events[i].key, expected[i].key) << row.ch << i;
            EXPECT_EQ(events[i].shift, expected[i].shift) << row.ch << i;
        }
    }
    // Two characters: the second starts two frames after the first.
    std::vector<TypedKey> events;
    std::string error;
    ASSERT_TRUE(TypingEvents("xy", 10, &events, &error));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].frame, 12u);
    EXPECT_EQ(events[3].frame, 13u);
}

TEST(RunnerArguments, TypeTextMustBeTypable) {
    struct Row {
        std::vector<const char*> argv;
        const char* error;  // nullptr: accepted
    };
    for (const Row& row :
         {Row{{"kuvoemu", "--type", "ok, fine!\n", "--type-at", "5"}, nullptr},
          Row{{"kuvoemu", "--type", "caf\xC3\xA9"}, "--type: no key types the character 0xC3"},
          Row{{"kuvoemu", "--type", "a\rb"}, "--type: no key types the character 0x0D"},
          Row{{"kuvoemu", "--type"}, "--type needs a text"},
          Row{{"kuvoemu", "--type-at", "-1"}, "--type-at: not a frame number: -1"}}) {
        RunnerOptions options;
        std::string error;
        const bool ok =
            ParseRunnerArguments(static_cast<int>(row.argv.size()), row.argv.data(), &options, &error);
        EXPECT_EQ(ok, row.error == nullptr) << row.argv.back();
        if (row.error != nullptr) {
            EXPECT_EQ(error, row.error);
        } else {
            EXPECT_EQ(options.type, "ok, fine!\n");
            EXPECT_EQ(options.typeAt, 5u);
        }
    }
    RunnerOptions defaults;
    EXPECT_EQ(defaults.typeAt, 60u);
}

// ---- The runner's contract ---------------------------------------------------------

TEST_F(RunnerTest, HelpListsEveryOption) {
    const RunResult run = Run({"--help"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitOk);
    for (const char* option :
         {"--dir",         "--headless",   "--frames",    "--nmi-frame", "--diag",      "--stats",
          "--debug-ports", "--realtime",   "--commit-sd", "--type",      "--type-at",   "--screenshot",
          "--wav",         "--symbols",    "--break",     "--watch",     "--log-point", "--trace",
          "--load-state",  "--save-state", "--help"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(RunnerTest, FatalConfigurationErrorsExitWithStatus2) {
    struct Case {
        const char* config;  // nullptr: no config.txt
        const char* message;
    };
    for (const Case& c : {Case{nullptr, "Fatal Configuration Error: Configuration file not found"},
                          Case{"bootrom missing.bin\n", "Fatal File Load Error: Boot ROM file not found"}}) {
        fs::remove(dir_ / "config.txt");
        if (c.config != nullptr) WriteConfig(c.config);
        const RunResult run = Run(Args({"--debug-ports", "--frames", "1"}));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, kExitFatal) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(RunnerTest, UsageErrorsExitWithStatus1) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless", "--bogus"}, {"--headless", "--frames", "ten"}, {"--dir"}}) {
        const RunResult run = Run(args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, kExitUsage) << args.back();
        EXPECT_NE(run.err.find(args.back()), std::string::npos) << run.err;
    }
}

TEST(RunnerArguments, RejectsBadValues) {
    const std::vector<std::vector<const char*>> bad = {
        {"kuvoemu", "--frames"},       {"kuvoemu", "--frames", "-1"},  {"kuvoemu", "--frames", "1x"},
        {"kuvoemu", "--nmi-frame"},    {"kuvoemu", "--nmi-frame", ""}, {"kuvoemu", "--nmi-frame", "0x10"},
        {"kuvoemu", "--diag", "NOPE"}, {"kuvoemu", "--diag", "4,12"},  {"kuvoemu", "frames"},
    };
    for (const auto& argv : bad) {
        RunnerOptions options;
        std::string error;
        EXPECT_FALSE(ParseRunnerArguments(static_cast<int>(argv.size()), argv.data(), &options, &error))
            << argv.back();
        EXPECT_FALSE(error.empty());
    }
}

TEST(RunnerArguments, ReadsTheNmiFrame) {
    const std::vector<const char*> argv = {"kuvoemu", "--nmi-frame", "7", "--frames", "9"};
    RunnerOptions options;
    std::string error;
    ASSERT_TRUE(ParseRunnerArguments(static_cast<int>(argv.size()), argv.data(), &options, &error)) << error;
    EXPECT_EQ(options.nmiFrame, 7u);
    EXPECT_EQ(options.frames, 9u);
    RunnerOptions none;
    ASSERT_TRUE(ParseRunnerArguments(1, argv.data(), &none, &error));
    EXPECT_FALSE(none.nmiFrame.has_value());
}

TEST_F(RunnerTest, FrameLimitBeforeAnExitWriteGives124OnlyWithDebugPorts) {
    WriteConfig("");  // an all-zero boot ROM: the processor runs NOPs
    const RunResult ports = Run(Args({"--debug-ports", "--frames", "2"}));
    ASSERT_TRUE(ports.finished);
    EXPECT_EQ(ports.status, kExitTimedOut);
    const RunResult plain = Run(Args({"--frames", "2"}));
    ASSERT_TRUE(plain.finished);
    EXPECT_EQ(plain.status, kExitOk);
}

TEST_F(RunnerTest, StatsPrintOneLineForTheFramesRun) {
    WriteConfig("");
    const RunResult run = Run(Args({"--frames", "3", "--stats"}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitOk);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.err, match,
                                 std::regex("frames: (\\d+)  T-states: (\\d+)  host seconds: \\d+\\.\\d\\d  "
                                            "emulated MHz: \\d+\\.\\d\\d\n")))
        << run.err;
    EXPECT_EQ(match[1].str(), "3");
    // The run stops at the first instruction boundary at or after the limit.
    const uint64_t tstates = std::stoull(match[2].str());
    EXPECT_GE(tstates, 3 * kTStatesPerFrame);
    EXPECT_LT(tstates, 3 * kTStatesPerFrame + 23);
}

TEST_F(RunnerTest, LogFileIsCreatedEmptyInTheFolder) {
    WriteConfig("");
    std::ofstream(dir_ / DiagChannel::kLogFileName) << "left over from an earlier run\n";
    const RunResult run = Run(Args({"--frames", "1"}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitOk);
    ASSERT_TRUE(fs::exists(dir_ / DiagChannel::kLogFileName));
    EXPECT_EQ(fs::file_size(dir_ / DiagChannel::kLogFileName), 0u);
}

TEST_F(RunnerTest, InterruptSignalEndsAnUnboundedRunCleanly) {
    WriteConfig("");
    const pid_t pid = Start(Args({"--stats"}));
    // The log appears just before the board is built; give the run a moment
    // beyond that to be under way.
    const auto log = dir_ / DiagChannel::kLogFileName;
    for (int i = 0; i < 1000 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
    const RunResult run = Finish(pid);
    ASSERT_TRUE(run.finished) << "still running 60 s after SIGINT";
    ASSERT_TRUE(run.exited) << "ended by a signal";
    EXPECT_EQ(run.status, kExitOk);
    // The normal end of a run: the statistics are printed.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("frames: \\d+  T-states: \\d+  .*\n"))) << run.err;
}

// ---- The SD card program --------------------------------------------------------------

std::string HexBytes(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t n) {
    std::string text;
    for (std::size_t i = from; i < from + n; ++i)
        text += FormatToolkit("%2.2X", static_cast<unsigned>(bytes[i]));
    return text;
}

// sdcard.asm initialises the card, reads its registers and block 1, writes
// block 2 and reads it back, then reads 8 EEPROM bytes from 0x1000 in a PIC
// databurst; the end of the run is the program's exit, where --commit-sd
// answers the question about the writes.
TEST_F(RunnerTest, SDCardProgramReadsAndWritesTheImage) {
    std::vector<uint8_t> image(1 << 20);  // C_SIZE 4
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    std::vector<uint8_t> written = image;
    for (std::size_t i = 0; i < 512; ++i) written[0x400 + i] = static_cast<uint8_t>(0x5A + 7 * i);

    const std::string console =
        "FF01\nFF00\nFF00\n"
        "FF00FE000E00325D5900010003800002400001FFFF\n"
        "FF00FE02485156454C44330701234567AC0001FFFF\n"
        "00FE" +
        HexBytes(image, 0x200, 512) +
        "FFFF\n"
        "FF00\n04FF\n"
        "00FE" +
        HexBytes(written, 0x400, 512) + "FFFF\n" + "C0FFEE0011223344\n";
    const std::vector<uint8_t> eeprom = {0xC0, 0xFF, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44};
    const std::vector<std::string> messages = {"CMD0_GO_IDLE_STATE",
                                               "CMD55_APP_CMD",
                                               "Processing ACMD41_SEND_OP_COND",
                                               "CMD9_SEND_CSD",
                                               "CMD10_SEND_CID",
                                               "CMD24_WRITE_BLOCK (0x00000400)",
                                               "Write Start Token Received"};
    const std::string prompt =
        "Unwritten SD Card Changes: There are writes to the SD Card which have not\n"
        "yet been committed to disk. Should these be\n"
        "written before quitting?\n";

    struct Row {
        const char* what;
        const char* keys;
        bool commitOption;
        bool blocked;  // a folder stands where the new image is written first
        bool asked;
        bool committed;
        int status;
    };
    for (const Row& row : {Row{"No", "writeenable", false, false, true, false, 0},
                           Row{"Yes", "writeenable", true, false, true, true, 0},
                           Row{"without writeenable", "", true, false, false, false, 0},
                           Row{"nowriteprompt", "writeenable nowriteprompt", false, false, false, true, 0},
                           Row{"the write back fails", "writeenable", true, true, true, false, kExitFatal}}) {
        SCOPED_TRACE(row.what);
        UseRom("sdcard");
        WriteConfig(std::string("bootrom boot.bin\nsdcard 0 card.img\neeprom 1000 eeprom.bin\n") + row.keys +
                    "\n");
        Write("card.img", image);
        Write("eeprom.bin", eeprom);
        fs::remove_all(dir_ / "card.img.kuvo-tmp");
        if (row.blocked) fs::create_directory(dir_ / "card.img.kuvo-tmp");
        std::vector<std::string> args{"--debug-ports", "--frames", "20", "--diag", "SD/MMC"};
        if (row.commitOption) args.push_back("--commit-sd");

        const RunResult run = Run(Args(args));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, row.status);
        const Output output = Split(run.out);
        EXPECT_EQ(output.console, console);
        EXPECT_EQ(TextsOf(output, "SD/MMC"), messages);
        EXPECT_EQ(run.err.find(prompt) != std::string::npos, row.asked) << run.err;
        if (row.blocked) {
            EXPECT_NE(run.err.find("File Save Error: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(Read(dir_ / "card.img") == (row.committed ? written : image));
    }
}

// ---- Sound recording ------------------------------------------------------------------

// A WAV file written by --wav: its format fields and its frames.
struct Recording {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<int16_t> left, right;
};

Recording ReadWav(const std::vector<uint8_t>& bytes) {
    Recording wav;
    auto u16 = [&](std::size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 16) != "WAVEfmt " ||
        std::string(bytes.begin() + 36, bytes.begin() + 40) != "data" || u32(4) != bytes.size() - 8 ||
        u32(40) != bytes.size() - 44)
        return wav;
    wav.format = u16(20);
    wav.channels = u16(22);
    wav.rate = u32(24);
    wav.bits = u16(34);
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        wav.left.push_back(static_cast<int16_t>(u16(at)));
        wav.right.push_back(static_cast<int16_t>(u16(at + 2)));
    }
    return wav;
}

// Sign changes of a signal that never rests at 0.
int SignChanges(const std::vector<int16_t>& x, std::size_t from) {
    int changes = 0;
    for (std::size_t i = from + 1; i < x.size(); ++i) changes += (x[i] < 0) != (x[i - 1] < 0);
    return changes;
}

// The amplitude of a square wave in x, given a signal of the same phase.
double SquareLevel(const std::vector<int16_t>& x, const std::vector<int16_t>& phase, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += phase[i] < 0 ? -x[i] : x[i];
    return sum / static_cast<double>(x.size() - from);
}

TEST_F(RunnerTest, TwoSquareWavesAreRecordedEachLouderOnItsOwnSide) {
    // audio_squares.asm: channel 0 plays 500 Hz at +-8192, channel 1 2000 Hz
    // at +-4096, each half-cycle queued by the end-of-sample interrupt.
    UseRom("audio_squares");
    const fs::path wavFile = dir_ / "sound.wav";
    const RunResult run = Run(Args({"--frames", "60", "--wav", wavFile.string()}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    const Recording wav = ReadWav(Read(wavFile));
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 16);
    // 60 frames of 319488 T-states at 432 output frames per 300000 T-states.
    ASSERT_EQ(wav.left.size(), 60ull * 319488 * 432 / 300000);

    // What the channels write is heard one buffer (6000 frames) later; the
    // check starts after that, on whole cycles of both tones (9600 frames).
    const std::size_t from = wav.left.size() - 9600;
    // Channel 0 outweighs channel 1's quieter half on the left and the other
    // way round on the right, so each side's sign is its own channel's wave.
    EXPECT_EQ(SignChanges(wav.left, from), 2 * 500 * 9600 / 48000);
    EXPECT_EQ(SignChanges(wav.right, from), 2 * 2000 * 9600 / 48000);

    const double leftOfChannel0 = SquareLevel(wav.left, wav.left, from);
    const double rightOfChannel0 = SquareLevel(wav.right, wav.left, from);
    const double rightOfChannel1 = SquareLevel(wav.right, wav.right, from);
    const double leftOfChannel1 = SquareLevel(wav.left, wav.right, from);
    EXPECT_NEAR(leftOfChannel0, 8192, 2);
    EXPECT_NEAR(rightOfChannel1, 4096, 2);
    EXPECT_NEAR(20 * std::log10(leftOfChannel0 / rightOfChannel0), 10.0, 0.05);
    EXPECT_NEAR(20 * std::log10(rightOfChannel1 / leftOfChannel1), 10.0, 0.05);

    // The same run records the same sound.
    const fs::path again = dir_ / "again.wav";
    ASSERT_EQ(Run(Args({"--frames", "60", "--wav", again.string()})).status, kExitOk);
    EXPECT_TRUE(Read(again) == Read(wavFile));
}

TEST_F(RunnerTest, UnwritableRecordingStopsBeforeTheRun) {
    UseRom("audio_squares");
    const RunResult run = Run(Args({"--frames", "1", "--wav", (dir_ / "no" / "such.wav").string()}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitFatal);
    EXPECT_NE(run.err.find("cannot write the recording"), std::string::npos) << run.err;
}

// ---- Bad input --------------------------------------------------------------------------

// Broken configurations and images: each gives its message (or none where
// the board simply copes) and its exit status, never a crash, and leaves
// every file as it was.
struct BadInputCase {
    const char* what;
    std::string config;                                      // empty: no config.txt
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    const char* message;                                     // nullptr: standard error stays empty
    int status;
};

std::vector<BadInputCase> BadInputCases() {
    std::mt19937 random(12345);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string rom(512, '\x76');
    const std::string longName(10000, 'a');
    return {
        {"no config.txt", "", {}, "Fatal Configuration Error: Configuration file not found", kExitFatal},
        {"missing boot ROM",
         "bootrom missing.bin\n",
         {},
         "Fatal File Load Error: Boot ROM file not found",
         kExitFatal},
        {"empty boot ROM: a blank ROM", "bootrom boot.bin\n", {{"boot.bin", ""}}, nullptr, kExitOk},
        {"10 MB boot ROM: its first 512 bytes",
         "bootrom boot.bin\n",
         {{"boot.bin", std::string(10 << 20, '\x76')}},
         nullptr,
         kExitOk},
        {"EEPROM larger than the EEPROM",
         "bootrom boot.bin\neeprom 0 ee.bin\n",
         {{"boot.bin", rom}, {"ee.bin", std::string(600000, 'e')}},
         "does not fit at offset 0x0: only 524288 bytes remain, skipping",
         kExitOk},
        {"EEPROM at offset zz",
         "bootrom boot.bin\neeprom zz ee.bin\n",
         {{"boot.bin", rom}, {"ee.bin", "e"}},
         "EEPROM offset for",
         kExitOk},
        {"SD image of 0 bytes: a blank card",
         "bootrom boot.bin\nsdcard 0 card.img\n",
         {{"boot.bin", rom}, {"card.img", ""}},
         nullptr,
         kExitOk},
        {"SD image of 3 bytes",
         "bootrom boot.bin\nsdcard 0 card.img\n",
         {{"boot.bin", rom}, {"card.img", "abc"}},
         "is 3 bytes, not a whole number of 512-byte blocks",
         kExitOk},
        {"1 MB of random bytes as config.txt", noise, {}, nullptr, kExitOk},
        {"a 10,000-character boot ROM name",
         "bootrom " + longName + "\n",
         {{longName.substr(0, 200), rom}},
         "Fatal File Load Error: Boot ROM file not found",
         kExitFatal},
        {"a 10,000-character EEPROM name",
         "bootrom boot.bin\neeprom 0 " + longName + "\n",
         {{"boot.bin", rom}},
         "EEPROM file not found, skipping",
         kExitOk},
        {"a 10,000-character key",
         "bootrom boot.bin\n" + longName + " " + longName + "\n",
         {{"boot.bin", rom}},
         nullptr,
         kExitOk},
    };
}

TEST_F(RunnerTest, BadInputGivesItsMessageAndExitStatusAndChangesNoFile) {
    for (const BadInputCase& c : BadInputCases()) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (!c.config.empty()) WriteConfig(c.config);
        for (const auto& [name, contents] : c.files) std::ofstream(dir_ / name, std::ios::binary) << contents;

        const RunResult run = Run(Args({"--frames", "2"}));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, c.status);
        if (c.message == nullptr) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        for (const auto& [name, contents] : c.files) EXPECT_TRUE(ReadText(dir_ / name) == contents) << name;
        if (!c.config.empty()) {
            EXPECT_TRUE(ReadText(dir_ / "config.txt") == c.config);
        }
    }
}

TEST_F(RunnerTest, BootRomThatIsAFolderOrUnreadableIsFatal) {
    WriteConfig("bootrom boot.bin\n");
    fs::create_directory(dir_ / "boot.bin");
    RunResult run = Run(Args({"--frames", "1"}));
    EXPECT_EQ(run.status, kExitFatal);
    EXPECT_NE(run.err.find("Fatal File Load Error: Boot ROM file could not be read"), std::string::npos)
        << run.err;

    fs::remove(dir_ / "boot.bin");
    Write("boot.bin", {0x76});
    if (!CanMakeUnreadable(dir_ / "boot.bin"))
        GTEST_SKIP() << "file permissions are not enforced for this user";
    run = Run(Args({"--frames", "1"}));
    EXPECT_EQ(run.status, kExitFatal);
    EXPECT_NE(run.err.find("Fatal File Load Error: Boot ROM file could not be read"), std::string::npos)
        << run.err;
}

TEST_F(RunnerTest, SdImageLargerThanTwoGibibytesIsRefusedUntouched) {
    UseRom("paging");
    WriteConfig("bootrom boot.bin\nsdcard 0 card.img\nwriteenable nowriteprompt\n");
    const fs::path card = dir_ / "card.img";
    std::ofstream(card, std::ios::binary) << "KUVO";
    fs::resize_file(card, (uint64_t{2} << 30) + 1);  // sparse: no 2 GiB written to disk
    const RunResult run = Run(Args({"--frames", "1"}));
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_NE(run.err.find("is larger than the largest card the board takes (2048 MiB), skipping"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fs::file_size(card), (uint64_t{2} << 30) + 1);
    std::ifstream in(card, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(std::string(head, 4), "KUVO");
}

// ---- Data safety --------------------------------------------------------------------------

// With writeenable and nowriteprompt the program's writes go back to the
// image file when the run ends. A process killed while it writes them back
// leaves the old image or the new one, never a mixture: the new image is
// written beside the old and renamed over it.
TEST_F(RunnerTest, SdImageIsOldOrNewWhenTheProcessIsKilledDuringTheWriteBack) {
    std::string image(16 << 20, '\0');  // big enough that the write back takes a while
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + (i >> 9));
    std::string written = image;
    for (std::size_t i = 0; i < 512; ++i) written[0x400 + i] = static_cast<char>(0x5A + 7 * i);
    const fs::path card = dir_ / "card.img";
    const fs::path temp = dir_ / "card.img.kuvo-tmp";
    auto prepare = [&] {
        UseRom("sdcard");
        WriteConfig(
            "bootrom boot.bin\nsdcard 0 card.img\neeprom 1000 eeprom.bin\nwriteenable nowriteprompt\n");
        Write("eeprom.bin", {0xC0, 0xFF, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44});
        std::ofstream(card, std::ios::binary | std::ios::trunc) << image;
        fs::remove_all(temp);
    };
    const std::vector<std::string> args = Args({"--debug-ports", "--frames", "20"});

    prepare();  // undisturbed, the run ends with the new image
    ASSERT_EQ(Run(args).status, 0);
    ASSERT_TRUE(ReadText(card) == written);

    std::mt19937 random(2024);
    int killedWhileWriting = 0;
    for (int round = 0; round < 12; ++round) {
        prepare();
        const pid_t pid = Start(args);
        // Wait for the write back to begin, then kill at a random moment in it.
        bool writing = false;
        for (int i = 0; i < 20000 && !writing; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
            writing = fs::exists(temp);
            if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (writing) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ++killedWhileWriting;
        }
        const std::string after = ReadText(card);
        EXPECT_TRUE(after == image || after == written) << "round " << round;
    }
    EXPECT_GT(killedWhileWriting, 0);
}

}  // namespace

// ---- Debugging from the command line --------------------------------------------

class RunnerDebugTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        UseRom("debugging");
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / "debugging.sym", dir_ / "debugging.sym");
        WriteConfig("bootrom boot.bin\nsymbols debugging.sym\n");
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(RunnerDebugTest, BreakpointStopsTheRunWithWhatStoppedItTheRegistersTheCallsAndTheTrace) {
    const RunResult run = Run(Args({"--frames", "50", "--break", "inner"}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitStopped) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u + 2u + 15u) << run.err;  // only 15 instructions have run
    EXPECT_EQ(lines[0], "stopped: breakpoint at 0x0092 (inner)");
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("AF=[0-9A-F]{4} BC=[0-9A-F]{4} DE=[0-9A-F]{4} HL=[0-9A-F]{4} "
                                              "IX=[0-9A-F]{4} IY=[0-9A-F]{4} SP=EFFC PC=0092")))
        << lines[1];
    EXPECT_EQ(lines[2], "#0 0x0092 (inner) returns to 0x0090 (outer+0x3)");
    EXPECT_EQ(lines[3], "#1 0x008D (outer) returns to 0x0079 (main_loop+0x3)");
    EXPECT_EQ(lines[4], "0000  di");
    EXPECT_EQ(lines[17], "0076  call   $008d");
    EXPECT_EQ(lines[18], "008D  call   $0092");
}

TEST_F(RunnerDebugTest, WatchpointsAndConditionsStopAfterTheAccess) {
    struct Row {
        std::vector<std::string> args;
        const char* first;
    };
    const Row rows[] = {
        {{"--watch", "w:counter if value == 3"},
         "stopped: watchpoint write 0xC004 = 0x03 by 0x007C (main_loop+0x6)"},
        {{"--watch", "out:0x30-0x30 if value == 2"},
         "stopped: watchpoint out 0x0230 = 0x02 by 0x007E (main_loop+0x8)"},
        {{"--watch", "r:copy-copy+3"}, nullptr},  // nothing reads the copy
        {{"--break", "inner if byte(value) == 4"}, "stopped: breakpoint at 0x0092 (inner)"},
        {{"--break", "0x0096 if A == 6"}, "stopped: breakpoint at 0x0096 (inner+0x4)"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"--frames", "3"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult run = Run(Args(args));
        ASSERT_TRUE(run.finished);
        if (row.first == nullptr) {
            EXPECT_EQ(run.status, kExitOk) << run.err;
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.status, kExitStopped) << row.args[1];
        EXPECT_EQ(Lines(run.err).at(0), row.first);
    }
}

TEST_F(RunnerDebugTest, LogPointsPrintAndTheTraceRecordsEveryInstruction) {
    const fs::path trace = dir_.string() + ".trace";
    const RunResult run = Run(Args(
        {"--frames", "1", "--log-point", "outer value={byte(value):d} hl={HL}", "--trace", trace.string()}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "value=0 hl=0x00");
    EXPECT_EQ(out[1], "value=1 hl=0x9E");
    const std::vector<std::string> lines = Lines(ReadText(trace));
    fs::remove(trace);
    ASSERT_GT(lines.size(), 1000u);
    EXPECT_EQ(lines[0], "0000  di");
    EXPECT_EQ(lines[2], "0004  jp     $0061");
    for (const std::string& line : lines)
        ASSERT_TRUE(std::regex_match(line, std::regex("[0-9A-F]{4}  [a-z].*"))) << line;
}

TEST_F(RunnerDebugTest, SymbolsFromTheCommandLineAndBadArguments) {
    WriteConfig("bootrom boot.bin\n");
    const fs::path symbols = dir_.string() + ".sym";
    fs::copy_file(dir_ / "debugging.sym", symbols);
    RunResult run = Run(Args({"--frames", "3", "--symbols", symbols.string(), "--break", "outer"}));
    fs::remove(symbols);
    EXPECT_EQ(run.status, kExitStopped) << run.err;
    EXPECT_EQ(Lines(run.err).at(0), "stopped: breakpoint at 0x008D (outer)");

    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"--break", "outer"}, "kuvoemu: --break 'outer': address: column 1: unknown name 'outer'"},
        {{"--break", "0x8000 if"}, "kuvoemu: --break '0x8000 if': address: column 8: unexpected 'if'"},
        {{"--break", "0x8000 if "}, "kuvoemu: --break '0x8000 if ': address: column 8: unexpected 'if'"},
        {{"--watch", "q:0x8000"}, "kuvoemu: --watch 'q:0x8000': unknown kind 'q'"},
        {{"--log-point", "0x8000"}, "kuvoemu: --log-point '0x8000': expected 'ADDRESS MESSAGE'"},
        {{"--log-point", "0x8000 {A"},
         "kuvoemu: --log-point '0x8000 {A': log message: column 1: '{' without '}'"},
        {{"--break"}, "--break needs an address"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"--frames", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        run = Run(Args(args));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, kExitUsage) << row.message;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }

    // A symbol file that is not there is reported, and the run goes on.
    run = Run(Args({"--frames", "1", "--symbols", (dir_ / "missing.sym").string()}));
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_NE(run.err.find("missing.sym"), std::string::npos) << run.err;
}
