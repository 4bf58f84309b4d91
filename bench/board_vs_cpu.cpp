// What the board costs over the bare processor.
//
// Runs one busy Z80 loop, unpaced, on the whole board (TKUVOBoard: memory
// decoding, port decoding and the periodic check that clocks every device)
// and on a bare z80cpu over 64 KB of flat RAM whose periodic check only sums
// T-states. Both run the same boot image for the same number of T-states
// (1,000,000,000 by default) in the CPU thread's slices of 300000 T-states;
// the sides take turns and the best time of each counts. Prints each side's
// emulated MHz and ends with
//   board overhead over bare processor: P%
//
// The bare processor reaches its RAM in one of two ways, and the faster one
// is the figure compared: through its bus operations (which link-time
// optimisation inlines into the processor, guarded by a check of the virtual
// table), or mapped whole in the processor's direct page table, as the board
// maps its plain RAM. Which is faster depends on the compiler and on where
// the code happens to lie, so both are run.
//
// The loop is what ordinary software does most: the boot code copies the
// loop into low RAM at 0x4000 and jumps there; the loop reads a buffer in low
// RAM (0x3000), writes one in upper RAM (0x8000), calls a subroutine that
// pushes, reads back, mixes and writes, and after every 64 rounds wraps its
// pointers and writes the interrupt enable port. Both sides must end with
// the same registers and memory; a warning on stderr says when they do not.
//
// Link-time optimisation can inline the processor's bus calls only while the
// program holds a single machine class: with both classes in one program the
// bare processor's memory accesses stay indirect calls. So each side is its
// own program holding just its machine (board_vs_cpu_board and
// board_vs_cpu_bare), and board_vs_cpu runs the two in turns and compares.
//
// Build optimised and run:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKUVO_BUILD_TESTS=OFF
//   ninja -C build-bench board_vs_cpu
//   build-bench/bench/board_vs_cpu [--tstates=N] [--runs=N]
// A side program alone prints its own figure: board_vs_cpu_board [--tstates=N] [--runs=N]
// On a busy shared machine the wall-clock figures swing widely; the host
// instructions per emulated T-state are steadier: run each side under
// valgrind --tool=callgrind at two --tstates values (say 20000000 and
// 40000000) and compare the differences, which leave out the start-up.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

// Which machine this program holds: the board, the bare processor, or
// neither (the driver, which runs the other two).
#if !defined(KUVO_BENCH_BOARD) || !defined(KUVO_BENCH_BARE) || (KUVO_BENCH_BOARD && KUVO_BENCH_BARE)
#error "define KUVO_BENCH_BOARD and KUVO_BENCH_BARE as 0 or 1, at most one of them 1"
#endif
#define KUVO_BENCH_DRIVER (!KUVO_BENCH_BOARD && !KUVO_BENCH_BARE)

#if KUVO_BENCH_DRIVER
#include <filesystem>
#include <system_error>
#else
#include <memory>

#include "machine/z80_thread.h"
#include "z80/z80cpu.h"
#endif

#if KUVO_BENCH_BOARD
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/host.h"
#include "machine/board.h"
#endif

namespace {

constexpr uint64_t kDefaultTstates = 1'000'000'000;
constexpr uint64_t kDefaultRuns = 3;

// Parses a positive decimal count; false on anything else.
bool ParseCount(std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 18) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0) return false;
    *value = v;
    return true;
}

struct Arguments {
    uint64_t tstates = kDefaultTstates;
    uint64_t runs = kDefaultRuns;
    bool report = false;  // one machine-readable line for the driver
    bool direct = false;  // the bare processor maps its RAM in the direct page table
    bool ok = true;
    bool help = false;
};

