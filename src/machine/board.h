// TKUVOBoard: the emulated board. It is the Z80 (it derives from z80cpu and
// implements its bus) and owns everything the processor can reach: the boot
// ROM, 512 KB of paged system RAM, the system registers and one object per
// device. It decodes every memory and port access, clocks the devices after
// every instruction, merges their interrupt requests, reads config.txt at
// every cold reset and owns the CPU thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "debug/debug_core.h"
#include "devices/audio.h"
#include "devices/keyboard.h"
#include "devices/maths_assist.h"
#include "devices/mouse.h"
#include "devices/pic.h"
#include "devices/sd_card.h"
#include "devices/sound_mixer.h"
#include "devices/timer.h"
#include "host/diagnostics.h"
#include "host/host.h"
#include "host/sound_output.h"
#include "state/history.h"
#include "state/state_io.h"
#include "video/video.h"
#include "z80/z80cpu.h"

class StateChunks;
class Z80Thread;
class PacingClock;
class ScreenBuffer;
class VideoThread;

// The two statistics counters the debugger turns into MHz and frames per
// second. Each has one writer; the reader zeroes them, and a lost increment
// only disturbs one reading.
struct BoardStatistics {
    std::atomic<uint32_t> executedTStates{0};
    std::atomic<uint32_t> frames{0};
};

struct BoardOptions {
    // Holds config.txt; relative image names are taken from here.
    std::filesystem::path workDir = ".";
    // Create and start the CPU thread (the headless runner drives the
    // processor itself and leaves this off).
    bool startThreads = true;
    // Host time for the CPU thread's pacing; null for the host's own clock.
    PacingClock* pacingClock = nullptr;
    // Where the sound channels play (not owned; it must outlive the board).
    // Null: the board keeps a silent output of its own that plays by host
    // time, so the channels advance as if they were heard.
    SoundOutput* sound = nullptr;
    // Where the display thread puts the scaled picture (not owned; it must
    // outlive the board). Null: the display thread only counts its passes.
    ScreenBuffer* screen = nullptr;
};

// What a saved state holds: File, everything (for a file the user keeps);
// Snapshot, what the in-memory history needs (no SD card identity check and
// no drawn picture).
enum class StateScope { File, Snapshot };

struct StateLoadOptions {
    StateScope scope = StateScope::File;
    // Load even when the SD card image is not the one the state was saved with.
    bool acceptChangedCard = false;
};

class TKUVOBoard final : public z80cpu, public VideoBus, public DebugTarget {
public:
    static constexpr uint32_t kRamSize = 0x80000;
    static constexpr uint32_t kRomSize = 0x200;
    static constexpr uint32_t kAudioUpdatePeriod = TKUVOAudioSystem::kUpdatePeriod;
    static constexpr int32_t kBreakpointOff = -1;

    TKUVOBoard(Host& host, BoardOptions options = {});
    virtual ~TKUVOBoard();

    // ---- Bus interface -----------------------------------------------------
    uint8_t ReadPort(uint16_t port) override;
    void WritePort(uint16_t port, uint8_t value) override;
    uint8_t ReadMemoryAlt(uint16_t address) override { return ReadMemory(address); }
    void WriteMemoryAlt(uint16_t address, uint8_t v) override { WriteMemory(address, v); }
    // Plain RAM and ROM are mapped in the processor's direct page table,
    // which the paging registers fill in, so the processor reaches them
    // itself; only pages that hold a device window come here. Other callers
    // (the debugger, the tests) take the same two paths.
    uint8_t ReadMemory(uint16_t address) override {
        if (const uintptr_t base = directRead_[address >> kDirectPageShift]) [[likely]]
            return *reinterpret_cast<const uint8_t*>(base + address);
        return DecodeRead(address);
    }
    void WriteMemory(uint16_t address, uint8_t v) override {
        if (const uintptr_t base = directWrite_[address >> kDirectPageShift]) [[likely]] {
            *reinterpret_cast<uint8_t*>(base + address) = v;
            return;
        }
        DecodeWrite(address, v);
    }
    void TrapHook(Z80Registers* registers) override;
    void RetiHook() override {}
    void RetnHook() override {}
    // After every instruction. The devices are clocked lazily: the board
    // gathers the instructions' T-states and hands them over in one Clock
    // call when a device is due to change by itself (the earliest of their
    // next events) or before the processor touches any device. Between those
    // points no interrupt source can change, so the request stays as it was
    // last computed and every interrupt is taken after the same instruction
    // as with a Clock call per instruction.
    //
    // One comparison decides whether to look closer: checkCycles_ is the
    // device event, capped by what is left of the run's budget (so the
    // devices are current whenever a run ends), or 0 while a breakpoint is
    // set, a maskable request waits, a device has just been touched or an
    // NMI, a StopRun, a host key or a breakpoint has been asked for.
    bool PeriodicCheck(int32_t tstates) override {
        pendingCycles_ += tstates;
        if (pendingCycles_ >= checkCycles_.load(std::memory_order_relaxed)) [[unlikely]]
            return CatchUpAndCheck();
        return false;  // no request: IrqPending and NmiPending are false here
    }
    int32_t InterruptVector() override;
    bool DebugBeforeInstruction() override;

