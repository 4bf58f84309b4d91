// The I/O port map, the status bytes, the periodic check that clocks every
// device after each instruction, the interrupt vector and the CP/M trace.
#include <algorithm>

#include "devices/audio.h"
#include "devices/keyboard.h"
#include "devices/maths_assist.h"
#include "devices/mouse.h"
#include "devices/pic.h"
#include "devices/sd_card.h"
#include "devices/timer.h"
#include "machine/board.h"
#include "video/video.h"

namespace {
// Bit n of this constant is read through port 0x09 with n in the port
// address's bits 11-8.
constexpr uint16_t kHardwareFlags = 0x0664;
}  // namespace

uint8_t TKUVOBoard::ReadPort(uint16_t address) {
    const uint8_t v = ReadDevicePort(address);
    if (portsWatched_ && Executing()) [[unlikely]] {
        if (replaying_)
            HistoryAccess(AccessKind::In, address, v);
        else
            debug_->PortAccess(AccessKind::In, address, v);
    }
    return v;
}

uint8_t TKUVOBoard::ReadDevicePort(uint16_t address) {
    TouchDevices();
    const unsigned port = address & 0x3F;
    switch (port) {
        case 0x00: return sys_mem_select;
        case 0x01:
            return static_cast<uint8_t>(mouse_->DeviceData() << 7 | mouse_->DeviceClock() << 6 |
                                        keyboard_->DeviceData() << 5 | keyboard_->DeviceClock() << 4 |
                                        video_->IsRasterPending() << 3 | timer_->IsIRQSet() << 2 |
                                        mouse_->HasByte() << 1 | keyboard_->HasByte());
        case 0x02: return keyboard_->ReadByte();
        case 0x03: return mouse_->ReadByte();
        case 0x06: return static_cast<uint8_t>((sdCard_->GetControlBits() << 2) & 0x0C);
        case 0x07: return video_->ReadStatus(address);
        case 0x08: return audio_->ReadStatus();
        case 0x09: {
            const unsigned n = (address >> 8) & 0x0F;
            const auto value =
                static_cast<uint8_t>(((kHardwareFlags >> n) & 1) << 7 | sdCard_->IsBusy() << 6 | 1 << 5 |
                                     pic_->IsDataReady() << 4 | timer_->IsIRQSet() << 2 |
                                     mouse_->HasByte() << 1 | keyboard_->HasByte());
            diag_.Post(DiagCategory::KUVOMisc, "Read from SysHW Port (0x%4.4x): 0x%2.2x @ 0x%4.4x", address,
                       value, regs.PC);
            return value;
        }
        case 0x0A: return sdCard_->SPIRead();
        case 0x0B: return sys_alt_write_page;
        case 0x0D: return pic_->ReadData();
        case 0x20: return sys_low_page;
        default: break;
    }
    if (port >= 0x10 && port <= 0x1F) return audio_->ReadChannelRegister(static_cast<uint8_t>(port));
    if (port >= 0x30) diag_.Post(DiagCategory::CPU, "Read from Port 0x%2.2x @ 0x%4.4x", address, regs.PC);
    return 0x00;
}

void TKUVOBoard::PostPortWrite(const char* name, uint8_t v) {
    if (!diag_.IsEnabled(DiagCategory::KUVOMisc)) return;
    diag_.Post(DiagCategory::KUVOMisc, (std::string(name) + " Write 0x%2.2x @ 0x%4.4x").c_str(), v, regs.PC);
}

