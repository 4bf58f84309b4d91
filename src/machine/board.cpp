// Building and tearing down the board, config.txt and the cold reset.
#include "machine/board.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "devices/audio.h"
#include "devices/keyboard.h"
#include "devices/maths_assist.h"
#include "devices/mouse.h"
#include "devices/pic.h"
#include "devices/sd_card.h"
#include "devices/timer.h"
#include "machine/config.h"
#include "machine/z80_thread.h"
#include "video/video.h"
#include "video/video_thread.h"

namespace {

constexpr const char* kConfigFileName = "config.txt";
constexpr const char* kSDCaption = "Unwritten SD Card Changes";

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

TKUVOBoard::TKUVOBoard(Host& host, BoardOptions options) : host_(host), options_(std::move(options)) {
    debug_ = std::make_unique<DebugCore>(*this);
    video_ = std::make_unique<TKUVOVideo>(diag_, host_);
    video_->AttachBus(this);
    pic_ = std::make_unique<TKUVOPIC>(diag_);
    timer_ = std::make_unique<TKUVOTimer>(diag_);
    keyboard_ = std::make_unique<TKUVOKeyboard>(diag_);
    mouse_ = std::make_unique<TKUVOMouse>(diag_);
    maths_ = std::make_unique<TKUVOMathsAssist>(diag_);
    sdCard_ = std::make_unique<TKUVOSDCard>(diag_);
    audio_ = std::make_unique<TKUVOAudioSystem>(diag_);
    audio_->SetRam(ram_.get());
    if (!options_.sound) ownSound_ = std::make_unique<SoundMixer>(SoundMixer::Clock::HostTime);
    audio_->SetOutput(options_.sound ? options_.sound : ownSound_.get());

    ColdReset();
    videoReady_.store(true, std::memory_order_release);

    // Both threads start even after a fatal reset: the program is then told
    // to end, and the owner stops them before the board goes.
    if (options_.startThreads) {
        displayThread_ = std::make_unique<VideoThread>(
            [this]() -> const TKUVOVideo* {
                return videoReady_.load(std::memory_order_acquire) ? video_.get() : nullptr;
            },
            statistics_.frames, options_.screen, host_);
        displayAsks_.store(true);
        UpdateFrameSkipping();
        displayThread_->Resume();
        cpuThread_ = std::make_unique<Z80Thread>(this, options_.pacingClock);
        cpuThread_->Resume();
    }
}

TKUVOBoard::~TKUVOBoard() {
    // The owner stops the threads first; doing it again here keeps a
    // forgotten call from leaving a thread running on a freed board.
    StopThreads();
    sdCard_.reset();
    maths_.reset();
    mouse_.reset();
    keyboard_.reset();
    timer_.reset();
    pic_.reset();
    video_.reset();
    audio_.reset();
    ownSound_.reset();
}

void TKUVOBoard::StopThreads() {
    if (displayThread_) {
        displayThread_->Terminate();
        displayThread_->WaitFor();
        displayThread_.reset();
        displayAsks_.store(false);
        UpdateFrameSkipping();
    }
    if (cpuThread_) {
        cpuThread_->Terminate();
        cpuThread_->WaitFor();
        cpuThread_.reset();
    }
}

void TKUVOBoard::RunSlice() { RunFor(Z80Thread::kSliceBudget); }

void TKUVOBoard::RunFor(int32_t budget) {
    LeaveStop();
    UpdateEventHooks();
    CycleBudget.store(budget, std::memory_order_relaxed);
    if (history_) HistoryRunStarts(budget);
    BudgetPeriod.store(Z80Thread::kSlicePeriod, std::memory_order_relaxed);
    Execute();
    if (debug_->Active()) debug_->Settle();  // for a debugger that holds the thread now
}

std::filesystem::path TKUVOBoard::Resolve(const std::string& name) const {
    const std::filesystem::path path(name);
    return path.is_absolute() ? path : options_.workDir / path;
}

void TKUVOBoard::Fatal(const char* text, const char* caption) {
    host_.ShowMessage(caption, text, MessageIcon::Error, MessageButtons::Ok);
    host_.RequestTerminate();
}

void TKUVOBoard::Warn(const std::string& text) {
    host_.ShowMessage("File Load Error", text, MessageIcon::Warning, MessageButtons::Ok);
}

MessageAnswer TKUVOBoard::AskAboutSDWrites(const char* when) {
    if (NoWritePrompt) return MessageAnswer::Yes;
    const std::string text = std::string(
                                 "There are writes to the SD Card which have not\r"
                                 "yet been committed to disk. Should these be\r"
                                 "written before ") +
                             when +
                             "?\r"
                             "(NOTE: If you select NO, uncommitted writes\r"
                             "will be discarded!!)";
    return host_.ShowMessage(kSDCaption, text, MessageIcon::Question, MessageButtons::YesNoCancel);
}

bool TKUVOBoard::ColdReset() {
    Z80Thread* thread = cpuThread_.get();
    if (thread != nullptr) {
        thread->SetPause(true);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(Z80Thread::kPausePollMs));
        } while (!thread->IsPaused());
    }

    if (WriteEnable && sdCard_->HasUncommittedWrites()) {
        const MessageAnswer answer = AskAboutSDWrites("a reset is performed");
        if (answer == MessageAnswer::Cancel) {
            if (thread != nullptr) thread->SetPause(false);
            return true;
        }
        if (answer == MessageAnswer::Yes && !CommitSDImage()) {
            // Resetting now would reload the image over the writes: keep them.
            if (thread != nullptr) thread->SetPause(false);
            return true;
        }
    }

    std::fill_n(ram_.get(), kRamSize, uint8_t{0});
    rom_.fill(0);

    const std::filesystem::path configPath = options_.workDir / kConfigFileName;
    if (!Exists(configPath)) {
        Fatal("Configuration file not found", "Fatal Configuration Error");
        return false;
    }

    WriteEnable = false;
    NoWritePrompt = false;
    MouseConfigured = false;
    SDImageName.clear();

    std::error_code error;
    std::ifstream config;
    if (!std::filesystem::is_directory(configPath, error)) config.open(configPath, std::ios::binary);
    if (!config.is_open()) {
        Fatal("Configuration file could not be read", "Fatal Configuration Error");
        return false;
    }
    bool fatal = false;
    std::vector<std::filesystem::path> symbolFiles;
    ParseConfig(config, &fatal, &symbolFiles);
    if (fatal) return false;
    mouse_->SetEnabled(MouseConfigured);

    pic_->Reset();
    video_->Reset();
    timer_->Reset();
    keyboard_->Reset();
    mouse_->Reset();
    maths_->Reset();
    sdCard_->Reset();  // the audio system keeps playing through a reset

    Reset();

    sys_mem_select = 0;
    sys_alt_write_page = 0;
    sys_low_page = 0;
    sys_vram_location = 0x2000;
    sys_irq_enable = 0;
    NmiPending.store(false, std::memory_order_relaxed);
    IrqPending = false;
    AudioCycles = 0;
    pendingCycles_ = 0;
    resetTStates_ = totalTStates_;
    eventCycles_ = 0;
    checkCycles_.store(0, std::memory_order_relaxed);
    rasterRequest_ = false;
    deviceSources_ = 0;
    debug_->MachineReset();
    LoadSymbols(symbolFiles);
    UpdatePaging();

    RestartHistory();  // what was kept led up to the machine before the reset
    host_.RepaintStatusBar();
    if (thread != nullptr) thread->SetPause(false);
    return true;
}

