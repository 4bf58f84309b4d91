// Boards for the saved-state tests: each with its own recording host, a sound
// mixer that plays by emulated time (so the sound is deterministic and
// recorded) and the console port collected, in a scratch folder that holds
// config.txt and the images.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/sound_mixer.h"
#include "machine/board.h"
#include "machine/fake_host.h"
#include "machine/z80_thread.h"
#include "state/state_file.h"
#include "state/state_io.h"
#include "video/video.h"

namespace state_test {

namespace fs = std::filesystem;

constexpr int32_t kFrame = TKUVOVideo::kCyclesPerLine * TKUVOVideo::kLinesPerFrame;  // 319488

struct Machine {
    explicit Machine(const fs::path& dir) {
        sound.SetRecorder([this](const int16_t* frames, uint32_t count) {
            audio.insert(audio.end(), frames, frames + 2 * count);
        });
        BoardOptions options;
        options.workDir = dir;
        options.startThreads = false;
        options.sound = &sound;
        board = std::make_unique<TKUVOBoard>(host, options);
        board->Registers().R = 0;  // the power-on R is random
        board->SetDebugPortHandler([this](uint8_t port, uint8_t value) {
            if (port == 0x3E)
                console.push_back(static_cast<char>(value));
            else
                console += "<exit " + std::to_string(value) + ">";
        });
    }
    ~Machine() { board.reset(); }

    // Slices as the CPU thread runs them: whole instructions until the budget is spent.
    void Run(int32_t budget) { board->RunFor(budget); }
    void RunTo(uint64_t tstates) {
        while (board->TStatesSinceReset() < tstates)
            Run(static_cast<int32_t>(
                std::min<uint64_t>(Z80Thread::kSliceBudget, tstates - board->TStatesSinceReset())));
    }
    // One instruction (with an interrupt it leads to).
    void Step() { board->RunFor(1); }

    std::vector<uint8_t> Save(StateScope scope = StateScope::File) {
        StateWriter w;
        board->SaveState(w, scope);
        return w.Take();
    }
    std::vector<uint32_t> Picture() const {
        std::vector<uint32_t> image(TKUVOVideo::kImageWidth * TKUVOVideo::kImageHeight);
        board->GetVideo().Present(image.data());
        return image;
    }

    FakeHost host;
    SoundMixer sound{SoundMixer::Clock::Emulated};
    std::vector<int16_t> audio;
    std::string console;
    std::unique_ptr<TKUVOBoard> board;
};

// Where two chunk streams first differ, by chunk: empty when they are equal.
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a == b) return {};
    const StateChunks ca = StateChunks::Parse(a);
    const StateChunks cb = StateChunks::Parse(b);
    for (size_t i = 0; i < ca.Entries().size() && i < cb.Entries().size(); ++i) {
        const auto& x = ca.Entries()[i];
        const auto& y = cb.Entries()[i];
        if (!(x.tag == y.tag))
            return "chunk " + std::to_string(i) + ": " + x.tag.Text() + " / " + y.tag.Text();
        if (x.payload.size() != y.payload.size()) return x.tag.Text() + ": lengths differ";
        for (size_t j = 0; j < x.payload.size(); ++j)
            if (x.payload[j] != y.payload[j])
                return x.tag.Text() + " differs at byte " + std::to_string(j) + ": " +
                       std::to_string(x.payload[j]) + " / " + std::to_string(y.payload[j]);
    }
    return "the chunk lists differ";
}

// A chunk stream rebuilt with changes: edit sees each chunk and may change
// its version or payload, or return false to leave it out.
struct ChunkEdit {
    StateTag tag;
    uint16_t version;
    std::vector<uint8_t> payload;
};
inline std::vector<uint8_t> EditChunks(const std::vector<uint8_t>& chunks,
                                       const std::function<bool(ChunkEdit&)>& edit) {
    StateWriter w;
    const StateChunks index = StateChunks::Parse(chunks);
    for (const auto& e : index.Entries()) {
        ChunkEdit c{e.tag, e.version, {e.payload.begin(), e.payload.end()}};
        if (!edit(c)) continue;
        w.BeginChunk(c.tag, c.version);
        w.Bytes(c.payload.data(), c.payload.size());
        w.EndChunk();
    }
    return w.Take();
}

// A scratch folder per test, removed at the end.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            "kuvo_state_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path Write(const fs::path& name, const std::vector<uint8_t>& bytes) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void WriteText(const fs::path& name, const std::string& text) const {
        Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::vector<uint8_t> Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A folder with a test program of tests/roms as its boot ROM.
    fs::path UseRom(const std::string& rom, const std::string& moreConfig = "") const {
        fs::copy_file(fs::path(KUVO_TEST_ROM_DIR) / (rom + ".bin"), dir_ / "boot.bin",
                      fs::copy_options::overwrite_existing);
        WriteText("config.txt", "bootrom boot.bin\n" + moreConfig);
        return dir_;
    }
    // The address of a label of a test program.
    static uint16_t Label(const std::string& rom, const std::string& label) {
        std::ifstream in(fs::path(KUVO_TEST_ROM_DIR) / (rom + ".sym"));
        std::string name, equ, value;
        while (in >> name >> equ >> value)
            if (name == label && value.size() > 1 && value.back() == 'H')
                return static_cast<uint16_t>(std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
        ADD_FAILURE() << "no label " << label << " in " << rom;
        return 0;
    }

    fs::path dir_;
};

}  // namespace state_test