void TKUVOBoard::WritePort(uint16_t address, uint8_t v) {
    if (portsWatched_ && Executing()) [[unlikely]] {
        if (replaying_)
            HistoryAccess(AccessKind::Out, address, v);
        else
            debug_->PortAccess(AccessKind::Out, address, v);
    }
    TouchDevices();
    const unsigned port = address & 0x3F;
    switch (port) {
        case 0x00:
            sys_mem_select = v;
            UpdatePaging();
            PostPortWrite("sys_mem_select", v);
            return;
        case 0x01:
            sys_irq_enable = v;
            PostPortWrite("sys_irq_enable", v);
            return;
        case 0x02:  // interrupt acknowledge, bit 0 upwards
            if (v & 0x01) keyboard_->ClearIRQFlag();
            if (v & 0x02) mouse_->ClearIRQFlag();
            if (v & 0x04) timer_->ClearIRQ();
            for (int channel = 0; channel < 4; ++channel)
                if (v & (0x10 << channel)) audio_->ClearLoopFlag(channel);
            return;
        case 0x03:  // PS/2 lines: a 1 pulls the line low; the mouse first
            mouse_->SetHostLines((v & 0x40) != 0, (v & 0x80) != 0);
            keyboard_->SetHostLines((v & 0x10) != 0, (v & 0x20) != 0);
            return;
        case 0x05: sdCard_->SetExtraBits(v); return;
        case 0x06: sdCard_->SetControlBits(v); return;
        case 0x07: timer_->SetSeed(v); return;
        case 0x08: audio_->WriteChannelEnable(v); return;
        case 0x0A: sdCard_->SPIWrite(v); return;
        case 0x0B:
            sys_alt_write_page = v;
            UpdatePaging();
            PostPortWrite("sys_alt_write_page", v);
            return;
        case 0x0D: pic_->SetLines((v & 0x02) != 0, (v & 0x01) != 0); return;
        case 0x20:
            sys_low_page = v & 0x0F;
            UpdatePaging();
            PostPortWrite("sys_low_page", v);
            return;
        case 0x21: {
            const uint16_t base = static_cast<uint16_t>((v & 7) * 0x2000);
            sys_vram_location = base == 0 ? 0x2000 : base;
            UpdatePaging();
            diag_.Post(DiagCategory::KUVOMisc, "sys_vram_location Write 0x%2.2x (0x%4.4x) @ 0x%4.4x", v,
                       sys_vram_location, regs.PC);
            return;
        }
        default: break;
    }
    if (port >= 0x10 && port <= 0x1F) {
        audio_->WriteChannelRegister(static_cast<uint8_t>(port),
                                     static_cast<uint16_t>((address & 0xFF00) | v));
    } else if (port >= 0x30) {
        diag_.Post(DiagCategory::CPU, "Wrote 0x%2.2x to Port 0x%2.2x @ 0x%4.4x", v, address, regs.PC);
        if ((port == 0x3E || port == 0x3F) && debugPortHandler_ && !replaying_)
            debugPortHandler_(static_cast<uint8_t>(port), v);
    }
}

void TKUVOBoard::SyncDevices() {
    const int32_t c = pendingCycles_;
    pendingCycles_ = 0;
    rasterRequest_ = video_->Clock(c);
    const bool timer = timer_->Clock(c);
    const bool keyboard = keyboard_->Clock(c);
    const bool mouse = mouse_->Clock(c);
    sdCard_->Clock(c);

    const auto cycles = static_cast<uint32_t>(c);
    statistics_.executedTStates.store(statistics_.executedTStates.load(std::memory_order_relaxed) + cycles,
                                      std::memory_order_relaxed);
    totalTStates_ += cycles;

    // The audio request is looked at once every 5025 T-states and is false in between.
    bool audio = false;
    audio_->Elapse(cycles);
    AudioCycles += cycles;
    if (AudioCycles >= kAudioUpdatePeriod) {
        audioFilling_ = true;  // the play cursors read now are the host's input
        audio_->Update();
        audioFilling_ = false;
        AudioCycles -= kAudioUpdatePeriod;
        audio = (audio_->ReadStatus() & 0xF0) != 0;
    }
    deviceSources_ = static_cast<unsigned>(keyboard) | static_cast<unsigned>(mouse) << 1 |
                     static_cast<unsigned>(timer) << 2 | static_cast<unsigned>(audio) << 3;

    int32_t next = static_cast<int32_t>(kAudioUpdatePeriod - AudioCycles);
    next = std::min(next, video_->CyclesToNextEvent());
    next = std::min(next, timer_->CyclesToNextEvent());
    next = std::min(next, keyboard_->CyclesToNextEvent());
    next = std::min(next, mouse_->CyclesToNextEvent());
    next = std::min(next, sdCard_->CyclesToNextEvent());
    // An audio request lasts one check only: look again after the next instruction.
    eventCycles_ = audio ? 0 : next;
}

