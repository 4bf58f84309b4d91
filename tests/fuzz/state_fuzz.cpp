// The saved-state loader on a small board, whose boot ROM keeps the timer,
// its interrupt and the SD card busy. The first byte chooses the mode:
//   bit 0 clear: the rest is a state file, as read from disk;
//   bit 0 set:   the rest is chunks of the machine (tag, version, length,
//                payload) that take the place of those with the same tag in
//                the machine's own, wrapped in a file with correct CRCs, so
//                that each part's own checks of its values are reached with
//                small inputs;
//   bit 1:       a changed SD card is accepted.
// A load that fails must leave the machine exactly as it was (its saved
// bytes before and after are compared); after one that succeeds the machine
// must run a few thousand T-states, and save again, without a fault.
//
// Built with KUVO_STATE_FUZZ_SEEDS, the program instead writes seeds into
// the folder it is given: states of the same board at a few moments, as
// files and as chunks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "devices/sound_mixer.h"
#include "fuzz_board.h"
#include "state/machine_state.h"

namespace {

// di; ld sp,0; timer interrupt and master enable; seed 0xF0; im 1; ei;
// then SPI writes for ever. At 0x38: acknowledge the timer and return.
std::string BootRom() {
    std::string rom(512, '\0');
    const uint8_t main[] = {0xF3, 0x31, 0x00, 0x00, 0x3E, 0x84, 0xD3, 0x01, 0x3E, 0xF0, 0xD3,
                            0x07, 0xED, 0x56, 0xFB, 0x3E, 0xFF, 0xD3, 0x0A, 0x18, 0xFA};
    const uint8_t isr[] = {0xF5, 0x3E, 0x04, 0xD3, 0x02, 0xF1, 0xFB, 0xED, 0x4D};
    rom.replace(0, sizeof main, reinterpret_cast<const char*>(main), sizeof main);
    rom.replace(0x38, sizeof isr, reinterpret_cast<const char*>(isr), sizeof isr);
    return rom;
}

// The sound plays by emulated time, as in the headless runner, so that the
// machine's state depends on nothing but what it ran.
FuzzBoard& Fixture() {
    static SoundMixer sound(SoundMixer::Clock::Emulated);
    static FuzzBoard fixture({{"config.txt", "bootrom boot.bin\neeprom 0 ee.bin\nsdcard 0 card.img\nmouse\n"},
                              {"boot.bin", BootRom()},
                              {"ee.bin", std::string(4096, '\x5A')},
                              {"card.img", std::string(64 * 1024, '\x11')}},
                             /*listDiagnostics=*/false, &sound);
    return fixture;
}

std::vector<uint8_t> Saved(TKUVOBoard& board) {
    StateWriter w;
    board.SaveState(w, StateScope::File);
    return w.Take();
}

// The chunks of `base`, each replaced by the one of `changes` with the same
// tag, and then the chunks of `changes` that base lacks.
std::vector<uint8_t> Merge(std::span<const uint8_t> base, std::span<const uint8_t> changes) {
    const StateChunks original = StateChunks::Parse(base);
    const StateChunks replacing = StateChunks::Parse(changes);
    StateWriter w;
    auto put = [&w](const StateChunks::Entry& chunk) {
        w.BeginChunk(chunk.tag, chunk.version);
        w.Bytes(chunk.payload.data(), chunk.payload.size());
        w.EndChunk();
    };
    auto find = [](const StateChunks& chunks, StateTag tag) -> const StateChunks::Entry* {
        for (const StateChunks::Entry& chunk : chunks.Entries())
            if (chunk.tag == tag) return &chunk;
        return nullptr;
    };
    for (const StateChunks::Entry& chunk : original.Entries()) {
        const StateChunks::Entry* replacement = find(replacing, chunk.tag);
        put(replacement ? *replacement : chunk);
    }
    for (const StateChunks::Entry& chunk : replacing.Entries())
        if (!find(original, chunk.tag)) put(chunk);
    return w.Take();
}

// Names the chunks that differ between two saves of the machine.
void ReportChange(std::span<const uint8_t> before, std::span<const uint8_t> after) {
    const StateChunks a = StateChunks::Parse(before);
    const StateChunks b = StateChunks::Parse(after);
    std::fprintf(stderr, "a failed load changed the machine:");
    for (std::size_t i = 0; i < a.Entries().size() && i < b.Entries().size(); ++i) {
        const auto& x = a.Entries()[i].payload;
        const auto& y = b.Entries()[i].payload;
        if (x.size() != y.size() || !std::equal(x.begin(), x.end(), y.begin()))
            std::fprintf(stderr, " %s", a.Entries()[i].tag.Text().c_str());
    }
    std::fprintf(stderr, "\n");
}

void Run(TKUVOBoard& board, int32_t tstates) {
    board.CycleBudget.store(tstates);
    board.Execute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzBoard& fixture = Fixture();
    TKUVOBoard& board = *fixture.board;
    if (!board.ColdReset()) std::abort();
    Run(board, 3000);
    const uint8_t mode = size > 0 ? data[0] : 0;
    std::span<const uint8_t> rest(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    const std::vector<uint8_t> before = Saved(board);
    std::vector<uint8_t> file;
    if (mode & 1) {
        std::vector<uint8_t> chunks;
        try {
            chunks = Merge(before, rest);
        } catch (const StateError&) {
            return 0;  // not chunks
        }
        StateInfo info;
        info.tstates = board.TStatesSinceReset();
        info.program = "state_fuzz";
        file = EncodeStateFile(info, chunks);
        rest = file;
    }
    try {
        LoadMachineStateFile(board, rest, (mode & 2) != 0);
    } catch (const StateError&) {
        const std::vector<uint8_t> after = Saved(board);
        if (after != before) {
            ReportChange(before, after);
            std::abort();
        }
        return 0;
    }
    Run(board, 5000);
    Saved(board);
    return 0;
}

#ifdef KUVO_STATE_FUZZ_SEEDS
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: state_fuzz_seeds FOLDER\n");
        return 1;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    TKUVOBoard& board = *Fixture().board;
    auto write = [&folder](const char* name, uint8_t mode, std::span<const uint8_t> bytes) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.put(static_cast<char>(mode));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    struct Seed {
        const char* name;
        int32_t tstates;  // run after the cold reset
    };
    for (const Seed& seed : {Seed{"reset", 0}, Seed{"running", 20000}, Seed{"frame", 319488}}) {
        if (!board.ColdReset()) return 1;
        if (seed.tstates > 0) Run(board, seed.tstates);
        const std::vector<uint8_t> file = SaveMachineStateFile(board, {}, "state_fuzz_seeds");
        write((std::string(seed.name) + ".state").c_str(), 0, file);
        // The small chunks (the devices') of one moment, each a seed of its own.
        if (seed.tstates != 20000) continue;
        const DecodedState decoded = DecodeStateFile(file);
        const StateChunks chunks = StateChunks::Parse(decoded.chunks);
        for (const StateChunks::Entry& chunk : chunks.Entries()) {
            if (chunk.payload.size() > 2048) continue;
            StateWriter w;
            w.BeginChunk(chunk.tag, chunk.version);
            w.Bytes(chunk.payload.data(), chunk.payload.size());
            w.EndChunk();
            std::string tag = chunk.tag.Text();
            for (char& c : tag)
                if (c == ' ') c = '_';
            write((std::string(seed.name) + "." + tag).c_str(), 1, w.Data());
        }
    }
    return 0;
}
#endif