void TKUVOBoard::ParseConfig(std::istream& in, bool* fatal, std::vector<std::filesystem::path>* symbolFiles) {
    ConfigTokenizer tokens(in);
    for (;;) {
        const ConfigTokenizer::Token key = tokens.Next();
        if (key.endOfFile) return;  // also drops a last key with nothing after it
        const std::string name = Lower(key.text);

        if (name == "bootrom") {
            const std::string file = tokens.Next().text;
            tokens.SkipWhiteSpace();
            if (!LoadBootRom(Resolve(file), fatal)) return;
        } else if (name == "eeprom") {
            const int32_t offset = HexToInt(tokens.Next().text);
            const std::string file = tokens.Next().text;
            tokens.SkipWhiteSpace();
            const std::filesystem::path path = Resolve(file);
            std::string error;
            if (!Exists(path))
                Warn("EEPROM file not found, skipping");
            else if (!pic_->LoadEEPROM(path, offset, &error))
                Warn(error + ", skipping");
        } else if (name == "sdcard") {
            HexToInt(tokens.Next().text);  // read and not used
            SDImageName = tokens.Next().text;
            tokens.SkipWhiteSpace();
            const std::filesystem::path path = Resolve(SDImageName.string());
            std::string error;
            if (!Exists(path))
                Warn("SDCARD image not found, skipping");
            else if (!sdCard_->LoadImage(path, &error))
                Warn(error + ", skipping");
            else if (const std::size_t size = sdCard_->Image().size(); size % TKUVOSDCard::kBlockSize != 0)
                Warn("SD card image \"" + path.string() + "\" is " + std::to_string(size) +
                     " bytes, not a whole number of 512-byte blocks: reading past its end repeats its last "
                     "byte");
        } else if (name == "symbols") {
            symbolFiles->push_back(Resolve(tokens.Next().text));
            tokens.SkipWhiteSpace();
        } else if (name == "writeenable") {
            WriteEnable = true;
        } else if (name == "nowriteprompt") {
            NoWritePrompt = true;
        } else if (name == "mouse") {
            MouseConfigured = true;
        } else {
            tokens.SkipWhiteSpace();
        }
    }
}