bool TKUVOBoard::CatchUpAndCheck() {
    if (stopRequested_.load(std::memory_order_relaxed) &&
        stopRequested_.exchange(false, std::memory_order_relaxed))
        CycleBudget.store(0, std::memory_order_relaxed);
    const int32_t breakpoint = BreakpointAddress.load(std::memory_order_relaxed);
    const bool hit = static_cast<int32_t>(regs.PC) == breakpoint;
    if (hit) {
        CycleBudget.store(-10, std::memory_order_relaxed);
        RunFlag.store(false, std::memory_order_relaxed);
    }
    const int32_t budget = CycleBudget.load(std::memory_order_relaxed);

    // Hand over when a device is due, and when the run ends here, so that the
    // devices are current between runs.
    bool keys = hostKeys_.load(std::memory_order_relaxed) && hostKeys_.exchange(false);
    if (history_) [[unlikely]]
        keys = HistoryTakeInput(keys) || keys;
    if (keys || pendingCycles_ >= eventCycles_ || (budget <= 0 && pendingCycles_ > 0)) SyncDevices();
    if (hit) {
        // The picture shows the frame as far as it has been drawn; the
        // emulated timing goes on as if the stop had not happened.
        eventCycles_ = 0;
        showingStop_ = true;
        video_->ShowDrawnLines(true);
        if (video_->Viewers().Wanted()) video_->CaptureForViewers(true);
        host_.RepaintScreen();
    }

    IrqPending = (sys_irq_enable & 0x80) && (rasterRequest_ || (deviceSources_ & sys_irq_enable & 0x0F) != 0);

    // Look closer again at the next device event or at the end of the budget,
    // whichever comes first; after every instruction while a breakpoint is
    // set or a request waits (with interrupts disabled), so the fast path
    // need not test the request.
    if (IrqPending || static_cast<uint32_t>(breakpoint) <= 0xFFFF) {
        checkCycles_.store(0, std::memory_order_relaxed);
    } else {
        checkCycles_.store(static_cast<int32_t>(std::min<int64_t>(
                               eventCycles_, int64_t{pendingCycles_} + std::max(budget, int32_t{0}))),
                           std::memory_order_seq_cst);
        // RequestNmi, StopRun, the host keys and SetBreakpoint set their flag
        // or address, then clear the threshold. If that clear came before the
        // store above, the change is seen here; the threshold is cleared
        // again, so the request is not lost.
        if (NmiPending.load(std::memory_order_seq_cst) || stopRequested_.load(std::memory_order_seq_cst) ||
            hostKeys_.load(std::memory_order_seq_cst) ||
            BreakpointAddress.load(std::memory_order_seq_cst) != breakpoint)
            checkCycles_.store(0, std::memory_order_relaxed);
    }
    if (history_) [[unlikely]]
        HistoryAfterCheck();
    return IrqPending || NmiPending.load(std::memory_order_relaxed);
}

int32_t TKUVOBoard::InterruptVector() {
    int32_t value = kNoInterrupt;
    if (NmiPending.exchange(false, std::memory_order_relaxed)) {
        value = kNmi;
        if (history_) [[unlikely]]
            HistoryNmiTaken();
    } else if (IrqPending && regs.IFF1) {
        IrqPending = false;  // the next check recomputes the request from its sources
        value = 1;
    } else {
        return kNoInterrupt;
    }
    // The interrupt entry may spend T-states that no periodic check sees and
    // so end the run: the devices are brought up to date first, and the next
    // check looks closer (the request, the budget left).
    if (pendingCycles_ > 0) SyncDevices();
    if (debugHooks_ && (replaying_ || debug_->Active())) debug_->InterruptEntry();
    checkCycles_.store(0, std::memory_order_relaxed);
    return value;
}

void TKUVOBoard::TrapHook(Z80Registers* r) {
    DiagChannel* channel = diag_.Get();
    if (channel == nullptr) return;
    channel->AddMessage(DiagCategory::Unused,
                        FormatC("PC=0x%4.4x: CPM %s DSK=0x%2.2x TRK=0x%4.4x SEC=0x%4.4x BUF=0x%4.4x", r->PC,
                                (r->AF & 0x01) ? "WR" : "RD", (r->AF >> 8) & 0xFF, r->DE, r->BC, r->HL));
    channel->AddMessage(DiagCategory::Unused, FormatC("Offset=0x%8.8x", r->DE * 0x8000 + r->BC * 0x200));
}
