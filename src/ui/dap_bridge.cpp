/*
 * Connects a debug adapter client to the running board, with all handling on the thread that owns
 * the bridge. Start creates the bridge, a reader thread that serves standard input and output or
 * each accepted connection through DapLink, and a 2 ms timer; the timer and the link's notify
 * callback both run Poll, which drains incoming messages through Handle and passes on program
 * output. Hook gives the board port and log handlers that run on the processor's thread and append
 * under outputMutex_, and PassOutput swaps that data out under the same lock.
 */
#include "ui/dap_bridge.h"

#include <QCoreApplication>
#include <chrono>
#include <iostream>

#include "machine/board.h"
#include "machine/z80_thread.h"
#include "ui/debug_form.h"
#include "ui/main_form.h"

namespace {
constexpr int kPollMs = 2;  // how soon a stop at a breakpoint is seen
}  // namespace

std::unique_ptr<DapBridge> DapBridge::Start(std::optional<int> port, std::string* error) {
    std::unique_ptr<DapBridge> bridge(new DapBridge);
    // A raw pointer for the callbacks; the unique_ptr keeps ownership, and the destructor joins
    // the reader thread before members go.
    DapBridge* self = bridge.get();
    // A message is handled as soon as it comes, not at the next poll.
    bridge->link_.SetNotify([self] {
        // The notify callback runs on the reader thread; a queued call moves Poll onto the thread
        // the bridge lives in.
        QMetaObject::invokeMethod(
            self, [self] { self->Poll(); }, Qt::QueuedConnection);
    });
    if (port) {
        bridge->listener_ = DapListener::Open(*port, error);
        // Start returns null, and the unique_ptr destroys the partly built bridge.
        if (!bridge->listener_) return nullptr;
        std::cerr << "kuvo: debug adapter listening on 127.0.0.1 port " << bridge->listener_->Port()
                  << std::endl;
        bridge->reader_ = std::thread([self] {
            while (auto channel = self->listener_->Accept()) self->link_.ServeClient(*channel);
        });
    } else {
        // Descriptors 0 and 1 are standard input and output.
        bridge->stdio_ = std::make_unique<DapChannel>(0, 1, false);
        bridge->reader_ = std::thread([self] { self->link_.ServeClient(*self->stdio_); });
    }
    QObject::connect(&bridge->timer_, &QTimer::timeout, bridge.get(), [self] { self->Poll(); });
    bridge->timer_.start(kPollMs);
    return bridge;
}

DapBridge::~DapBridge() {
    // Order matters: queued Polls and the timer stop first, the board's handlers go before the
    // buffers they write, and the reader thread is joined last, after the listener, channel and
    // link are let go.
    link_.SetNotify(nullptr);
    timer_.stop();
    Hook(nullptr);
    if (listener_) listener_->Stop();
    if (stdio_) stdio_->Stop();
    link_.Release();
    if (reader_.joinable()) reader_.join();
}

// The board's ports and log points report to this bridge while a session has it.
void DapBridge::Hook(TKUVOBoard* board) {
    // Handlers are removed only from the board that is still current; a board that has gone is not
    // touched.
    if (hooked_ == board) return;
    if (hooked_ != nullptr && hooked_ == KUVOBoard) {
        hooked_->SetDebugPortHandler(nullptr);
        hooked_->SetDebugLogHandler(nullptr);
        if (Z80Thread* thread = hooked_->GetCpuThread()) thread->SetHoldAtBreakpoint(false);
    }
    hooked_ = board;
    if (DebugForm != nullptr) DebugForm->SetExternalControl(board != nullptr);
    if (board == nullptr) return;
    board->SetDebugPortHandler([this, board](uint8_t port, uint8_t value) {
        std::lock_guard<std::mutex> lock(outputMutex_);
        // Port 0x3E carries one printed character; any other port reported here sets the exit code
        // and calls StopRun.
        if (port == 0x3E) {
            output_ += static_cast<char>(value);
        } else {
            exitCode_ = value;
            board->StopRun();
        }
    });
    board->SetDebugLogHandler([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(outputMutex_);
        logLines_.push_back(line);
    });
}

bool DapBridge::HoldBoard() {
    TKUVOBoard* board = KUVOBoard;
    Z80Thread* thread = board != nullptr ? board->GetCpuThread() : nullptr;
    if (thread == nullptr) return false;
    thread->Hold();
    board->StopRun();  // the slice in progress ends soon
    // Waits up to two seconds in 1 ms sleeps; the result says whether the hold took.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!thread->IsHeld() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread->IsHeld();
}