bool TKUVOBoard::LoadBootRom(const std::filesystem::path& file, bool* fatal) {
    if (!Exists(file)) {
        Fatal("Boot ROM file not found", "Fatal File Load Error");
        *fatal = true;
        return false;
    }
    std::error_code error;
    std::ifstream in;
    if (!std::filesystem::is_directory(file, error)) in.open(file, std::ios::binary);
    if (!in.is_open()) {
        Fatal(("Boot ROM file could not be read: " + file.string()).c_str(), "Fatal File Load Error");
        *fatal = true;
        return false;
    }
    in.read(reinterpret_cast<char*>(rom_.data()), kRomSize);  // a shorter file fills only its length
    if (in.bad()) {
        Fatal(("Boot ROM file could not be read: " + file.string()).c_str(), "Fatal File Load Error");
        *fatal = true;
        return false;
    }
    return true;
}

bool TKUVOBoard::QueryClose() {
    if (!WriteEnable || !sdCard_->HasUncommittedWrites()) return true;
    const MessageAnswer answer = AskAboutSDWrites("quitting");
    if (answer == MessageAnswer::Cancel) return false;
    if (answer == MessageAnswer::Yes) {
        // The processor stands still while the image is written back.
        Z80Thread* thread = cpuThread_.get();
        if (thread != nullptr) {
            thread->SetPause(true);
            while (!thread->IsPaused())
                std::this_thread::sleep_for(std::chrono::milliseconds(Z80Thread::kPausePollMs));
        }
        const bool committed = CommitSDImage();
        if (thread != nullptr) thread->SetPause(false);
        if (!committed) return false;  // keep running rather than lose the writes
    }
    return true;
}

bool TKUVOBoard::CommitSDImage() {
    std::string error;
    if (sdCard_->CommitImage(Resolve(SDImageName.string()), &error)) return true;
    // The file is as it was and the card still holds the writes.
    host_.ShowMessage("File Save Error",
                      "The SD card image \"" + SDImageName.string() + "\" could not be written:\r" + error +
                          "\rThe file is unchanged; the writes are kept in memory.",
                      MessageIcon::Warning, MessageButtons::Ok);
    return false;
}

// The keyboard may start sending: the periodic check after the instruction in
// progress brings it up to date and learns its next event.
// While a history is kept, the key waits for the check, which takes it at
// an instruction boundary and logs it, so that a replay can take it there.
void TKUVOBoard::HostKeyDown(uint16_t key, int shift) {
    {
        std::lock_guard lock(hostKeyLock_);
        if (queueHostKeys_.load(std::memory_order_relaxed))
            hostKeyQueue_.push_back({key, shift, true});
        else
            keyboard_->HostKeyDown(key, shift);
    }
    hostKeys_.store(true, std::memory_order_seq_cst);
    LookAtNextCheck();
}
void TKUVOBoard::HostKeyUp(uint16_t key, int shift) {
    {
        std::lock_guard lock(hostKeyLock_);
        if (queueHostKeys_.load(std::memory_order_relaxed))
            hostKeyQueue_.push_back({key, shift, false});
        else
            keyboard_->HostKeyUp(key, shift);
    }
    hostKeys_.store(true, std::memory_order_seq_cst);
    LookAtNextCheck();
}
bool TKUVOBoard::TakeSDReadActivity() { return sdCard_ && sdCard_->TakeReadActivity(); }
bool TKUVOBoard::TakeSDWriteActivity() { return sdCard_ && sdCard_->TakeWriteActivity(); }

