/*
 * Parses the command line into RunnerOptions and runs the board on the calling thread in budgeted
 * slices. The run ends at a frame limit, the exit port, a breakpoint or watchpoint, or a signal.
 * Typed keys, mouse moves and the NMI are timed in T-states since the cold reset and handed to the
 * board only between slices; each slice is cut short where the next one is due. A loaded state
 * carries how far the saving run's events had got, so a resumed run skips those. Afterwards it
 * reports, saves, writes its files and folds the results into one exit status.
 */
#include "headless/runner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "devices/sound_mixer.h"
#include "headless/headless_host.h"
#include "headless/png_writer.h"
#include "headless/typing.h"
#include "headless/wav_writer.h"
#include "host/diagnostics.h"
#include "machine/board.h"
#include "machine/z80_thread.h"
#include "state/machine_state.h"
#include "state/state_file.h"
#include "video/video.h"

namespace {

// Set only by the signal handler and read between slices, so a signal ends the run at the next
// slice boundary rather than mid-slice.
std::atomic<bool> interrupted{false};

// Installed for SIGINT and SIGTERM only while RunHeadless runs its loop. Storing to the atomic
// flag is all it does.
extern "C" void OnInterrupt(int) { interrupted.store(true); }

// At most 15 digits keeps the value below 10^15, so strtoull cannot overflow a uint64_t. Signs,
// blanks and empty text are refused.
bool ParseCount(const std::string& text, uint64_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15)
        return false;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// A signed decimal within -limit..limit.
bool ParseSigned(const std::string& text, long limit, int* value) {
    // One leading sign is skipped by the digit check. At most nine digits keep the value under
    // 10^9, which fits even a 32-bit long, before the range test. Examples: "+" alone has size
    // equal to digits and is refused; "-40000" with limit 32767 fails the range test.
    const std::size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 9 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < -limit || n > limit) return false;
    *value = static_cast<int>(n);
    return true;
}

// FRAME:DX,DY,BUTTONS of --mouse.
bool ParseMouseEvent(const std::string& text, MouseEvent* event) {
    // Example "120:-5,3,1": the colon is at 3 and the commas at 6 and 8, giving frame 120, dx -5,
    // dy 3 and buttons 1. "120:-5,3,1,2" leaves "1,2" as the buttons field, which is not a single
    // digit, so it is refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::size_t comma1 = text.find(',', colon + 1);
    if (comma1 == std::string::npos) return false;
    const std::size_t comma2 = text.find(',', comma1 + 1);
    if (comma2 == std::string::npos) return false;
    const std::string buttons = text.substr(comma2 + 1);
    if (buttons.size() != 1 || buttons[0] < '0' || buttons[0] > '7') return false;
    event->buttons = static_cast<unsigned>(buttons[0] - '0');
    return ParseCount(text.substr(0, colon), &event->frame) &&
           ParseSigned(text.substr(colon + 1, comma1 - colon - 1), 32767, &event->dx) &&
           ParseSigned(text.substr(comma1 + 1, comma2 - comma1 - 1), 32767, &event->dy);
}

bool IsAll(const std::string& item) {
    // Case-insensitive "all", the one --diag item that is not a category. RunHeadless treats any
    // stored item that ParseDiagCategory rejects as this.
    return item.size() == 3 && std::tolower(static_cast<unsigned char>(item[0])) == 'a' &&
           std::tolower(static_cast<unsigned char>(item[1])) == 'l' &&
           std::tolower(static_cast<unsigned char>(item[2])) == 'l';
}

// " (name+4)", or nothing when no symbol is near.
std::string Near(const DebugCore& core, uint16_t address) {
    // Describe's text in parentheses with a leading space, ready to follow a hexadecimal address
    // in the stop report.
    const std::string name = core.Describe(address);
    return name.empty() ? std::string() : " (" + name + ")";
}