    // The full memory decode, for addresses whose page holds a device window
    // or is watched by the debugger.
    [[gnu::cold, gnu::noinline]] uint8_t DecodeRead(uint16_t address);
    [[gnu::cold, gnu::noinline]] void DecodeWrite(uint16_t address, uint8_t v);

    // ---- Debugging ---------------------------------------------------------------
    // The debugger core: only whoever holds the processor may use it.
    DebugCore& Debugger() { return *debug_; }
    // One instruction, for a debugger that holds the processor (Step Into).
    void Step();
    // Symbol files loaded at every cold reset besides those config.txt names
    // (the headless runner's --symbols); loaded now too.
    void AddSymbolFile(const std::filesystem::path& file);
    // Where log points' lines go besides the diagnostics channel (empty: nowhere).
    void SetDebugLogHandler(std::function<void(const std::string&)> handler) {
        debugLog_ = std::move(handler);
    }

    // DebugTarget.
    const Z80Registers& DebugRegisters() const override { return regs; }
    uint8_t PeekMemory(uint16_t address) const override;
    void PeekInstruction(uint16_t pc, uint8_t* bytes) const override;
    const uintptr_t* FetchPages() const override { return directFetch_.data(); }
    int UpperPage() const override { return static_cast<int>(upperReadBase_ / 0x8000); }
    void WatchesChanged() override;
    void DebugLog(const std::string& line) override;

    // The LineCop's write into the palette and register space (0x000-0x7FF),
    // whatever the paging registers say.
    void WriteRegisterSpace(uint16_t address, uint16_t value) override;
    uint16_t InstructionAddress() const override { return instructionPc_; }

    // ---- Video viewers ---------------------------------------------------------
    // A snapshot of the video for the viewers, now: CPU thread, or while the
    // processor is held (the debugger after an edit, a loaded state). The
    // board takes one itself at every stop of the debugger and after every
    // step while a viewer is open; the video takes one at each frame's end.
    void CaptureVideoForViewers();
    const uint8_t* SystemRam() const override { return ram_.get(); }

    // ---- History: rewind and reverse debugging --------------------------------
    // A ring of snapshots taken every few frames while it is on (off by
    // default), from which the machine can go back: a cold reset and loading
    // a saved file clear it. Turning it off drops what it holds.
    void SetHistoryEnabled(bool on);
    bool HistoryEnabled() const;
    HistoryStatistics HistoryStats() const;
    // For whoever holds the processor. One instruction back (an interrupt
    // taken counts as an instruction); false with a message when nothing
    // earlier is kept.
    bool StepBack(std::string* message);
    // Back to the last instruction boundary where a breakpoint or a
    // watchpoint would have stopped, or to the oldest moment kept (true, with
    // a message saying so); false with a message when there is no history.
    bool ReverseContinue(std::string* message);
    // One video frame back, with that frame's picture drawn and presented;
    // false when nothing earlier is kept.
    bool RewindFrame();
    // The ring's bounds and snapshot spacing (kept across SetHistoryEnabled).
    void SetHistoryLimits(const HistoryLimits& limits);
    // The debugger changed registers or memory: the time before no longer
    // leads here, so a new history starts from this moment.
    void RestartHistory();