// ---- Debugging ----------------------------------------------------------------------

void TKUVOBoard::Step() {
    LeaveStop();
    UpdateEventHooks();
    // Behind the newest moment recorded, a step forward replays it.
    if (history_ && HistoryBehind()) {
        StepForwardInHistory();
    } else {
        debug_->Resume();
        BudgetPeriod.store(2, std::memory_order_relaxed);
        CycleBudget.store(2, std::memory_order_relaxed);
        if (history_) HistoryRunStarts(2);
        Execute();
        if (debug_->Active()) debug_->Settle();
    }
    if (video_->Viewers().Wanted()) CaptureVideoForViewers();
}

void TKUVOBoard::AddSymbolFile(const std::filesystem::path& file) {
    extraSymbolFiles_.push_back(file);
    std::vector<std::string> messages;
    debug_->LoadSymbolFile(file, &messages);
    for (const std::string& message : messages) Warn(message);
}

// The symbol files named in config.txt and those added by the front end,
// read anew at every cold reset; a file that cannot be read, and each line
// skipped, is reported in one warning, and the board runs on without them.
void TKUVOBoard::LoadSymbols(const std::vector<std::filesystem::path>& configFiles) {
    debug_->ClearSymbols();
    std::vector<std::string> messages;
    for (const auto& file : extraSymbolFiles_) debug_->LoadSymbolFile(file, &messages);
    for (const auto& file : configFiles) debug_->LoadSymbolFile(file, &messages);
    if (messages.empty()) return;
    std::string text = "Symbol files:";
    for (const std::string& message : messages) text += "\r" + message;
    Warn(text);
}

void TKUVOBoard::WatchesChanged() {
    debugHooks_ = debug_->Active() || eventHooks_;
    portsWatched_ = debug_->PortsWatched();
    UpdatePaging();  // watched pages leave the direct tables
    debuggerMayStop_.store(debug_->Active());
    UpdateFrameSkipping();
}

void TKUVOBoard::UpdateFrameSkipping() {
    if (!video_) return;
    const bool breakpoint = static_cast<uint32_t>(BreakpointAddress.load()) <= 0xFFFF;
    video_->SetFrameSkipping(displayAsks_.load() && !debuggerMayStop_.load() && !breakpoint);
}

void TKUVOBoard::DebugLog(const std::string& line) {
    if (replaying_) return;  // said already when the time was first run
    diag_.Post(DiagCategory::CPU, "%s", line.c_str());
    if (debugLog_) debugLog_(line);
}

bool TKUVOBoard::DebugBeforeInstruction() {
    instructionPc_ = static_cast<uint16_t>(regs.PC);
    if (history_ && replaying_) [[unlikely]]
        return HistoryBeforeInstruction();
    // Only the event log wants the hook: it has the address it needs.
    if (eventHooks_ && !debug_->Active()) return false;
    if (history_) [[unlikely]]
        HistoryRunsOn();
    if (!debug_->BeforeInstruction()) [[likely]] {
        LeaveStop();
        return false;
    }
    lastStopT_ = TStatesSinceReset();
    EnterStop();
    return true;
}

void TKUVOBoard::EnterStop() {
    CycleBudget.store(-10, std::memory_order_relaxed);
    RunFlag.store(false, std::memory_order_relaxed);
    // Only brought up to date: a stop never changes what the program sees.
    if (pendingCycles_ > 0) SyncDevices();
    checkCycles_.store(0, std::memory_order_relaxed);
    showingStop_ = true;
    video_->ShowDrawnLines(true);
    if (video_->Viewers().Wanted()) video_->CaptureForViewers(true);
    host_.RepaintScreen();
}

// ---- Video viewers -------------------------------------------------------------------

void TKUVOBoard::UpdateEventHooks() {
    const bool wanted = video_->Viewers().EventsWanted();
    if (wanted == eventHooks_) [[likely]]
        return;
    eventHooks_ = wanted;
    video_->SetEventRecording(wanted);
    debugHooks_ = debug_->Active() || eventHooks_;
}

void TKUVOBoard::CaptureVideoForViewers() {
    // Only brought up to date, as at a stop; the next check looks afresh.
    if (pendingCycles_ > 0) {
        SyncDevices();
        checkCycles_.store(0, std::memory_order_relaxed);
    }
    video_->CaptureForViewers(true);
}