Arguments ParseArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--tstates=")) {
            if (!ParseCount(arg.substr(10), &args.tstates)) {
                std::fprintf(stderr, "--tstates wants a positive whole number, not '%s'\n", argv[i] + 10);
                args.ok = false;
            }
        } else if (arg.starts_with("--runs=")) {
            if (!ParseCount(arg.substr(7), &args.runs) || args.runs > 100) {
                std::fprintf(stderr, "--runs wants a whole number from 1 to 100, not '%s'\n", argv[i] + 7);
                args.ok = false;
            }
        } else if (arg == "--report") {
            args.report = true;
        } else if (arg == "--direct" && KUVO_BENCH_BARE) {
            args.direct = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else {
            std::fprintf(stderr, "unknown argument '%s'\n", argv[i]);
            args.ok = false;
        }
    }
    return args;
}

void Usage(const char* argv0) {
    std::fprintf(stderr, "usage: %s [--tstates=N] [--runs=N]%s\n", argv0,
                 KUVO_BENCH_BARE ? " [--direct]" : "");
}

#if !KUVO_BENCH_DRIVER

// ---- The program ------------------------------------------------------------

constexpr uint16_t kLoopAddress = 0x4000;

// The boot code at 0x0000: copies the loop to kLoopAddress and runs it.
constexpr uint8_t kBoot[] = {
    0xF3,              // 0000 di
    0x31, 0x00, 0xF0,  // 0001 ld sp,0F000h
    0x21, 0x12, 0x00,  // 0004 ld hl,0012h        ; the loop, below
    0x11, 0x00, 0x40,  // 0007 ld de,4000h
    0x01, 0x2F, 0x00,  // 000A ld bc,47           ; its length
    0xED, 0xB0,        // 000D ldir
    0xC3, 0x00, 0x40,  // 000F jp 4000h
};

// The loop, assembled for 0x4000. One inner round is 17 instructions and
// 125 T-states.
constexpr uint8_t kLoop[] = {
    0x21, 0x00, 0x30,  // 4000 ld hl,3000h        ; buffer in low RAM
    0x11, 0x00, 0x80,  // 4003 ld de,8000h        ; buffer in upper RAM
    0x0E, 0x00,        // 4006 ld c,0
    0x06, 0x40,        // 4008 outer: ld b,64
    0x7E,              // 400A inner: ld a,(hl)
    0x81,              // 400B add a,c
    0xA8,              // 400C xor b
    0x12,              // 400D ld (de),a
    0x4F,              // 400E ld c,a
    0xCD, 0x27, 0x40,  // 400F call mix
    0x23,              // 4012 inc hl
    0x13,              // 4013 inc de
    0x10, 0xF4,        // 4014 djnz inner         ; 400A - 4016 = -12
    0x7C,              // 4016 ld a,h             ; keep HL in 3000h-3FFFh
    0xE6, 0x0F,        // 4017 and 0Fh
    0xF6, 0x30,        // 4019 or 30h
    0x67,              // 401B ld h,a
    0x7A,              // 401C ld a,d             ; keep DE in 8000h-8FFFh
    0xE6, 0x0F,        // 401D and 0Fh
    0xF6, 0x80,        // 401F or 80h
    0x57,              // 4021 ld d,a
    0xAF,              // 4022 xor a
    0xD3, 0x01,        // 4023 out (01h),a        ; interrupts stay off
    0x18, 0xE1,        // 4025 jr outer           ; 4008 - 4027 = -31
    0xC5,              // 4027 mix: push bc
    0x47,              // 4028 ld b,a
    0x1A,              // 4029 ld a,(de)
    0x07,              // 402A rlca
    0x88,              // 402B adc a,b
    0x77,              // 402C ld (hl),a
    0xC1,              // 402D pop bc
    0xC9,              // 402E ret
};
static_assert(sizeof kBoot == 0x12, "the boot code's LD HL names the loop's place");
static_assert(sizeof kLoop == 0x2F, "the boot code's LD BC names the loop's length");

// The 512-byte boot image: boot code, then the loop.
std::array<uint8_t, 0x200> BootImage() {
    std::array<uint8_t, 0x200> image{};
    std::copy(std::begin(kBoot), std::end(kBoot), image.begin());
    std::copy(std::begin(kLoop), std::end(kLoop), image.begin() + sizeof kBoot);
    return image;
}

