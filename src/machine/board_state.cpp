// The board's saved state: the processor, the system registers and the
// board's own timing, the boot ROM and RAM, then the video's chunks and one
// chunk per device, each written and read by its owner.
#include <algorithm>
#include <string>

#include "machine/board.h"
#include "state/state_file.h"

namespace {

constexpr StateTag kCpuTag{"CPU "};
constexpr uint16_t kCpuVersion = 1;
constexpr StateTag kBoardTag{"BORD"};
constexpr uint16_t kBoardVersion = 1;
constexpr StateTag kRomTag{"BROM"};
constexpr uint16_t kRomVersion = 1;
constexpr StateTag kRamTag{"RAM "};
constexpr uint16_t kRamVersion = 1;

std::string TagText(StateTag tag) {
    std::string text = tag.Text();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The chunk with the tag; a StateError when the state has none or when its
// version is newer than this code reads.
StateReader Required(const StateChunks& chunks, StateTag tag, uint16_t version) {
    std::optional<StateReader> r = chunks.Find(tag);
    if (!r) throw StateError("The machine state is incomplete: it has no " + TagText(tag) + " section.");
    if (r->Version() > version)
        throw StateError("This state was saved by a newer version of the emulator (its " + TagText(tag) +
                         " section is version " + std::to_string(r->Version()) + ").");
    return *r;
}

// Register cells that hold 16 bits, 8 bits and a flag.
uint32_t Cell(StateReader& r, uint32_t high, const char* what) { return r.Ranged<uint32_t>(0, high, what); }

}  // namespace

void TKUVOBoard::SaveState(StateWriter& w, StateScope scope) {
    // The devices are brought up to date, so nothing is left gathered; the
    // next check looks closer, as it would after any hand-over.
    if (pendingCycles_ > 0) SyncDevices();
    checkCycles_.store(0, std::memory_order_relaxed);
    SaveChunks(w, scope);
}

void TKUVOBoard::SaveChunks(StateWriter& w, StateScope scope) {
    w.BeginChunk(kCpuTag, kCpuVersion);
    for (const uint32_t cell :
         {regs.AF, regs.BC, regs.DE, regs.HL, regs.IX, regs.IY, regs.PC, regs.SP, regs.AF_, regs.BC_,
          regs.DE_, regs.HL_, regs.IFF1, regs.IFF2, regs.HALT, regs.IM, regs.I, regs.R, regs.R7})
        w.U32(cell);
    w.EndChunk();

    w.BeginChunk(kBoardTag, kBoardVersion);
    w.U8(sys_mem_select);
    w.U8(sys_alt_write_page);
    w.U8(sys_low_page);
    w.U16(sys_vram_location);
    w.U8(sys_irq_enable);
    w.Bool(NmiPending.load(std::memory_order_relaxed));
    w.Bool(IrqPending);
    w.Bool(rasterRequest_);
    w.U8(static_cast<uint8_t>(deviceSources_));
    w.U32(AudioCycles);
    w.U64(totalTStates_);
    w.U64(totalTStates_ - resetTStates_);
    w.EndChunk();

    w.BeginChunk(kRomTag, kRomVersion);
    w.Bytes(rom_.data(), rom_.size());
    w.EndChunk();

    w.BeginChunk(kRamTag, kRamVersion);
    w.Bytes(ram_.get(), kRamSize);
    w.EndChunk();

    w.BeginChunk(TKUVOVideo::kStateTag, TKUVOVideo::kStateVersion);
    video_->SaveState(w);
    w.EndChunk();
    w.BeginChunk(TKUVOVideo::kMemoryStateTag, TKUVOVideo::kMemoryStateVersion);
    video_->SaveMemories(w);
    w.EndChunk();
    if (scope == StateScope::File) {
        w.BeginChunk(TKUVOVideo::kPictureStateTag, TKUVOVideo::kPictureStateVersion);
        video_->SavePicture(w);
        w.EndChunk();
    }

    auto device = [&w](const auto& d, StateTag tag, uint16_t version) {
        w.BeginChunk(tag, version);
        d.SaveState(w);
        w.EndChunk();
    };
    device(*pic_, TKUVOPIC::kStateTag, TKUVOPIC::kStateVersion);
    device(*timer_, TKUVOTimer::kStateTag, TKUVOTimer::kStateVersion);
    device(*keyboard_, TKUVOKeyboard::kStateTag, TKUVOKeyboard::kStateVersion);
    device(*mouse_, TKUVOMouse::kStateTag, TKUVOMouse::kStateVersion);
    device(*maths_, TKUVOMathsAssist::kStateTag, TKUVOMathsAssist::kStateVersion);
    device(*sdCard_, TKUVOSDCard::kStateTag, TKUVOSDCard::kStateVersion);
    const SoundOutput& sound = options_.sound ? *options_.sound : *ownSound_;
    device(sound, SoundOutput::kStateTag, SoundOutput::kStateVersion);
    device(*audio_, TKUVOAudioSystem::kStateTag, TKUVOAudioSystem::kStateVersion);
}

void TKUVOBoard::LoadState(std::span<const uint8_t> chunks, const StateLoadOptions& options) {
    // What can be told without touching the machine is told first: the
    // framing, every chunk there and not too new, and the boot ROM.
    const StateChunks index = StateChunks::Parse(chunks);
    CheckChunks(index, options.scope);

    StateWriter backup;
    SaveState(backup, options.scope);
    try {
        LoadChunks(index, options);
    } catch (...) {
        // The machine as it was: its own state always loads.
        LoadChunks(StateChunks::Parse(backup.Data()), StateLoadOptions{options.scope, true});
        throw;
    }
    if (options.scope == StateScope::File) {
        // Another moment altogether: the debugger's view of the calls and the
        // history kept of this run no longer lead up to it.
        debug_->MachineReset();
        if (HistoryEnabled()) RestartHistory();
        video_->ShowLoadedSettings();
    }
}

void TKUVOBoard::CheckChunks(const StateChunks& index, StateScope scope) const {
    Required(index, kCpuTag, kCpuVersion);
    Required(index, kBoardTag, kBoardVersion);
    Required(index, kRamTag, kRamVersion);
    Required(index, TKUVOVideo::kStateTag, TKUVOVideo::kStateVersion);
    Required(index, TKUVOVideo::kMemoryStateTag, TKUVOVideo::kMemoryStateVersion);
    if (scope == StateScope::File)
        Required(index, TKUVOVideo::kPictureStateTag, TKUVOVideo::kPictureStateVersion);
    Required(index, TKUVOPIC::kStateTag, TKUVOPIC::kStateVersion);
    Required(index, TKUVOTimer::kStateTag, TKUVOTimer::kStateVersion);
    Required(index, TKUVOKeyboard::kStateTag, TKUVOKeyboard::kStateVersion);
    Required(index, TKUVOMouse::kStateTag, TKUVOMouse::kStateVersion);
    Required(index, TKUVOMathsAssist::kStateTag, TKUVOMathsAssist::kStateVersion);
    Required(index, TKUVOSDCard::kStateTag, TKUVOSDCard::kStateVersion);
    Required(index, SoundOutput::kStateTag, SoundOutput::kStateVersion);
    Required(index, TKUVOAudioSystem::kStateTag, TKUVOAudioSystem::kStateVersion);

    StateReader rom = Required(index, kRomTag, kRomVersion);
    std::array<uint8_t, kRomSize> saved{};
    rom.Bytes(saved.data(), saved.size());
    rom.ExpectEnd();
    if (saved != rom_) throw StateError("This state was saved with another boot ROM.");
}

void TKUVOBoard::LoadChunks(const StateChunks& index, const StateLoadOptions& options) {
    {
        StateReader r = Required(index, kCpuTag, kCpuVersion);
        Z80Registers loaded{};
        for (uint32_t* cell : {&loaded.AF, &loaded.BC, &loaded.DE, &loaded.HL, &loaded.IX, &loaded.IY,
                               &loaded.PC, &loaded.SP, &loaded.AF_, &loaded.BC_, &loaded.DE_, &loaded.HL_})
            *cell = Cell(r, 0xFFFF, "a register pair");
        loaded.IFF1 = Cell(r, 1, "an interrupt flip-flop");
        loaded.IFF2 = Cell(r, 1, "an interrupt flip-flop");
        loaded.HALT = Cell(r, 1, "the HALT state");
        loaded.IM = Cell(r, 2, "the interrupt mode");
        loaded.I = Cell(r, 0xFF, "register I");
        loaded.R = r.U32();
        loaded.R7 = Cell(r, 0xFF, "register R");
        r.ExpectEnd();
        regs = loaded;
    }
    {
        StateReader r = Required(index, kBoardTag, kBoardVersion);
        const uint8_t memSelect = r.U8();
        const uint8_t altWritePage = r.U8();
        const uint8_t lowPage = r.Ranged<uint8_t>(0, 0x0F, "the low page");
        const uint16_t vramLocation = r.Ranged<uint16_t>(0x2000, 0xE000, "the video window");
        if (vramLocation % 0x2000 != 0) r.Fail("the video window out of range");
        const uint8_t irqEnable = r.U8();
        const bool nmi = r.Bool();
        const bool irq = r.Bool();
        const bool raster = r.Bool();
        const uint8_t sources = r.Ranged<uint8_t>(0, 0x0F, "the interrupt sources");
        const uint32_t audioCycles = r.U32();  // a HALT may gather many periods at once
        const uint64_t total = r.U64();
        const uint64_t sinceReset = r.Ranged<uint64_t>(0, total, "the T-states since the reset");
        r.ExpectEnd();
        sys_mem_select = memSelect;
        sys_alt_write_page = altWritePage;
        sys_low_page = lowPage;
        sys_vram_location = vramLocation;
        sys_irq_enable = irqEnable;
        NmiPending.store(nmi, std::memory_order_relaxed);
        IrqPending = irq;
        rasterRequest_ = raster;
        deviceSources_ = sources;
        AudioCycles = audioCycles;
        totalTStates_ = total;
        resetTStates_ = total - sinceReset;
    }
    {
        StateReader r = Required(index, kRamTag, kRamVersion);
        r.Bytes(ram_.get(), kRamSize);
        r.ExpectEnd();
    }

    StateReader memories = Required(index, TKUVOVideo::kMemoryStateTag, TKUVOVideo::kMemoryStateVersion);
    video_->LoadMemories(memories);
    StateReader video = Required(index, TKUVOVideo::kStateTag, TKUVOVideo::kStateVersion);
    video_->LoadState(video);
    if (options.scope == StateScope::File) {
        StateReader picture = Required(index, TKUVOVideo::kPictureStateTag, TKUVOVideo::kPictureStateVersion);
        video_->LoadPicture(picture);
    } else {
        video_->ForgetLineColours();
    }

    auto device = [&index](auto& d, StateTag tag, uint16_t version) {
        StateReader r = Required(index, tag, version);
        d.LoadState(r);
        r.ExpectEnd();
    };
    device(*pic_, TKUVOPIC::kStateTag, TKUVOPIC::kStateVersion);
    device(*timer_, TKUVOTimer::kStateTag, TKUVOTimer::kStateVersion);
    device(*keyboard_, TKUVOKeyboard::kStateTag, TKUVOKeyboard::kStateVersion);
    device(*mouse_, TKUVOMouse::kStateTag, TKUVOMouse::kStateVersion);
    device(*maths_, TKUVOMathsAssist::kStateTag, TKUVOMathsAssist::kStateVersion);
    {
        // A snapshot of this run is of the card the board has.
        StateReader r = Required(index, TKUVOSDCard::kStateTag, TKUVOSDCard::kStateVersion);
        sdCard_->LoadState(r, options.acceptChangedCard || options.scope == StateScope::Snapshot);
        r.ExpectEnd();
    }
    {
        // Before the audio system, which goes on from the output's play cursors.
        // The payload is the output's own: another kind of output reads none of it.
        StateReader r = Required(index, SoundOutput::kStateTag, SoundOutput::kStateVersion);
        (options_.sound ? *options_.sound : static_cast<SoundOutput&>(*ownSound_)).LoadState(r);
    }
    device(*audio_, TKUVOAudioSystem::kStateTag, TKUVOAudioSystem::kStateVersion);

    // Nothing is gathered; the first check after this hands over to the
    // devices and works out their next event and the request afresh.
    pendingCycles_ = 0;
    eventCycles_ = 0;
    checkCycles_.store(0, std::memory_order_relaxed);
    UpdatePaging();
}
