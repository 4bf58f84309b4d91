// kuvoemu's --save-state and --load-state, end to end: a run split in two by
// saving the machine and loading it in a new process gives, byte for byte,
// the screenshot, the sound recording, the diagnostic lines and the console
// output of the same run made straight through; and a state that cannot be
// loaded ends the run before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/file_fixture.h"
#include "headless/runner.h"
#include "state/state_file.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One kuvoemu process, its standard output and error going to files.
class Process {
public:
    Process(std::vector<std::string> args, fs::path out, fs::path err)
        : out_(std::move(out)), err_(std::move(err)) {
        args.insert(args.begin(), KUVOEMU_PATH);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string o = out_.string(), e = err_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fo < 0 || fe < 0) ::_exit(127);
            ::dup2(fo, 1);
            ::dup2(fe, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // The exit status (-1: killed by a signal or after the time allowed).
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadText(out_); }
    std::string Err() const { return ReadText(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

// What a run leaves: its status, standard output and error, recording and
// screenshot (empty when not written).
struct Result {
    int status = -1;
    std::string out, err, wav, png;
};

// The samples of a recording, after its 44-byte header.
std::string WavData(const std::string& wav) {
    return wav.size() < 44 ? std::string("(no WAV)") : wav.substr(44);
}

// Equal strings, or where they first differ (the texts run to megabytes).
::testing::AssertionResult SameBytes(const std::string& what, const std::string& expected,
                                     const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    auto around = [at](const std::string& s) {
        const std::size_t from = at > 60 ? at - 60 : 0;
        return s.substr(from, 120);
    };
    return ::testing::AssertionFailure()
           << what << " differs at byte " << at << " (sizes " << expected.size() << " and " << actual.size()
           << ")\nexpected: ..." << around(expected) << "...\nactual:   ..." << around(actual) << "...";
}

class StateRunnerTest : public ScratchFolder {
protected:
    // The program of tests/roms/every_device.asm, an SD card image and an
    // EEPROM image (the program file itself).
    void UseEveryDevice() {
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / "every_device.bin", dir_ / "every_device.bin",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / "every_device.sym", dir_ / "every_device.sym",
                      fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / "config.txt") << "bootrom every_device.bin\neeprom 0 every_device.bin\n"
                                              "sdcard 0 card.img\n";
        std::vector<uint8_t> card(256 * 1024);
        for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        Write("card.img", card);
    }
    // A copy of the demo's folder.
    void UseDemo() {
        for (const auto& entry : fs::directory_iterator(KUVO_DEMO_DIR))
            if (entry.is_regular_file() && entry.path().filename() != "kuvoemu.log")
                fs::copy_file(entry.path(), dir_ / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Starts kuvoemu in the folder; outputs named after `name`.
    Process Start(const std::string& name, std::vector<std::string> args) const {
        args.insert(args.begin(), {"--headless", "--dir", dir_.string()});
        return Process(args, dir_.string() + "." + name + ".out", dir_.string() + "." + name + ".err");
    }
    static Result Finish(Process& process, const fs::path& wav, const fs::path& png) {
        Result result;
        result.status = process.Wait();
        result.out = process.Out();
        result.err = process.Err();
        if (!wav.empty() && fs::exists(wav)) result.wav = ReadText(wav);
        if (!png.empty() && fs::exists(png)) result.png = ReadText(png);
        return result;
    }
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(dir_.parent_path())) {
            const std::string name = entry.path().filename().string();
            const std::string prefix = dir_.filename().string() + ".";
            if (name.rfind(prefix, 0) == 0) fs::remove(entry.path());
        }
        ScratchFolder::TearDown();
    }

    // A split: the first run to frame `at` (or until the watchpoint `watch`
    // stops it) saving the state, the second from the state to `frames`.
    struct Split {
        std::string what;
        uint64_t at;        // the first run's --frames
        std::string watch;  // or, besides it, a watchpoint that ends it sooner
    };

    // Runs `common` straight to `frames` and split at each point, all
    // splits at once, and compares their outputs with the straight run's.
    void ExpectSplitsMatch(const std::vector<std::string>& common, uint64_t frames,
                           const std::vector<Split>& splits, int status) {
        auto with = [&common](std::vector<std::string> more) {
            more.insert(more.begin(), common.begin(), common.end());
            return more;
        };
        Process straightRun =
            Start("straight", with({"--frames", std::to_string(frames), "--wav", Path("straight.wav"),
                                    "--screenshot", Path("straight.png")}));
        std::vector<Process> firsts;
        for (std::size_t i = 0; i < splits.size(); ++i) {
            const std::string n = std::to_string(i);
            std::vector<std::string> args =
                with({"--frames", std::to_string(splits[i].at), "--wav", Path("first" + n + ".wav"),
                      "--save-state", Path(n + ".state")});
            if (!splits[i].watch.empty())
                args.insert(args.end(), {"--symbols", Path("every_device.sym"), "--watch", splits[i].watch});
            firsts.push_back(Start("first" + n, args));
        }
        const Result straight = Finish(straightRun, Path("straight.wav"), Path("straight.png"));
        ASSERT_EQ(straight.status, status) << straight.err;
        ASSERT_FALSE(straight.png.empty());
        ASSERT_GT(straight.wav.size(), 44u);
        std::vector<Result> first;
        for (std::size_t i = 0; i < splits.size(); ++i)
            first.push_back(Finish(firsts[i], Path("first" + std::to_string(i) + ".wav"), {}));
        std::vector<Process> seconds;
        for (std::size_t i = 0; i < splits.size(); ++i) {
            const std::string n = std::to_string(i);
            seconds.push_back(
                Start("second" + n,
                      with({"--load-state", Path(n + ".state"), "--frames", std::to_string(frames), "--wav",
                            Path("second" + n + ".wav"), "--screenshot", Path("second" + n + ".png")})));
        }
        for (std::size_t i = 0; i < splits.size(); ++i) {
            SCOPED_TRACE(splits[i].what);
            const std::string n = std::to_string(i);
            const Result second =
                Finish(seconds[i], Path("second" + n + ".wav"), Path("second" + n + ".png"));
            if (splits[i].watch.empty()) {
                EXPECT_EQ(first[i].status, status) << first[i].err;
            } else {
                EXPECT_EQ(first[i].status, kExitStopped) << first[i].err;
                EXPECT_NE(first[i].err.find("stopped: watchpoint"), std::string::npos) << first[i].err;
            }
            EXPECT_EQ(second.status, status) << second.err;
            EXPECT_TRUE(SameBytes("standard output", straight.out, first[i].out + second.out));
            EXPECT_TRUE(
                SameBytes("recording", WavData(straight.wav), WavData(first[i].wav) + WavData(second.wav)));
            EXPECT_TRUE(SameBytes("screenshot", straight.png, second.png));
        }
    }
};

// ---- Determinism ------------------------------------------------------------------

TEST_F(StateRunnerTest, EveryDeviceSplitAnywhereRunsAsStraightThrough) {
    UseEveryDevice();
    // Typing from frame 40: "H" is Shift and H down at 40, both up at 41;
    // the NMI at frame 90.
    const std::vector<std::string> common = {"--debug-ports", "--diag", "all",         "--type", "Hi 1\n",
                                             "--type-at",     "40",     "--nmi-frame", "90"};
    const std::vector<Split> splits = {
        {"before the program has started", 0, ""},
        {"while it sets up", 1, ""},
        {"a key pressed, Shift held", 41, ""},
        {"between two keys", 44, ""},
        {"the frame of the NMI", 90, ""},
        {"just after it", 91, ""},
        {"a summary line's frame", 128, ""},
        {"the frame of a databurst", 136, ""},
        {"late", 151, ""},
        {"the run's last frame", 160, ""},
        {"a timer request waiting while interrupts are held off", 160,
         "in:0x01 if (value & 4) && pc < isr && word(frames) >= 50"},
        {"a PS/2 byte half sent", 160, "in:0x01 if (value & 0x30) != 0x30"},
        {"the sound's loop flags raised", 160, "in:0x08 if (value & 0xF0) && word(frames) >= 120"},
    };
    ExpectSplitsMatch(common, 160, splits, kExitTimedOut);
}

TEST_F(StateRunnerTest, DemoWithKeysTypedAcrossTheSplitRunsAsStraightThrough) {
    UseDemo();
    const std::vector<std::string> common = {"--diag",           "all",       "--type",
                                             "Hello, KUVO!\nab", "--type-at", "150"};
    ExpectSplitsMatch(common, 200,
                      {{"Shift held for the comma's neighbour", 151, ""},
                       {"in the middle of the text", 167, ""},
                       {"after the newline", 177, ""}},
                      kExitOk);
}

// ---- Frame numbers and the state's own contents ---------------------------------------

TEST_F(StateRunnerTest, FrameLimitAtOrBeforeTheStateRunsNothingMore) {
    UseEveryDevice();
    const std::vector<std::string> common = {"--debug-ports", "--type", "ab", "--type-at", "20"};
    auto args = [&common](std::vector<std::string> more) {
        more.insert(more.begin(), common.begin(), common.end());
        return more;
    };
    Process saving = Start(
        "save", args({"--frames", "48", "--save-state", Path("48.state"), "--screenshot", Path("48.png")}));
    const Result saved = Finish(saving, {}, Path("48.png"));
    ASSERT_EQ(saved.status, kExitTimedOut) << saved.err;
    for (const char* frames : {"48", "30", "0"}) {
        SCOPED_TRACE(frames);
        Process again = Start("again", args({"--load-state", Path("48.state"), "--frames", frames,
                                             "--screenshot", Path("again.png"), "--wav", Path("again.wav"),
                                             "--save-state", Path("again.state")}));
        const Result result = Finish(again, Path("again.wav"), Path("again.png"));
        EXPECT_EQ(result.status, kExitTimedOut) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(WavData(result.wav), "");
        EXPECT_TRUE(SameBytes("screenshot", saved.png, result.png));
        // The state saved again is the same moment: it goes on as the first does.
        EXPECT_EQ(ReadStateInfo(Path("again.state")).tstates, ReadStateInfo(Path("48.state")).tstates);
    }
    // A count of frames needs no frame limit: --stats counts this run's.
    Process on = Start("on", {"--load-state", Path("48.state"), "--frames", "50", "--stats"});
    const Result result = Finish(on, {}, {});
    EXPECT_EQ(result.status, kExitOk);
    EXPECT_NE(result.err.find("frames: 1  T-states: "), std::string::npos) << result.err;
}

// The PNG's width and height, from its header.
std::pair<uint32_t, uint32_t> PngSize(const std::vector<uint8_t>& png) {
    if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G') return {0, 0};
    auto u32 = [&png](std::size_t at) {
        return static_cast<uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    };
    return {u32(16), u32(20)};
}

TEST_F(StateRunnerTest, StateHoldsTheMomentTheProgramAndAThumbnail) {
    UseEveryDevice();
    Process saving = Start("save", {"--frames", "30", "--save-state", Path("30.state")});
    ASSERT_EQ(Finish(saving, {}, {}).status, kExitOk);
    const StateInfo info = ReadStateInfo(Path("30.state"));
    EXPECT_GE(info.tstates, 30 * kTStatesPerFrame);
    EXPECT_LT(info.tstates, 30 * kTStatesPerFrame + 64);  // the instruction that crosses the limit
    EXPECT_EQ(info.program, "kuvoemu " KUVO_VERSION);
    EXPECT_EQ(PngSize(info.thumbnailPng), std::make_pair(uint32_t{160}, uint32_t{96}));
}

TEST(RunnerThumbnail, EachPixelAveragesThePictureItCovers) {
    // Columns in stripes of five: blue, blue, green, red, red. A thumbnail
    // pixel covers 2.5 picture pixels: in an even column the two blue ones
    // and half the green, in an odd one the other half and the two red ones.
    std::vector<uint32_t> picture(400 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x)
            picture[y * 400 + x] = x % 5 < 2 ? 0xFF0000FF : x % 5 == 2 ? 0xFF00FF00 : 0xFFFF0000;
    const std::vector<uint32_t> thumbnail = ThumbnailPixels(picture.data());
    ASSERT_EQ(thumbnail.size(), 160u * 96u);
    for (int y : {0, 47, 95}) {
        EXPECT_EQ(thumbnail[y * 160 + 0], 0xFF0033CCu);  // blue 4/5, green 1/5
        EXPECT_EQ(thumbnail[y * 160 + 1], 0xFFCC3300u);  // green 1/5, red 4/5
        EXPECT_EQ(thumbnail[y * 160 + 158], 0xFF0033CCu);
    }
    // A plain picture stays plain, to the last pixel.
    std::vector<uint32_t> plain(400 * 240, 0xFF123456);
    for (uint32_t pixel : ThumbnailPixels(plain.data())) ASSERT_EQ(pixel, 0xFF123456u);
}

// ---- States that cannot be loaded -----------------------------------------------------

TEST_F(StateRunnerTest, BadStatesEndTheRunWithTheirMessageBeforeAnythingIsWritten) {
    UseEveryDevice();
    Process saving = Start("save", {"--frames", "40", "--save-state", Path("good.state")});
    ASSERT_EQ(Finish(saving, {}, {}).status, kExitOk);
    std::vector<uint8_t> good = Read(Path("good.state"));
    ASSERT_GT(good.size(), 100u);

    std::vector<uint8_t> newer = good;
    newer[12] = 2;  // the format version
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x40;
    std::vector<uint8_t> garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
    const std::vector<uint8_t> card = Read(Path("card.img"));
    const std::vector<uint8_t> program = Read(Path("every_device.bin"));

    struct Row {
        const char* what;
        std::vector<uint8_t> state;
        std::string message;
        bool otherRom;   // the folder's boot ROM differs
        bool otherCard;  // its card image has changed since
    };
    const std::vector<Row> rows = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "", false, false},
        {"a damaged byte", flipped, "", false, false},
        {"garbage", garbage, "", false, false},
        {"empty", {}, "", false, false},
        {"a newer format", newer, "", false, false},
        {"another boot ROM", good, "This state was saved with another boot ROM.", true, false},
        {"another card", good, "The SD card image has changed since this state was saved.", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Write("bad.state", row.state);
        std::vector<uint8_t> rom = program;
        if (row.otherRom) rom[3] ^= 0xFF;  // in the boot code's first instruction's operand
        Write("every_device.bin", rom);
        std::vector<uint8_t> image = card;
        if (row.otherCard) image[1000] ^= 1;
        Write("card.img", image);
        for (const char* output : {"out.wav", "out.png", "out.state", "trace.txt"}) fs::remove(Path(output));

        Process run = Start("bad", {"--load-state", Path("bad.state"), "--frames", "60", "--wav",
                                    Path("out.wav"), "--screenshot", Path("out.png"), "--save-state",
                                    Path("out.state"), "--trace", Path("trace.txt")});
        const Result result = Finish(run, {}, {});
        EXPECT_EQ(result.status, kExitFatal);
        EXPECT_EQ(result.err.rfind("kuvoemu: cannot load the state " + Path("bad.state") + ": ", 0), 0u)
            << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        for (const char* output : {"out.wav", "out.png", "out.state", "trace.txt"})
            EXPECT_FALSE(fs::exists(Path(output))) << output;
        EXPECT_TRUE(Read(Path("card.img")) == image);
    }
    // The folder as it was: the same state loads.
    Write("every_device.bin", program);
    Write("card.img", card);
    Process run = Start("good", {"--load-state", Path("good.state"), "--frames", "41"});
    const Result result = Finish(run, {}, {});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST_F(StateRunnerTest, StateThatCannotBeWrittenIsFatalAfterTheOtherOutputs) {
    UseEveryDevice();
    fs::create_directory(Path("old.state"));  // a folder where the file goes
    Process run =
        Start("save", {"--frames", "5", "--screenshot", Path("5.png"), "--save-state", Path("old.state")});
    const Result result = Finish(run, {}, Path("5.png"));
    EXPECT_EQ(result.status, kExitFatal);
    EXPECT_EQ(result.err.rfind("kuvoemu: cannot save the state " + Path("old.state") + ": ", 0), 0u)
        << result.err;
    EXPECT_FALSE(result.png.empty());
    EXPECT_TRUE(fs::is_directory(Path("old.state")));
}

TEST_F(StateRunnerTest, DebugAdapterRunsTakeNoStateFiles) {
    for (const char* option : {"--load-state", "--save-state"}) {
        Process run = Start("dap", {"--dap", option, Path("x.state")});
        const Result result = Finish(run, {}, {});
        EXPECT_EQ(result.status, kExitUsage);
        EXPECT_EQ(result.err,
                  "kuvoemu: --load-state and --save-state are for runs without --dap or --dap-port\n");
        EXPECT_FALSE(fs::exists(Path("x.state")));
    }
}

TEST(RunnerArguments, StateFilesAreNamed) {
    RunnerOptions options;
    std::string error;
    const char* argv[] = {"kuvoemu", "--load-state", "a.state", "--save-state", "b.state"};
    ASSERT_TRUE(ParseRunnerArguments(5, argv, &options, &error)) << error;
    EXPECT_EQ(options.loadState, "a.state");
    EXPECT_EQ(options.saveState, "b.state");
    const char* missing[] = {"kuvoemu", "--save-state"};
    EXPECT_FALSE(ParseRunnerArguments(2, missing, &options, &error));
    EXPECT_EQ(error, "--save-state needs a file name");
}

}  // namespace