// What a side leaves behind, compared between the sides: the registers but R,
// and the RAM the loop uses (0x2000-0xFFFF, where both sides' offsets agree).
uint64_t Fingerprint(const Z80Registers& r, const uint8_t* memory, std::size_t size) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (const uint32_t v : {r.AF, r.BC, r.DE, r.HL, r.IX, r.IY, r.PC, r.SP, r.IFF1, r.IFF2, r.HALT, r.IM})
        mix(v);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= memory[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Runs slices as the CPU thread does (a fresh budget of 300000 T-states each)
// until at least `tstates` T-states have been reported to the periodic check.
template <class Machine, class Total>
void RunFor(Machine& machine, uint64_t tstates, Total total) {
    while (total() < tstates) {
        machine.CycleBudget.store(Z80Thread::kSliceBudget, std::memory_order_relaxed);
        machine.BudgetPeriod.store(Z80Thread::kSlicePeriod, std::memory_order_relaxed);
        machine.Execute();
    }
}

#endif

#if KUVO_BENCH_BARE

// The processor alone: flat RAM, and a periodic check that only counts.
class BareMachine final : public z80cpu {
public:
    // Allocated as the board allocates its 512 KB of system RAM, so that
    // both sides' memory lies alike relative to pages and to the processor's
    // registers (a 64 KB array inside the object made the bare side's speed
    // swing by a third from one build to the next).
    std::unique_ptr<uint8_t[]> memory = std::make_unique<uint8_t[]>(0x80000);
    uint8_t* const ram = memory.get();
    uint64_t tstates = 0;

    BareMachine(const std::array<uint8_t, 0x200>& image, bool direct) {
        std::copy(image.begin(), image.end(), ram);
        if (direct) {
            const uintptr_t base = reinterpret_cast<uintptr_t>(ram);
            directRead_.fill(base);  // page n lies at base + n * 512: the entry is base
            directFetch_.fill(base);
            directWrite_.fill(base);
        }
        Reset();
    }

    uint8_t ReadPort(uint16_t) override { return 0xFF; }
    void WritePort(uint16_t, uint8_t) override {}
    uint8_t ReadMemoryAlt(uint16_t a) override { return ReadMemory(a); }
    void WriteMemoryAlt(uint16_t a, uint8_t v) override { WriteMemory(a, v); }
    uint8_t ReadMemory(uint16_t a) override { return ram[a]; }
    void WriteMemory(uint16_t a, uint8_t v) override { ram[a] = v; }
    void TrapHook(Z80Registers*) override {}
    void RetiHook() override {}
    void RetnHook() override {}
    bool PeriodicCheck(int32_t t) override {
        tstates += static_cast<uint32_t>(t);
        return false;
    }
    int32_t InterruptVector() override { return kNoInterrupt; }

    Z80Registers Registers() const {
        Z80Registers r{};
        GetRegisters(&r);
        return r;
    }
};

struct BareSide {
    static constexpr const char* kName = "bare processor";
    std::unique_ptr<BareMachine> cpu;

    bool Start(const std::array<uint8_t, 0x200>& image, const Arguments& args) {
        cpu = std::make_unique<BareMachine>(image, args.direct);
        return true;
    }
    void Run(uint64_t tstates) {
        BareMachine& m = *cpu;
        RunFor(m, tstates, [&m] { return m.tstates; });
    }
    uint64_t Tstates() const { return cpu->tstates; }
    uint32_t PC() const { return cpu->GetPC(); }
    uint64_t State() const { return Fingerprint(cpu->Registers(), cpu->ram + 0x2000, 0x10000 - 0x2000); }
};

#endif

#if KUVO_BENCH_BOARD

// The desktop as the board sees it here: messages go to stderr and count as
// failures (a good configuration raises none).
class QuietHost final : public Host {
public:
    bool failed = false;
    MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageIcon,
                              MessageButtons) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        failed = true;
        return MessageAnswer::No;
    }
    void RequestTerminate() override { failed = true; }
    void SetStatusText(StatusPanel, std::string_view) override {}
    void RepaintStatusBar() override {}
    void SetTitle(std::string_view) override {}
    void RepaintScreen() override {}
};

