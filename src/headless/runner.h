// The command-line runner of kuvoemu: options, and a run of the board
// without windows on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "state/state_io.h"

// One --mouse FRAME:DX,DY,BUTTONS: pointer movement at the start of a frame.
struct MouseEvent {
    uint64_t frame = 0;
    int dx = 0;            // to the right
    int dy = 0;            // downwards, as on the screen
    unsigned buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
};

struct RunnerOptions {
    std::string dir = ".";  // --dir: holds config.txt, the images and kuvoemu.log
    bool dirGiven = false;
    bool headless = false;               // --headless
    std::optional<uint64_t> frames;      // --frames N
    std::optional<uint64_t> nmiFrame;    // --nmi-frame N
    std::vector<std::string> diag;       // --diag LIST, split at commas
    bool stats = false;                  // --stats
    bool debugPorts = false;             // --debug-ports
    bool realtime = false;               // --realtime
    bool commitSD = false;               // --commit-sd
    std::string loadState;               // --load-state FILE: the machine to start from
    std::string saveState;               // --save-state FILE: the machine at the end of the run
    std::string screenshot;              // --screenshot FILE.png: the picture at the end of the run
    std::string wav;                     // --wav FILE.wav: the sound of the run, 48 kHz 16-bit stereo
    std::string type;                    // --type TEXT: typed on the keyboard
    uint64_t typeAt = 60;                // --type-at N: the frame of the first key press
    std::vector<MouseEvent> mouse;       // --mouse FRAME:DX,DY,BUTTONS, in the order given
    std::vector<std::string> symbols;    // --symbols FILE
    std::vector<std::string> breaks;     // --break WHERE
    std::vector<std::string> watches;    // --watch WHAT
    std::vector<std::string> logPoints;  // --log-point 'ADDRESS MESSAGE'
    std::string trace;                   // --trace FILE: every executed instruction
    bool dap = false;                    // --dap: the Debug Adapter Protocol on standard input and output
    std::optional<int> dapPort;          // --dap-port N: the protocol on 127.0.0.1 port N
    bool help = false;                   // --help
    bool version = false;                // --version
};

// T-states of one video frame: 312 lines of 1024.
constexpr uint64_t kTStatesPerFrame = 319488;

// The runner's own chunk in a saved state: where its events stand. Frame
// numbers count from the board's cold reset (TStatesSinceReset); the chunk
// holds one such T-state count, every event of --type, --mouse and
// --nmi-frame due before which has been delivered. (The state's moment alone
// does not tell: a run stopped by a watchpoint just after an event's time
// has not yet delivered it, and the next run must.)
constexpr StateTag kRunnerStateTag{"RUNR"};
constexpr uint16_t kRunnerStateVersion = 1;

// The thumbnail of a saved state: the picture scaled down by 2.5.
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 96;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFatal = 2;
constexpr int kExitStopped = 3;     // a breakpoint or watchpoint stopped the run
constexpr int kExitTimedOut = 124;  // --debug-ports: the frame limit came before an exit port write

// The thumbnail of a 400 x 240 picture (0xAARRGGBB): each pixel the
// average of the 2.5 x 2.5 pixels it covers.
std::vector<uint32_t> ThumbnailPixels(const uint32_t* picture);

// Parses the command line; on a usage error returns false with a message.
bool ParseRunnerArguments(int argc, const char* const* argv, RunnerOptions* options, std::string* error);
void PrintRunnerHelp(std::ostream& out);

// Runs the board headless as the options say; returns the exit status.
int RunHeadless(const RunnerOptions& options);
// Runs the board for a Debug Adapter Protocol client (--dap, --dap-port).
int RunHeadlessDap(const RunnerOptions& options);