    // ---- Saved states (board_state.cpp) ----------------------------------------
    // For whoever holds the processor, between runs. SaveState brings the
    // devices up to date and writes every chunk of the machine: processor,
    // board, boot ROM, RAM, video and each device. LoadState is all or
    // nothing: on a StateError (a missing or damaged chunk, a newer chunk
    // version, another boot ROM, another SD card unless accepted) the machine
    // is put back as it was and the error rethrown. Chunks it does not know
    // are ignored.
    void SaveState(StateWriter& w, StateScope scope);
    void LoadState(std::span<const uint8_t> chunks, const StateLoadOptions& options);
    // T-states since the last cold reset (carried in a saved state).
    uint64_t TStatesSinceReset() const { return TotalTStates() - resetTStates_; }

    // ---- Life cycle ----------------------------------------------------------
    // Re-reads config.txt and resets the whole board. Returns false when it
    // ended in a fatal error (the host has been told to terminate).
    bool ColdReset();
    // True when the program may close (asks about uncommitted SD writes).
    bool QueryClose();
    void StopThreads();
    // One CPU-thread slice: a full budget of T-states.
    void RunSlice();
    // Runs the processor for a budget of T-states (plus the overshoot of the
    // last instruction), as a slice does.
    void RunFor(int32_t budget);
    // Before the processor runs again after a debugger stop: the picture
    // goes back to showing whole frames.
    void LeaveStop() {
        if (!showingStop_) return;
        showingStop_ = false;
        video_->ShowDrawnLines(false);
    }

    // ---- Requests from the user interface ------------------------------------
    // Taken after the instruction in progress.
    void RequestNmi() {
        NmiPending.store(true, std::memory_order_seq_cst);
        LookAtNextCheck();
    }
    void HostKeyDown(uint16_t key, int shift);
    void HostKeyUp(uint16_t key, int shift);
    // Host pointer movement and buttons for the mouse (TKUVOMouse::HostMotion); any thread.
    void HostMouse(int dx, int dy, unsigned buttons) { mouse_->HostMotion(dx, dy, buttons); }
    bool TakeSDReadActivity();
    bool TakeSDWriteActivity();
    // Hands the diagnostics channel to the board and its devices (null: none).
    void SetDiagnostics(DiagChannel* channel) { diag_.Set(channel); }
    // Called for writes to ports 0x3E and 0x3F, besides their usual effect
    // (the headless runner's console and exit ports).
    void SetDebugPortHandler(std::function<void(uint8_t port, uint8_t value)> handler) {
        debugPortHandler_ = std::move(handler);
    }
    // Ends the current run of the processor early, after the instruction in
    // progress, from the CPU thread (a port handler) or another thread (the
    // debugger). The periodic check ends it, so no instruction is charged
    // for the time that the run gives up, and the devices are current when
    // it ends. (Lowering CycleBudget from another thread would end the run
    // too, but unseen by the check, with the devices' last T-states still
    // gathered until the next run.)
    void StopRun() {
        stopRequested_.store(true, std::memory_order_seq_cst);
        LookAtNextCheck();
    }

    // ---- Access for the front end, the tests and the devices -----------------
    TKUVOVideo& GetVideo() { return *video_; }
    TKUVOPIC& GetPIC() { return *pic_; }
    TKUVOTimer& GetTimer() { return *timer_; }
    TKUVOKeyboard& GetKeyboard() { return *keyboard_; }
    TKUVOMouse& GetMouse() { return *mouse_; }
    TKUVOMathsAssist& GetMathsAssist() { return *maths_; }
    TKUVOSDCard& GetSDCard() { return *sdCard_; }
    TKUVOAudioSystem& GetAudio() { return *audio_; }
    Z80Thread* GetCpuThread() { return cpuThread_.get(); }
    VideoThread* GetDisplayThread() { return displayThread_.get(); }
    const DiagLink& Diagnostics() const { return diag_; }
    BoardStatistics& Statistics() { return statistics_; }
    const uint8_t* Ram() const { return ram_.get(); }
    uint8_t* Ram() { return ram_.get(); }
    const uint8_t* BootRom() const { return rom_.data(); }
    Z80Registers& Registers() { return regs; }
    // T-states reported to the periodic check since construction, or since
    // the construction of the board a loaded state was saved on.
    uint64_t TotalTStates() const { return totalTStates_ + static_cast<uint32_t>(pendingCycles_); }
    const std::filesystem::path& WorkDir() const { return options_.workDir; }

    bool WriteEnable = false;      // uncommitted SD writes may be written back
    bool NoWritePrompt = false;    // write them back without asking
    bool MouseConfigured = false;  // "mouse": a standard PS/2 mouse on the mouse port
    std::filesystem::path SDImageName;