// The board reads config.txt and the boot ROM from its working folder; both
// are written to a fresh temporary folder, removed again once the board has
// read them. No diagnostics channel is attached.
struct BoardSide {
    static constexpr const char* kName = "board";
    QuietHost host;
    std::unique_ptr<TKUVOBoard> board;

    bool Start(const std::array<uint8_t, 0x200>& image, const Arguments&) {
        std::error_code error;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        std::filesystem::path folder;
        for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
            const auto candidate =
                temp / ("kuvo_board_vs_cpu_" + std::to_string(static_cast<long>(getpid())) + "_" +
                        std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, error)) folder = candidate;
        }
        if (folder.empty()) {
            std::fprintf(stderr, "cannot create a temporary folder in %s\n", temp.string().c_str());
            return false;
        }
        bool written = false;
        {
            std::ofstream config(folder / "config.txt", std::ios::binary);
            config << "bootrom boot.rom\n";
            std::ofstream rom(folder / "boot.rom", std::ios::binary);
            rom.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
            written = config.good() && rom.good();
        }
        if (written) board = std::make_unique<TKUVOBoard>(host, BoardOptions{folder, /*startThreads=*/false});
        std::filesystem::remove_all(folder, error);
        if (!written) {
            std::fprintf(stderr, "cannot write the board's files in %s\n", folder.string().c_str());
            return false;
        }
        return !host.failed;
    }
    void Run(uint64_t tstates) {
        TKUVOBoard& b = *board;
        RunFor(b, tstates, [&b] { return b.TotalTStates(); });
    }
    uint64_t Tstates() const { return board->TotalTStates(); }
    uint32_t PC() const { return board->GetPC(); }
    uint64_t State() const {
        return Fingerprint(board->Registers(), board->Ram() + 0x2000, 0x10000 - 0x2000);
    }
};

#endif

// ---- Timing and the report -------------------------------------------------------

struct SideResult {
    double seconds = std::numeric_limits<double>::infinity();  // best of the runs
    uint64_t tstates = 0;
    uint64_t state = 0;  // fingerprint of registers and RAM at the end
    double Mhz() const { return static_cast<double>(tstates) / std::max(seconds, 1e-9) / 1e6; }
};

#if !KUVO_BENCH_DRIVER

