// The debugger's inputs: the text is split at its 0xFF bytes into a
// breakpoint ("ADDRESS" or "ADDRESS if CONDITION"), a log message and a
// watchpoint ("KIND:ADDRESS[-LAST][ if CONDITION]"); each is refused with a
// message or taken, and the board then runs a program that calls, returns,
// reads and writes memory and ports with them set. The whole text is also
// read as an SDCC debug file, whose every variable is then read and
// formatted. Nothing may crash or leave the machine stopped for good.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_board.h"

namespace {

// di; ld sp,0; loop: call f; ld (0x9000),a; in a,(0x01); out (0x30),a;
// ld hl,0x9000; ld de,0x9100; ld bc,8; ldir; jr loop; f: inc a; push af;
// pop af; ret
const std::string kProgram = {'\xF3', '\x31', '\x00', '\x00', '\xCD', '\x1B', '\x00', '\x32',
                              '\x00', '\x90', '\xDB', '\x01', '\xD3', '\x30', '\x21', '\x00',
                              '\x90', '\x11', '\x00', '\x91', '\x01', '\x08', '\x00', '\xED',
                              '\xB0', '\x18', '\xE9', '\x3C', '\xF5', '\xF1', '\xC9'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FuzzBoard fixture({{"config.txt", "bootrom boot.bin\n"}, {"boot.bin", kProgram}},
                             /*listDiagnostics=*/false);
    TKUVOBoard& board = *fixture.board;
    DebugCore& core = board.Debugger();
    core.RemoveAll();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t a = input.find('\xFF');
    const std::size_t b = a == std::string::npos ? a : input.find('\xFF', a + 1);
    std::string error;

    Breakpoint breakpoint;
    if (DebugCore::SplitBreakpoint(input.substr(0, a), &breakpoint.addressText, &breakpoint.condition)) {
        if (a != std::string::npos) breakpoint.logMessage = input.substr(a + 1, b - a - 1);
        breakpoint.hitCount = size % 4;
        core.AddBreakpoint(breakpoint, &error);
    }
    if (b != std::string::npos) core.AddWatchText(input.substr(b + 1), &error);
    core.SetAttached(size % 2 == 0);

    DebugInfo info;
    std::vector<std::string> messages;
    info.LoadText(input, "fuzz.cdb", &messages);
    const DebugInfo::MemoryReader memory = [&board](uint16_t a) { return board.PeekMemory(a); };
    const DebugInfo::Frame frame{0x8000, &board.Registers(), std::nullopt};
    for (const DebugInfo::Variable& variable : info.Variables()) {
        const DebugInfo::Value value = info.Read(variable, frame, memory);
        if (value.hasChildren) info.Children(value, frame, memory, 0, 8);
    }
    for (unsigned a = 0; a < 0x10000; a += 0x400) info.LineAt(static_cast<uint16_t>(a));

    board.ColdReset();
    for (int run = 0; run < 4; ++run) {
        board.CycleBudget.store(3000);
        if (!board.Execute()) core.Resume();  // stopped: run on from there
    }
    return 0;
}