void DapBridge::Poll() {
    if (session_ != nullptr && hooked_ != nullptr && hooked_ != KUVOBoard) {
        // The board went (the window closes): the session has nothing left.
        hooked_ = nullptr;
        session_.reset();
    }
    while (auto incoming = link_.TryPop()) Handle(*incoming);
    if (session_ == nullptr || KUVOBoard == nullptr) return;
    Z80Thread* thread = KUVOBoard->GetCpuThread();
    // A breakpoint stop is reported only while the client means the program to run, and the output
    // printed before it goes first.
    if (running_ && thread != nullptr && thread->TakeBreakpointStop()) {
        PassOutput();
        session_->OnStopped();
    }
    PassOutput();
}

void DapBridge::PassOutput() {
    std::string output;
    std::vector<std::string> lines;
    std::optional<int> exitCode;
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        // Swapping under the lock leaves empty buffers for the processor's thread and keeps the
        // lock short; the session is called after it is released.
        output.swap(output_);
        lines.swap(logLines_);
        exitCode.swap(exitCode_);
    }
    if (session_ == nullptr) return;
    for (char c : output) session_->OnProgramOutput(c);
    session_->FlushOutput();
    for (const std::string& line : lines) session_->OnLog(line);
    if (exitCode) {
        // The board is held before the exit is reported.
        HoldBoard();
        session_->OnExit(*exitCode);
    }
}

void DapBridge::Handle(DapLink::Incoming& incoming) {
    switch (incoming.kind) {
        case DapLink::Incoming::Kind::Connected:
            // Each new connection gets a fresh session whose replies go out through the link.
            session_ = std::make_unique<DapSession>(*this, [this](const Json& m) { link_.Send(m); });
            running_ = true;
            return;
        case DapLink::Incoming::Kind::Closed:
            if (session_ != nullptr && !session_->Ended() && KUVOBoard != nullptr) {
                // A client that leaves without a word leaves the board running.
                KUVOBoard->Debugger().SetAttached(false);
                if (Z80Thread* thread = KUVOBoard->GetCpuThread()) thread->Release();
            }
            Hook(nullptr);
            session_.reset();
            link_.Release();
            if (!listener_) QCoreApplication::quit();  // the editor that started us has gone
            return;
        case DapLink::Incoming::Kind::BadMessage:
            if (session_ != nullptr) session_->BadMessage(Json(), incoming.error);
            return;
        case DapLink::Incoming::Kind::Message: break;
    }
    if (session_ == nullptr) return;
    // Every request is answered with the processor held; a stop the thread
    // made at a breakpoint meanwhile is reported first.
    const bool held = HoldBoard();
    Z80Thread* thread = KUVOBoard != nullptr ? KUVOBoard->GetCpuThread() : nullptr;
    if (held && running_ && thread->TakeBreakpointStop()) session_->OnStopped();
    session_->Handle(incoming.message);
    if (session_->Ended()) {
        Hook(nullptr);
        session_.reset();
    }
    // When the program is stopped the processor stays held between requests.
    if (held && running_) thread->Release();
}

TKUVOBoard* DapBridge::Launch(const std::filesystem::path& dir,
                              const std::vector<std::filesystem::path>& symbols, std::string* error) {
    TKUVOBoard* board = KUVOBoard;
    if (board == nullptr || MainForm == nullptr) {
        *error = "the board is not running";
        return nullptr;
    }
    std::error_code ec;
    // With an error, such as a folder that does not exist, equivalent gives false and the launch
    // is refused.
    if (!std::filesystem::equivalent(std::filesystem::absolute(dir), board->WorkDir(), ec)) {
        *error = "this window runs the folder " + std::filesystem::absolute(board->WorkDir()).string() +
                 "; start kuvo in " + dir.string() + " to debug it there";
        return nullptr;
    }
    for (const auto& file : symbols) board->AddSymbolFile(file);
    // Until the client lets the program run, breakpoint stops are not reported.
    running_ = false;
    MainForm->IPLColdBoot1Click();  // held: the program waits before its first instruction
    Hook(board);
    if (Z80Thread* thread = board->GetCpuThread()) thread->SetHoldAtBreakpoint(true);
    return board;
}

TKUVOBoard* DapBridge::Attach() {
    TKUVOBoard* board = KUVOBoard;
    if (board == nullptr) return nullptr;
    Hook(board);
    if (Z80Thread* thread = board->GetCpuThread()) thread->SetHoldAtBreakpoint(true);
    return board;
}

void DapBridge::SetRunning(bool running) { running_ = running; }

void DapBridge::EndSession(bool terminateProgram) {
    // Ending without terminating leaves running_ true so the board runs on; terminating closes the
    // main window through the event queue, after the current message is handled.
    running_ = !terminateProgram;
    if (terminateProgram && MainForm != nullptr)
        QMetaObject::invokeMethod(
            MainForm, [] { MainForm->close(); }, Qt::QueuedConnection);
}