// One run of a fresh machine; false when it could not be set up.
template <class Side>
bool TimeOnce(const Arguments& args, SideResult* result) {
    const uint64_t tstates = args.tstates;
    Side side;
    if (!side.Start(BootImage(), args)) {
        std::fprintf(stderr, "the %s could not be set up\n", Side::kName);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    side.Run(tstates);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result->seconds = std::min(result->seconds, seconds);
    result->tstates = side.Tstates();
    result->state = side.State();
    // A run that left the loop has measured something else.
    const uint32_t pc = side.PC();
    if (pc < kLoopAddress || pc >= kLoopAddress + sizeof kLoop) {
        std::fprintf(stderr, "the %s left the loop: PC %04X\n", Side::kName, static_cast<unsigned>(pc));
        return false;
    }
    return true;
}

#else

// Runs a side program once with --report; false when it failed.
bool TimeOnce(const std::filesystem::path& program, const char* options, uint64_t tstates,
              SideResult* result) {
    std::string quoted = "'";
    for (const char c : program.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command =
        quoted + "' --report --runs=1 --tstates=" + std::to_string(tstates) + " " + options;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    double seconds = 0;
    unsigned long long count = 0;
    unsigned long long state = 0;
    const int fields = std::fscanf(pipe, "%lf %llu %llx", &seconds, &count, &state);
    const int status = pclose(pipe);
    if (fields != 3 || status != 0) return false;
    result->seconds = std::min(result->seconds, seconds);
    result->tstates = count;
    result->state = state;
    return true;
}

#endif

void PrintSide(const char* label, const SideResult& side) {
    std::printf("%s %llu T-states in %.3f s: %.2f MHz\n", label,
                static_cast<unsigned long long>(side.tstates), side.seconds, side.Mhz());
}

#if KUVO_BENCH_DRIVER

// Runs the two side programs in turns, so that a slow spell of the host hurts
// both alike, and compares their best times.
int Compare(const Arguments& args, const char* argv0) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) self = argv0;
    const std::filesystem::path boardProgram = self.parent_path() / "board_vs_cpu_board";
    const std::filesystem::path bareProgram = self.parent_path() / "board_vs_cpu_bare";
    for (const auto& program : {boardProgram, bareProgram}) {
        if (!std::filesystem::exists(program, error)) {
            std::fprintf(stderr, "board_vs_cpu: %s is missing (build it beside this program)\n",
                         program.string().c_str());
            return 1;
        }
    }
    std::printf("busy loop for %llu T-states, best of %llu runs per side\n",
                static_cast<unsigned long long>(args.tstates), static_cast<unsigned long long>(args.runs));
    std::fflush(stdout);
    struct Run {
        const char* label;
        const std::filesystem::path* program;
        const char* options;
        SideResult result;
    };
    Run runs[] = {{"board:                  ", &boardProgram, "", {}},
                  {"bare processor, by bus: ", &bareProgram, "", {}},
                  {"bare processor, direct: ", &bareProgram, "--direct", {}}};
    for (uint64_t round = 0; round < args.runs; ++round) {
        for (Run& r : runs) {
            if (!TimeOnce(*r.program, r.options, args.tstates, &r.result)) {
                std::fprintf(stderr, "board_vs_cpu: %s %s failed\n", r.program->string().c_str(), r.options);
                return 1;
            }
        }
    }
    for (const Run& r : runs) PrintSide(r.label, r.result);
    const SideResult& board = runs[0].result;
    const SideResult& bare =
        std::min(runs[1].result, runs[2].result,
                 [](const SideResult& a, const SideResult& b) { return a.seconds < b.seconds; });
    if (runs[1].result.state != runs[2].result.state)
        std::fprintf(stderr, "warning: the two ways of the bare processor did not end the run alike\n");
    if (board.tstates != bare.tstates || board.state != bare.state)
        std::fprintf(
            stderr,
            "warning: the sides did not end the run alike (board %llu T-states, state %016llx; "
            "bare processor %llu T-states, state %016llx)\n",
            static_cast<unsigned long long>(board.tstates), static_cast<unsigned long long>(board.state),
            static_cast<unsigned long long>(bare.tstates), static_cast<unsigned long long>(bare.state));
    // How much longer the board takes for the same work.
    std::printf("board overhead over bare processor: %.1f%%\n", (bare.Mhz() / board.Mhz() - 1.0) * 100.0);
    return 0;
}

#else

// A side program alone: its own figure, or with --report one line
// "seconds T-states state" for the driver.
int RunSide(const Arguments& args) {
#if KUVO_BENCH_BOARD
    using Side = BoardSide;
#else
    using Side = BareSide;
#endif
    SideResult result;
    for (uint64_t run = 0; run < args.runs; ++run)
        if (!TimeOnce<Side>(args, &result)) return 1;
    if (args.report)
        std::printf("%.9f %llu %016llx\n", result.seconds, static_cast<unsigned long long>(result.tstates),
                    static_cast<unsigned long long>(result.state));
    else
        PrintSide((std::string(Side::kName) + ":").c_str(), result);
    return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    const Arguments args = ParseArguments(argc, argv);
    if (args.help) {
        Usage(argv[0]);
        return 0;
    }
    if (!args.ok) {
        Usage(argv[0]);
        return 2;
    }
#if KUVO_BENCH_DRIVER
    return Compare(args, argv[0]);
#else
    return RunSide(args);
#endif
}