    // System registers.
    uint8_t sys_mem_select = 0;
    uint8_t sys_alt_write_page = 0;
    uint8_t sys_low_page = 0;
    uint16_t sys_vram_location = 0x2000;  // the video window base
    uint8_t sys_irq_enable = 0;
    std::atomic<bool> NmiPending{false};
    bool IrqPending = false;
    uint32_t AudioCycles = 0;  // T-states not yet handed to the audio system

    // The debugger's breakpoint: an address compared with PC after every
    // instruction; -1 (and anything above 0xFFFF) matches nothing. Set it
    // with SetBreakpoint while the processor may be running.
    std::atomic<int32_t> BreakpointAddress{0x10000};
    void SetBreakpoint(int32_t address) {
        BreakpointAddress.store(address, std::memory_order_seq_cst);
        LookAtNextCheck();  // compared from the next instruction on
        UpdateFrameSkipping();
    }

private:
    void ParseConfig(std::istream& in, bool* fatal, std::vector<std::filesystem::path>* symbolFiles);
    uint8_t DecodeDeviceRead(uint16_t address);
    void DecodeDeviceWrite(uint16_t address, uint8_t v);
    uint8_t ReadDevicePort(uint16_t port);
    // A stop for the debugger: the run ends here, the devices are brought up
    // to date and the picture shows the frame as far as it has been drawn.
    void EnterStop();
    void LoadSymbols(const std::vector<std::filesystem::path>& configFiles);
    bool LoadBootRom(const std::filesystem::path& file, bool* fatal);
    void WriteRegisterWindow(uint16_t address, uint8_t v);
    void UpdatePaging();
    const uint8_t* DirectReadPage(uint16_t address) const;
    uint8_t* DirectWritePage(uint16_t address);
    // Hands the gathered T-states to the devices and merges their requests.
    void SyncDevices();
    // Before the processor reaches a device: bring the devices up to date,
    // and have the periodic check after this instruction hand over again
    // (the access may have changed a request or a device's next event).
    void TouchDevices() {
        if (pendingCycles_ > 0) SyncDevices();
        eventCycles_ = 0;
        checkCycles_.store(0, std::memory_order_relaxed);
    }
    bool CatchUpAndCheck();
    // From any thread, after setting what the check is to see (a request
    // flag, the host keys, the breakpoint): the periodic check after the
    // instruction in progress looks closer. CatchUpAndCheck looks at those
    // again after it sets the threshold, so a clear that it overwrites is
    // not lost.
    void LookAtNextCheck() { checkCycles_.store(0, std::memory_order_seq_cst); }
    std::filesystem::path Resolve(const std::string& name) const;
    MessageAnswer AskAboutSDWrites(const char* when);
    bool CommitSDImage();  // false (and the user told) when the image could not be written
    void Fatal(const char* text, const char* caption);
    void Warn(const std::string& text);
    void PostPortWrite(const char* name, uint8_t v);

    Host& host_;
    BoardOptions options_;
    DiagLink diag_;
    BoardStatistics statistics_;

    std::unique_ptr<VideoThread> displayThread_;
    std::unique_ptr<Z80Thread> cpuThread_;
    std::atomic<bool> videoReady_{false};  // the display thread may show the picture
    std::unique_ptr<TKUVOVideo> video_;
    std::unique_ptr<TKUVOPIC> pic_;
    std::unique_ptr<TKUVOTimer> timer_;
    std::unique_ptr<TKUVOKeyboard> keyboard_;
    std::unique_ptr<TKUVOMouse> mouse_;
    std::unique_ptr<TKUVOMathsAssist> maths_;
    std::unique_ptr<TKUVOSDCard> sdCard_;
    std::unique_ptr<TKUVOAudioSystem> audio_;
    std::unique_ptr<SoundMixer> ownSound_;  // when the options name no output

    std::array<uint8_t, kRomSize> rom_{};
    std::unique_ptr<uint8_t[]> ram_ = std::make_unique<uint8_t[]>(kRamSize);

    // Derived from the paging registers at every change, so that the memory
    // decode is a few tests: RAM offsets of the low page, the upper page for
    // reads and writes, the alternate write page; the window's top 3 bits.
    uint32_t lowBase_ = 0;
    uint32_t upperReadBase_ = 0x8000;
    uint32_t upperWriteBase_ = 0x8000;
    uint32_t altWriteBase_ = 0x8000;
    uint32_t windowBlock_ = 1;