const char* AccessName(AccessKind kind) {
    switch (kind) {
        case AccessKind::Read: return "read";
        case AccessKind::Write: return "write";
        case AccessKind::In: return "in";
        case AccessKind::Out: return "out";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// Symbols, breakpoints, watchpoints, log points and the trace from the
// command line; false (with the reason on standard error) on a bad one.
bool SetUpDebugging(TKUVOBoard& board, const RunnerOptions& options, std::ofstream* traceFile) {
    DebugCore& core = board.Debugger();
    // Symbol files are added before any breakpoint, so they are already loaded when the address
    // texts below are handed to AddBreakpoint.
    for (const std::string& file : options.symbols) board.AddSymbolFile(std::filesystem::absolute(file));
    auto fail = [](const char* option, const std::string& text, const std::string& why) {
        std::cerr << "kuvoemu: " << option << " '" << text << "': " << why << "\n";
        return false;
    };
    for (const std::string& text : options.breaks) {
        Breakpoint breakpoint;
        if (!DebugCore::SplitBreakpoint(text, &breakpoint.addressText, &breakpoint.condition))
            return fail("--break", text, "expected ADDRESS or 'ADDRESS if CONDITION'");
        std::string error;
        // AddBreakpoint returns 0 for a rejected breakpoint, with the reason in error. The first
        // bad option ends setup.
        if (core.AddBreakpoint(breakpoint, &error) == 0) return fail("--break", text, error);
    }
    for (const std::string& text : options.watches) {
        std::string error;
        if (core.AddWatchText(text, &error) == 0) return fail("--watch", text, error);
    }
    for (const std::string& text : options.logPoints) {
        // The first word is the address and the rest, from its next non-blank, is the message. For
        // example, "main+4  x={a}" gives "main+4" and "x={a}". Text with no blank after the
        // address leaves the message empty and is refused.
        const std::size_t start = text.find_first_not_of(" \t");
        const std::size_t gap = text.find_first_of(" \t", start);
        Breakpoint logPoint;
        if (start != std::string::npos) logPoint.addressText = text.substr(start, gap - start);
        if (gap != std::string::npos) logPoint.logMessage = text.substr(text.find_first_not_of(" \t", gap));
        if (logPoint.addressText.empty() || logPoint.logMessage.empty())
            return fail("--log-point", text, "expected 'ADDRESS MESSAGE'");
        std::string error;
        if (core.AddBreakpoint(logPoint, &error) == 0) return fail("--log-point", text, error);
    }
    if (!options.logPoints.empty()) {
        // Log point lines are printed on standard output only when some --log-point was given;
        // otherwise the board's handler is left as it was.
        board.SetDebugLogHandler([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    }
    if (!options.trace.empty()) {
        // Truncated, so no old lines follow the new ones. The sink keeps the stream's address and
        // core by reference, so the caller's ofstream must live until the run is over, as
        // RunHeadless's does.
        traceFile->open(options.trace, std::ios::binary | std::ios::trunc);
        if (!traceFile->is_open()) return fail("--trace", options.trace, "cannot be written");
        core.SetTraceSink(
            [traceFile, &core](const TraceEntry& entry) { *traceFile << core.TraceLine(entry) << '\n'; });
    }
    return true;
}

// What stopped the run, the registers, the call stack (innermost first) and
// the last instructions, on standard error.
void PrintStop(TKUVOBoard& board) {
    const DebugCore& core = board.Debugger();
    const StopInfo& stop = core.LastStop();
    // Every stop reason other than a watchpoint is reported as a breakpoint at stop.pc.
    if (stop.reason == StopInfo::Reason::Watchpoint) {
        const WatchHit& hit = stop.access;
        std::fprintf(stderr, "stopped: watchpoint %s 0x%04X = 0x%02X by 0x%04X%s\n", AccessName(hit.kind),
                     hit.address, hit.value, hit.pc, Near(core, hit.pc).c_str());
    } else {
        std::fprintf(stderr, "stopped: breakpoint at 0x%04X%s\n", stop.pc, Near(core, stop.pc).c_str());
    }
    const Z80Registers& r = board.Registers();
    // Each register is masked to its low 16 bits and printed as four hexadecimal digits.
    std::fprintf(stderr, "AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X PC=%04X\n", r.AF & 0xFFFF,
                 r.BC & 0xFFFF, r.DE & 0xFFFF, r.HL & 0xFFFF, r.IX & 0xFFFF, r.IY & 0xFFFF, r.SP & 0xFFFF,
                 r.PC & 0xFFFF);
    const std::vector<CallFrame>& frames = core.CallStack();
    // Counts down from the vector's back, which prints as #0; that back element is the innermost
    // call.
    for (std::size_t i = frames.size(); i-- > 0;) {
        const CallFrame& f = frames[i];
        std::fprintf(stderr, "#%zu 0x%04X%s %s to 0x%04X%s\n", frames.size() - 1 - i, f.callee,
                     Near(core, f.callee).c_str(), f.interrupt ? "interrupted, returns" : "returns",
                     f.returnAddress, Near(core, f.returnAddress).c_str());
    }
    // The 16 most recent trace entries, one disassembled line each.
    for (const TraceEntry& entry : core.Trace(16))
        std::fprintf(stderr, "%s\n", core.TraceLine(entry).c_str());
}

// The input pixels that one thumbnail pixel covers along an axis (2.5 of
// them: two whole and one half), with their weights in fifths.
struct Taps {
    // Indexes of input pixels along one axis; their weights, in fifths, always add up to 5.
    int at[3];
    int weight[3];
};

Taps TapsOf(int out) {
    // Output pixels pair up over five input pixels. For out 0, first is 0: taps 0,1,2 with weights
    // 2,2,1. For out 1: taps 2,3,4 with weights 1,2,2, so input pixel 2 is split half and half.
    // For out 7, first is 15: taps 17,18,19.
    const int first = out / 2 * 5;
    if (out % 2 == 0) return {{first, first + 1, first + 2}, {2, 2, 1}};
    return {{first + 2, first + 3, first + 4}, {1, 2, 2}};
}

// Reads the state file into the board; false (with the reason on standard
// error) when it cannot be loaded. *eventsFrom: where the saving run's events
// stood.
bool LoadRunnerState(TKUVOBoard& board, const std::string& file, uint64_t* eventsFrom) {
    // Only StateError is caught and turned into a false return; any other exception passes to the
    // caller.
    try {
        const std::vector<uint8_t> bytes = ReadStateFileBytes(file);
        // With acceptChangedCard false, a state whose SD card image has changed since it was saved
        // is refused.
        const DecodedState state = LoadMachineStateFile(board, bytes, /*acceptChangedCard=*/false);
        *eventsFrom = board.TStatesSinceReset();
        if (std::optional<StateReader> runner = StateChunks::Parse(state.chunks).Find(kRunnerStateTag)) {
            // A chunk from a newer runner version is refused rather than misread. An equal or
            // older version is read as one U64, the saving run's eventsFrom.
            if (runner->Version() > kRunnerStateVersion)
                throw StateError("This state was saved by a newer version of kuvoemu.");
            *eventsFrom = runner->U64();
            runner->ExpectEnd();
        }
        return true;
    } catch (const StateError& e) {
        std::cerr << "kuvoemu: cannot load the state " << file << ": " << e.what() << "\n";
        return false;
    }
}

// Saves the board, its thumbnail and the runner's own chunk to the file;
// false (with the reason on standard error) when it cannot be written.
bool SaveRunnerState(TKUVOBoard& board, const std::string& file, uint64_t eventsFrom) {
    // Present fills a full-size picture from the last frame drawn; it is then shrunk and
    // PNG-encoded as the thumbnail. The runner chunk holds only eventsFrom.
    std::vector<uint32_t> picture(TKUVOVideo::kImageWidth * TKUVOVideo::kImageHeight);
    board.GetVideo().Present(picture.data());
    const std::vector<uint32_t> thumbnail = ThumbnailPixels(picture.data());
    StateWriter runner;
    runner.BeginChunk(kRunnerStateTag, kRunnerStateVersion);
    runner.U64(eventsFrom);
    runner.EndChunk();
    try {
        const std::vector<uint8_t> bytes =
            SaveMachineStateFile(board, EncodePng(thumbnail.data(), kThumbnailWidth, kThumbnailHeight),
                                 "kuvoemu " KUVO_VERSION, runner.Data());
        WriteStateFile(file, bytes);
        return true;
    } catch (const StateError& e) {
        std::cerr << "kuvoemu: cannot save the state " << file << ": " << e.what() << "\n";
        return false;
    }
}

}  // namespace

std::vector<uint32_t> ThumbnailPixels(const uint32_t* picture) {
    // The assertion fixes a 5:2 ratio on both axes, which also makes both thumbnail sides even.
    // The last output column is therefore odd, and its taps end exactly on the picture's last
    // column.
    static_assert(TKUVOVideo::kImageWidth * 2 == kThumbnailWidth * 5 &&
                  TKUVOVideo::kImageHeight * 2 == kThumbnailHeight * 5);
    std::vector<uint32_t> thumbnail(static_cast<std::size_t>(kThumbnailWidth) * kThumbnailHeight);
    for (int y = 0; y < kThumbnailHeight; ++y) {
        const Taps rows = TapsOf(y);
        for (int x = 0; x < kThumbnailWidth; ++x) {
            const Taps columns = TapsOf(x);
            // Each thumbnail pixel is a 3x3 weighted sum; each weight is the product of a row
            // weight and a column weight, and together they total 25.
            uint32_t sum[3] = {};
            for (int j = 0; j < 3; ++j) {
                const uint32_t* line =
                    picture + static_cast<std::size_t>(rows.at[j]) * TKUVOVideo::kImageWidth;
                for (int i = 0; i < 3; ++i) {
                    const uint32_t pixel = line[columns.at[i]];
                    const uint32_t w = static_cast<uint32_t>(rows.weight[j] * columns.weight[i]);
                    // c = 0, 1, 2 takes red, green and blue from bits 16, 8 and 0 of the
                    // 0xAARRGGBB pixel.
                    for (int c = 0; c < 3; ++c) sum[c] += w * ((pixel >> (16 - 8 * c)) & 0xFF);
                }
            }
            uint32_t colour = 0xFF000000;
            // Adding 12 before dividing by 25 rounds to nearest: an all-white block sums to 25 x
            // 255 = 6375 and gives 255. Alpha is always set opaque.
            for (int c = 0; c < 3; ++c) colour |= ((sum[c] + 12) / 25) << (16 - 8 * c);
            thumbnail[static_cast<std::size_t>(y) * kThumbnailWidth + x] = colour;
        }
    }
    return thumbnail;
}

void PrintRunnerHelp(std::ostream& out) {
    out << "Usage: kuvoemu [options]\n"
           "KUVO Z80 Board Emulator\n"
           "\n"
           "  --dir DIR       work in DIR: it holds config.txt, the images and kuvoemu.log\n"
           "  --headless      no window and no sound device; run the processor unpaced\n"
           "  --frames N      stop after N video frames (N x 319488 T-states); frame numbers\n"
           "                  count from the cold reset, so after --load-state a run ends\n"
           "                  at frame N of the saved run (at once if the state is there)\n"
           "  --nmi-frame N   request one NMI after N video frames, as the NMI menu does\n"
           "  --diag LIST     enable diagnostic categories (comma-separated \"Type\" texts or\n"
           "                  numbers, or all) and print their messages as \"Type<TAB>text\"\n"
           "  --stats         at the end print frames, T-states, host seconds and emulated MHz\n"
           "                  on standard error\n"
           "  --debug-ports   port 0x3E prints its byte as a character on standard output;\n"
           "                  port 0x3F ends the run with its byte as the exit status\n"
           "                  (exit status 124 if the --frames limit comes first)\n"
           "  --realtime      pace the processor as the windowed program does\n"
           "  --commit-sd     answer Yes when asked to write SD card changes back (at the end\n"
           "                  of the run, with writeenable in config.txt); otherwise No\n"
           "  --type TEXT     type TEXT on the keyboard, one key press and release every two\n"
           "                  frames (press at the start of one frame, release at the start\n"
           "                  of the next); capitals and shifted symbols with Shift (UK\n"
           "                  layout), a newline is Enter\n"
           "  --type-at N     the frame of the first key press of --type (default 60)\n"
           "  --mouse FRAME:DX,DY,BUTTONS\n"
           "                  at the start of frame FRAME move the mouse DX to the right and\n"
           "                  DY down (-32767 to 32767 host pixels) with BUTTONS held (0-7:\n"
           "                  1 left, 2 right, 4 middle); needs mouse in config.txt;\n"
           "                  repeatable\n"
           "  --screenshot FILE.png\n"
           "                  at the end of the run write the picture (400 x 240) as a PNG\n"
           "  --wav FILE.wav  record the sound as 48 kHz 16-bit stereo; it plays by emulated\n"
           "                  time at the paced rate, so the same run records the same sound\n"
           "  --load-state FILE\n"
           "                  start from the machine saved in FILE (after the cold reset,\n"
           "                  before the first instruction); the frame numbers go on from\n"
           "                  the state's, and --type, --type-at, --mouse and --nmi-frame as\n"
           "                  the saving run had them go on where it stopped; --wav records\n"
           "                  from the state's moment on; a state whose SD card image has\n"
           "                  changed since is refused\n"
           "  --save-state FILE\n"
           "                  at the end of the run save the whole machine to FILE\n"
           "  --symbols FILE  load a symbol file (pasmo's symbol table, SDCC's .noi, .map or\n"
           "                  .cdb) besides those config.txt names; repeatable\n"
           "  --break WHERE   stop at a breakpoint: WHERE is ADDRESS or 'ADDRESS if CONDITION',\n"
           "                  ADDRESS an expression such as main, main+4 or 0x8123; repeatable\n"
           "  --watch WHAT    stop at a watchpoint: WHAT is KIND:ADDRESS or KIND:ADDRESS-LAST,\n"
           "                  optionally followed by ' if CONDITION' (which may use value and\n"
           "                  address); KIND r, w or rw for memory, in, out or io for ports;\n"
           "                  repeatable\n"
           "  --log-point 'ADDRESS MESSAGE'\n"
           "                  each time ADDRESS is reached print MESSAGE on standard output,\n"
           "                  its {expression} parts filled in (hexadecimal; {expr:d} decimal);\n"
           "                  repeatable\n"
           "  --trace FILE    write every executed instruction to FILE, one a line: its PC\n"
           "                  (four hexadecimal digits) and its disassembly\n"
           "  --dap           be a debug adapter: the Debug Adapter Protocol on standard input\n"
           "                  and output (editors start it so); the client's launch request\n"
           "                  names the folder to run\n"
           "  --dap-port N    be a debug adapter on 127.0.0.1 port N, one client at a time;\n"
           "                  with --dir the board runs from the start and clients attach\n"
           "  --help          show this text\n"
           "  --version       show the program's name and version\n"
           "\n"
           "Exit status: 0 when the run ended, 1 on a usage error, 2 on a fatal configuration\n"
           "or file error, 3 when a breakpoint or watchpoint stopped the run (what stopped it,\n"
           "the registers, the call stack and the last instructions are printed on standard\n"
           "error).\n";
}

bool ParseRunnerArguments(int argc, const char* const* argv, RunnerOptions* options, std::string* error) {
    // Walks argv once. An option that takes a value consumes the next argument through value,
    // which also advances i. Single-valued options keep their last occurrence, repeatable ones
    // append. Conflicts between options are left to main, and --help does not stop parsing, so a
    // later unknown option still fails.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // On a missing value, error reads e.g. "--frames needs a number of frames".
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                *error = arg + " needs " + what;
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--dir") {
            const char* v = value("a folder");
            if (v == nullptr) return false;
            options->dir = v;
            options->dirGiven = true;
        } else if (arg == "--dap") {
            options->dap = true;
        } else if (arg == "--dap-port") {
            const char* v = value("a port number");
            if (v == nullptr) return false;
            uint64_t n = 0;
            // Port 0 passes, as does any value up to 65535.
            if (!ParseCount(v, &n) || n > 65535) {
                *error = std::string("--dap-port: not a port number (0-65535): ") + v;
                return false;
            }
            options->dapPort = static_cast<int>(n);
        } else if (arg == "--headless") {
            options->headless = true;
        } else if (arg == "--frames") {
            const char* v = value("a number of frames");
            if (v == nullptr) return false;
            uint64_t n = 0;
            if (!ParseCount(v, &n)) {
                *error = std::string("--frames: not a number of frames: ") + v;
                return false;
            }
            options->frames = n;
        } else if (arg == "--nmi-frame") {
            const char* v = value("a number of frames");
            if (v == nullptr) return false;
            uint64_t n = 0;
            if (!ParseCount(v, &n)) {
                *error = std::string("--nmi-frame: not a number of frames: ") + v;
                return false;
            }
            options->nmiFrame = n;
        } else if (arg == "--diag") {
            const char* v = value("a list of categories");
            if (v == nullptr) return false;
            std::stringstream list(v);
            for (std::string item; std::getline(list, item, ',');) {
                DiagCategory category;
                // Each comma-separated item is checked here but stored as text; RunHeadless parses
                // it again.
                if (!IsAll(item) && !ParseDiagCategory(item, &category)) {
                    *error = "--diag: unknown category: " + item;
                    return false;
                }
                options->diag.push_back(item);
            }
        } else if (arg == "--stats") {
            options->stats = true;
        } else if (arg == "--debug-ports") {
            options->debugPorts = true;
        } else if (arg == "--realtime") {
            options->realtime = true;
        } else if (arg == "--screenshot") {
            const char* v = value("a PNG file name");
            if (v == nullptr) return false;
            options->screenshot = v;
        } else if (arg == "--wav") {
            const char* v = value("a WAV file name");
            if (v == nullptr) return false;
            options->wav = v;
        } else if (arg == "--type") {
            const char* v = value("a text");
            if (v == nullptr) return false;
            std::vector<TypedKey> events;
            // The text is expanded only to reject bad characters now. The events are built again
            // in RunHeadless at the real --type-at frame.
            if (!TypingEvents(v, 0, &events, error)) return false;
            options->type = v;
        } else if (arg == "--type-at") {
            const char* v = value("a frame number");
            if (v == nullptr) return false;
            // --type-at may come before or after --type; only the last value counts.
            if (!ParseCount(v, &options->typeAt)) {
                *error = std::string("--type-at: not a frame number: ") + v;
                return false;
            }
        } else if (arg == "--mouse") {
            const char* v = value("FRAME:DX,DY,BUTTONS");
            if (v == nullptr) return false;
            MouseEvent event;
            if (!ParseMouseEvent(v, &event)) {
                *error = std::string(
                             "--mouse: expected FRAME:DX,DY,BUTTONS (DX and DY -32767 to 32767, "
                             "BUTTONS 0-7): ") +
                         v;
                return false;
            }
            options->mouse.push_back(event);
        } else if (arg == "--symbols" || arg == "--break" || arg == "--watch" || arg == "--log-point") {
            // The same option text picks both the prompt for a missing value and the list to
            // append to.
            const char* v = value(arg == "--symbols" ? "a file name"
                                  : arg == "--break" ? "an address"
                                  : arg == "--watch" ? "a watchpoint"
                                                     : "an address and a message");
            if (v == nullptr) return false;
            std::vector<std::string>& list = arg == "--symbols" ? options->symbols
                                             : arg == "--break" ? options->breaks
                                             : arg == "--watch" ? options->watches
                                                                : options->logPoints;
            list.emplace_back(v);
        } else if (arg == "--trace") {
            const char* v = value("a file name");
            if (v == nullptr) return false;
            options->trace = v;
        } else if (arg == "--load-state" || arg == "--save-state") {
            const char* v = value("a file name");
            if (v == nullptr) return false;
            (arg == "--load-state" ? options->loadState : options->saveState) = v;
        } else if (arg == "--commit-sd") {
            options->commitSD = true;
        } else if (arg == "--help" || arg == "-h") {
            // -h is the only short form; --help still falls through to the remaining arguments.
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else {
            *error = "unknown option: " + arg;
            return false;
        }
    }
    return true;
}

int RunHeadless(const RunnerOptions& options) {
    const std::filesystem::path dir(options.dir);
    std::error_code fsError;
    // With an error_code, is_directory does not throw; a missing or unreadable path simply counts
    // as not a folder.
    if (!std::filesystem::is_directory(dir, fsError)) {
        std::cerr << "kuvoemu: not a folder: " << options.dir << "\n";
        return kExitFatal;
    }

    std::unique_ptr<DiagChannel> channel;
    try {
        // The channel is built on the log file in dir. Any exception thrown while building it
        // becomes the fatal status, with its message.
        channel = std::make_unique<DiagChannel>(dir / DiagChannel::kLogFileName);
    } catch (const std::exception& e) {
        std::cerr << "kuvoemu: " << e.what() << "\n";
        return kExitFatal;
    }
    for (const std::string& item : options.diag) {
        DiagCategory category;
        // Items that ParseDiagCategory rejects passed IsAll during parsing, so they enable every
        // category.
        if (ParseDiagCategory(item, &category)) {
            channel->SetEnabled(category, true);
        } else {  // "all"
            for (int i = 0; i < kDiagCategoryCount; ++i)
                channel->SetEnabled(static_cast<DiagCategory>(i), true);
        }
    }
    // Every diagnostic row reaches standard output as "Type<TAB>text".
    channel->SetEcho(
        [](const DiagRow& row) { std::printf("%s\t%s\n", DiagTypeText(row.category), row.text.c_str()); });

    // The sound plays by emulated time at the paced rate, so a recording is
    // the same on every run of the same configuration and frame count.
    SoundMixer sound(SoundMixer::Clock::Emulated);
    WavWriter wav;

    HeadlessHost host(options.commitSD);
    BoardOptions boardOptions;
    boardOptions.workDir = dir;
    boardOptions.startThreads = false;
    boardOptions.sound = &sound;
    // startThreads false leaves the processor to be driven by Execute on this thread. A terminate
    // request made while the board was being built means it could not start, so the run ends
    // fatal.
    auto board = std::make_unique<TKUVOBoard>(host, boardOptions);
    if (host.TerminateRequested()) return kExitFatal;

    // Events (keys, mouse, the NMI) due before this T-state since the cold
    // reset have happened: none on a fresh board.
    uint64_t eventsFrom = 0;
    if (!options.loadState.empty()) {
        // Before anything is written, so that a state that cannot be loaded
        // leaves no recording, picture or state behind.
        if (!LoadRunnerState(*board, options.loadState, &eventsFrom)) return kExitFatal;
    }

    if (!options.wav.empty()) {
        std::string error;
        if (!wav.Open(options.wav, &error)) {
            std::cerr << "kuvoemu: cannot write the recording " << error << "\n";
            return kExitFatal;
        }
        // The recorder appends each block of frames the mixer produces to the WAV file.
        sound.SetRecorder([&wav](const int16_t* frames, uint32_t count) { wav.Append(frames, count); });
    }
    board->SetDiagnostics(channel.get());

    // Set by the port 0x3F handler, which also calls StopRun. The loop condition sees it once
    // Execute returns.
    std::optional<int> exitPortStatus;
    if (options.debugPorts) {
        board->SetDebugPortHandler([&](uint8_t port, uint8_t value) {
            if (port == 0x3E) {
                std::putchar(value);
            } else {
                exitPortStatus = value;
                board->StopRun();
            }
        });
    }

    // Only a warning: the run goes on and the mouse events are still handed to the board.
    if (!options.mouse.empty() && !board->GetMouse().Enabled())
        std::cerr << "kuvoemu: --mouse: the board has no mouse; add mouse to config.txt\n";

    std::ofstream traceFile;
    // A bad debugging option is a usage error; it returns before any signal handler is installed.
    if (!SetUpDebugging(*board, options, &traceFile)) {
        board->SetDiagnostics(nullptr);
        return kExitUsage;
    }
    bool stopped = false;

    interrupted.store(false);
    // Until the defaults are restored below, SIGINT and SIGTERM only set the flag.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // Times below are T-states since the cold reset, which a loaded state
    // carries on; frame N starts at N x kTStatesPerFrame.
    const uint64_t base = board->TStatesSinceReset();
    const uint64_t start = board->TotalTStates();
    auto now = [&] { return base + (board->TotalTStates() - start); };
    // Without --frames, or with a count whose product would overflow, there is no limit
    // (UINT64_MAX).
    const uint64_t limit = options.frames && *options.frames < UINT64_MAX / kTStatesPerFrame
                               ? *options.frames * kTStatesPerFrame
                               : UINT64_MAX;
    // --nmi-frame: a slice ends at that point, and the NMI is requested at the
    // first slice boundary at or after it, as the menu would between slices.
    // (UINT64_MAX: none, or none left to request.)
    uint64_t nmiAt = UINT64_MAX;
    // The same overflow guard as the limit: a frame too far to compute is treated as no NMI.
    if (options.nmiFrame && *options.nmiFrame < UINT64_MAX / kTStatesPerFrame)
        nmiAt = *options.nmiFrame * kTStatesPerFrame;
    if (nmiAt < eventsFrom) nmiAt = UINT64_MAX;  // requested before the state was saved
    // --type: the key events happen at the first slice boundary at or after
    // the start of their frame.
    std::vector<TypedKey> keys;
    std::string typeError;
    TypingEvents(options.type, options.typeAt, &keys, &typeError);  // checked when parsed
    // Keys timed before eventsFrom were delivered by the saving run and are skipped. With
    // eventsFrom 1001, a key due at 1000 is skipped and one due at 1001 still comes.
    std::size_t nextKey = 0;
    auto keyTime = [&keys](std::size_t i) {  // saturating: far frames never come
        const uint64_t frame = keys[i].frame;
        return frame > UINT64_MAX / kTStatesPerFrame ? UINT64_MAX : frame * kTStatesPerFrame;
    };
    while (nextKey < keys.size() && keyTime(nextKey) < eventsFrom) ++nextKey;
    // --mouse: like the keys, at the first slice boundary at or after the
    // start of the frame; events of one frame in the order given.
    std::vector<MouseEvent> mouse = options.mouse;
    std::stable_sort(mouse.begin(), mouse.end(),
                     [](const MouseEvent& a, const MouseEvent& b) { return a.frame < b.frame; });
    std::size_t nextMouse = 0;
    // Saturates like keyTime, so a frame too far to compute is never reached while now() stays
    // under the limit.
    auto mouseTime = [&mouse](std::size_t i) {
        const uint64_t frame = mouse[i].frame;
        return frame > UINT64_MAX / kTStatesPerFrame ? UINT64_MAX : frame * kTStatesPerFrame;
    };
    while (nextMouse < mouse.size() && mouseTime(nextMouse) < eventsFrom) ++nextMouse;
    // Frames nobody will see are not drawn: the only picture a run saves is
    // the last frame completed (--screenshot, and a saved state's picture
    // and thumbnail). A run that ends at its frame
    // limit draws from three frames before it on, so that frame is drawn
    // whole whichever slice boundary the drawing resumes at; a run that can
    // stop anywhere (the exit port, a breakpoint, a watchpoint) draws every
    // frame; an interrupted one runs on until a frame has been drawn.
    TKUVOVideo& video = board->GetVideo();
    const bool picture = !options.screenshot.empty() || !options.saveState.empty();
    const bool stopsAnywhere = options.debugPorts || !options.breaks.empty() || !options.watches.empty();
    // Every frame is drawn from the start only when a picture is wanted and the run can stop
    // anywhere; otherwise drawing starts at drawFrom, if ever.
    video.SetFrameSkipping(!picture || !stopsAnywhere);
    constexpr uint64_t kDrawnBeforeLimit = 3 * kTStatesPerFrame;
    uint64_t drawFrom = UINT64_MAX;
    // Example: a limit of 100 frames starts drawing at frame 97. A limit under three frames draws
    // from T-state 0, and with no limit drawFrom stays unreachable.
    if (picture && limit != UINT64_MAX) drawFrom = limit > kDrawnBeforeLimit ? limit - kDrawnBeforeLimit : 0;
    HostPacingClock clock;
    const auto began = std::chrono::steady_clock::now();
    // Each pass is one slice: deliver what is due at elapsed, then run up to the next due point.
    while (!interrupted.load() && !exitPortStatus && now() < limit) {
        const uint64_t elapsed = now();
        // Once switched on here, drawing stays on for the rest of the run.
        if (elapsed >= drawFrom) video.SetFrameSkipping(false);
        if (elapsed >= nmiAt) {
            // Requested once; clearing nmiAt keeps it from being repeated and from shortening
            // later slices.
            board->RequestNmi();
            nmiAt = UINT64_MAX;
        }
        // Every key, then every mouse event, due at or before elapsed goes in now, in list order.
        for (; nextKey < keys.size() && keyTime(nextKey) <= elapsed; ++nextKey) {
            const TypedKey& k = keys[nextKey];
            if (k.down)
                board->HostKeyDown(k.key, k.shift);
            else
                board->HostKeyUp(k.key, k.shift);
        }
        for (; nextMouse < mouse.size() && mouseTime(nextMouse) <= elapsed; ++nextMouse)
            board->HostMouse(mouse[nextMouse].dx, mouse[nextMouse].dy, mouse[nextMouse].buttons);
        // Events at or before elapsed are now delivered. A state saved after this point records
        // elapsed + 1, so a resumed run does not repeat them.
        eventsFrom = elapsed + 1;
        // Each candidate lies strictly after elapsed, because due events were just consumed, so
        // remaining is at least 1. Example: at elapsed 100 with the next key at 150 and nothing
        // sooner, the budget is 50 unless kSliceBudget is smaller.
        uint64_t remaining = limit - elapsed;
        if (nmiAt != UINT64_MAX) remaining = std::min(remaining, nmiAt - elapsed);
        if (nextKey < keys.size()) remaining = std::min(remaining, keyTime(nextKey) - elapsed);
        if (nextMouse < mouse.size()) remaining = std::min(remaining, mouseTime(nextMouse) - elapsed);
        // Host tick count at the slice's start, used only for realtime pacing.
        const uint32_t t0 = clock.TickCount();
        board->CycleBudget.store(
            static_cast<int32_t>(std::min<uint64_t>(Z80Thread::kSliceBudget, remaining)));
        // Both budget fields are stored before every Execute.
        board->BudgetPeriod.store(Z80Thread::kSlicePeriod);
        if (!board->Execute()) {  // a breakpoint or watchpoint
            stopped = true;
            break;
        }
        if (options.realtime) {
            // SleepAfterSlice works out the wait from the slice's start and end ticks; zero means
            // no wait.
            const uint32_t sleep = Z80Thread::SleepAfterSlice(t0, clock.TickCount());
            if (sleep > 0) clock.Sleep(sleep);
        }
    }
    if (interrupted.load() && picture && video.FrameSkipping()) {
        // A frame starts within one frame and is complete 256 lines later.
        video.SetFrameSkipping(false);
        // Up to two more frames, never past the limit, with drawing on and further signals
        // ignored. Example: interrupted at frame 10.5, it runs on to 12.5, so frame 11 is drawn
        // whole.
        const uint64_t end = std::min(limit, now() + 2 * kTStatesPerFrame);
        while (!exitPortStatus && !stopped && now() < end) {
            board->CycleBudget.store(
                static_cast<int32_t>(std::min<uint64_t>(Z80Thread::kSliceBudget, end - now())));
            board->BudgetPeriod.store(Z80Thread::kSlicePeriod);
            // A breakpoint or watchpoint here ends the catch-up, and the stop is reported as in
            // the main loop.
            stopped = !board->Execute();
        }
    }
    // Host time covers the whole run including any catch-up frames, taken before any report is
    // printed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Output written with putchar and printf is flushed before the stop report and the error
    // messages on standard error.
    std::fflush(stdout);
    if (stopped) PrintStop(*board);
    if (traceFile.is_open()) {
        traceFile.close();
        if (traceFile.fail())
            std::cerr << "kuvoemu: the trace " << options.trace << " could not be written\n";
    }

    if (options.stats) {
        // Counts only this run's T-states, not the loaded state's; frames are whole frames of
        // them.
        const uint64_t tstates = board->TotalTStates() - start;
        std::fprintf(stderr, "frames: %llu  T-states: %llu  host seconds: %.2f  emulated MHz: %.2f\n",
                     static_cast<unsigned long long>(tstates / kTStatesPerFrame),
                     static_cast<unsigned long long>(tstates), seconds,
                     seconds > 0 ? static_cast<double>(tstates) / seconds / 1e6 : 0.0);
    }
    // The state is saved before the exit prompt below may write the SD card
    // changes back: the state holds them, against the card image it started from.
    const bool saved = options.saveState.empty() || SaveRunnerState(*board, options.saveState, eventsFrom);
    board->SetDiagnostics(nullptr);
    // The end of the run is the program's exit: the exit prompt about SD card
    // writes, answered by --commit-sd. When writing them back failed (the
    // warning is on standard error), the run ends with the file error status.
    const bool closed = board->QueryClose();

    if (!options.screenshot.empty()) {
        // A full-size copy of the last frame drawn.
        std::vector<uint32_t> image(TKUVOVideo::kImageWidth * TKUVOVideo::kImageHeight);
        board->GetVideo().Present(image.data());
        std::string error;
        // A failed screenshot returns the fatal status at once.
        if (!WritePng(options.screenshot, image.data(), TKUVOVideo::kImageWidth, TKUVOVideo::kImageHeight,
                      &error)) {
            std::cerr << "kuvoemu: cannot write the screenshot " << error << "\n";
            return kExitFatal;
        }
    }
    if (!options.wav.empty()) {
        std::string error;
        // Hitting the size limit only warns; the file is still closed.
        if (wav.Truncated()) std::cerr << "kuvoemu: the recording stops at its 4 GB limit\n";
        if (!wav.Close(&error)) {
            std::cerr << "kuvoemu: cannot write the recording " << error << "\n";
            return kExitFatal;
        }
    }
    // The first case that holds wins: a file failure, a breakpoint or watchpoint stop, the byte
    // sent to port 0x3F, the frame limit under --debug-ports, else success.
    if (!closed || !saved) return kExitFatal;
    if (stopped) return kExitStopped;
    if (exitPortStatus) return *exitPortStatus;
    // Reached only when the loop ended at the frame limit, because no stop, exit port write or
    // signal ended it.
    if (options.debugPorts && options.frames && !interrupted.load()) return kExitTimedOut;
    return kExitOk;
}