    uint64_t totalTStates_ = 0;  // T-states handed to the devices
    uint64_t resetTStates_ = 0;  // totalTStates_ at the last cold reset
    int32_t pendingCycles_ = 0;  // T-states gathered but not yet handed to the devices
    int32_t eventCycles_ = 0;    // hand over once this many are gathered (a device event)
    // The periodic check looks closer once this many are gathered. Written
    // by the CPU thread, and set to 0 by RequestNmi and StopRun from any thread.
    std::atomic<int32_t> checkCycles_{0};
    bool rasterRequest_ = false;  // the video's interrupt request at the last hand-over
    unsigned deviceSources_ = 0;  // keyboard, mouse, timer, audio requests (bits 0-3)
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> hostKeys_{false};  // host keys were queued since the last hand-over
    std::function<void(uint8_t, uint8_t)> debugPortHandler_;

    std::unique_ptr<DebugCore> debug_;
    bool portsWatched_ = false;
    bool showingStop_ = false;  // the video shows the drawn lines of a stopped frame
    // Frames nobody will see are not drawn while the display thread asks for
    // those it shows, unless a debugger may stop the processor in the middle
    // of one and show the lines drawn so far (any thread).
    std::atomic<bool> displayAsks_{false};
    std::atomic<bool> debuggerMayStop_{false};
    void UpdateFrameSkipping();
    void SaveChunks(StateWriter& w, StateScope scope);
    void CheckChunks(const StateChunks& index, StateScope scope) const;
    void LoadChunks(const StateChunks& index, const StateLoadOptions& options);
    std::vector<std::filesystem::path> extraSymbolFiles_;
    std::function<void(const std::string&)> debugLog_;

    // ---- History (board_history.cpp) ----------------------------------------------
    struct HistoryRun;  // the ring, the input taps, a replay in progress
    // From the periodic check, before it hands over: the host keys taken now
    // (logged), or in a replay those logged for now and the NMI requests.
    // True when keys went to the keyboard.
    bool HistoryTakeInput(bool hostKeysQueued);
    // At the end of the periodic check: a snapshot or a frame's mark when
    // one is due at this instruction boundary; the next check's threshold.
    void HistoryAfterCheck();
    void HistoryNmiTaken();
    bool HistoryBeforeInstruction();  // the debugger hook while replaying
    void HistoryAccess(AccessKind kind, uint16_t address, uint8_t value);
    // The machine runs on, live, from where it is: a future recorded beyond
    // it goes.
    void HistoryRunsOn();
    bool HistoryBehind() const;
    // A run of the processor begins (logged: a HALT ends it by its budget).
    void HistoryRunStarts(int32_t budget);
    // A replay from where the machine stands until the replay's stop.
    void Replay();
    void RestoreSnapshot(size_t index);
    void LoadImage(const std::vector<uint8_t>& image, uint64_t t, uint64_t mouseTakes,
                   const std::array<uint32_t, 4>& cursors);
    void ReplayTo(size_t index, uint64_t t);
    bool StepForwardInHistory();
    class GoingBack;
    struct HistoryRunDelete {
        void operator()(HistoryRun* run) const;
    };
    std::unique_ptr<HistoryRun, HistoryRunDelete> history_;  // null while the history is off
    // Where the debugger last stopped a run.
    uint64_t lastStopT_ = UINT64_MAX;
    struct QueuedKey {
        uint16_t key;
        int shift;
        bool down;
    };
    std::mutex hostKeyLock_;  // over the queue and queueHostKeys_
    std::vector<QueuedKey> hostKeyQueue_;
    HistoryLimits historyLimits_;
    // In a replay of recorded time: nothing reaches the host again (the
    // debug ports, log points, diagnostics, the sound output).
    bool replaying_ = false;
    // The audio system is filling the output (its play cursors are input).
    bool audioFilling_ = false;
    // Host keys wait for the periodic check, which logs them (any thread).
    std::atomic<bool> queueHostKeys_{false};

    // Video events: while the events viewer is open the debugger hook runs
    // before every instruction to keep its address (instructionPc_);
    // checked at the start of each run.
    bool eventHooks_ = false;
    uint16_t instructionPc_ = 0;
    void UpdateEventHooks();
};
