// kuvoemu --headless --dap / --dap-port N: the board run by a Debug Adapter
// Protocol client.
//
// Threads: a reader thread takes the client's messages off its channel (for
// --dap-port, it also waits for each client in turn) and queues them; this
// thread runs the board, and between two runs hands the queued messages to
// the client's DapSession, so the session and the board only ever meet on
// this thread.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "dap/dap_channel.h"
#include "dap/dap_link.h"
#include "dap/dap_session.h"
#include "devices/sound_mixer.h"
#include "headless/headless_host.h"
#include "headless/runner.h"
#include "host/diagnostics.h"
#include "machine/board.h"
#include "machine/z80_thread.h"

namespace {

// The board and what runs with it.
class DapBoard : public DapBoardHost {
public:
    explicit DapBoard(const RunnerOptions& options) : options_(options) {}
    ~DapBoard() override { Close(); }

    // Starts the board in dir; false with the reason.
    bool Start(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& symbols,
               std::string* error) {
        Close();
        std::error_code fsError;
        if (!std::filesystem::is_directory(dir, fsError)) {
            *error = "not a folder: " + dir.string();
            return false;
        }
        try {
            channel_ = std::make_unique<DiagChannel>(dir / DiagChannel::kLogFileName);
        } catch (const std::exception& e) {
            *error = e.what();
            return false;
        }
        host_ = std::make_unique<HeadlessHost>(options_.commitSD);
        BoardOptions boardOptions;
        boardOptions.workDir = dir;
        boardOptions.startThreads = false;
        boardOptions.sound = &sound_;
        board_ = std::make_unique<TKUVOBoard>(*host_, boardOptions);
        if (host_->TerminateRequested()) {
            *error = "the board could not start in " + dir.string() + " (see the messages above)";
            board_.reset();
            return false;
        }
        board_->SetDiagnostics(channel_.get());
        for (const auto& file : symbols) board_->AddSymbolFile(file);
        board_->SetDebugPortHandler([this](uint8_t port, uint8_t value) {
            if (session_ == nullptr) return;
            if (port == 0x3E) {
                session_->OnProgramOutput(static_cast<char>(value));
            } else {
                exitCode_ = value;
                board_->StopRun();
            }
        });
        board_->SetDebugLogHandler([this](const std::string& line) {
            if (session_ != nullptr) session_->OnLog(line);
        });
        return true;
    }

    void Close() {
        if (!board_) return;
        board_->SetDiagnostics(nullptr);
        board_->QueryClose();
        board_.reset();
        host_.reset();
        channel_.reset();
    }

    // DapBoardHost.
    TKUVOBoard* Launch(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& symbols,
                       std::string* error) override {
        running_ = false;
        exitCode_.reset();
        return Start(std::filesystem::absolute(dir), symbols, error) ? board_.get() : nullptr;
    }
    TKUVOBoard* Attach() override { return board_.get(); }
    void SetRunning(bool running) override { running_ = running; }
    void EndSession(bool terminateProgram) override {
        if (terminateProgram) {
            running_ = false;
            terminate_ = true;
        }
    }

    // A new client's session, or none.
    void SetSession(DapSession* session) { session_ = session; }
    TKUVOBoard* Board() { return board_.get(); }
    bool Running() const { return running_ && board_ != nullptr; }
    bool TerminateAsked() const { return terminate_; }
    void ClearTerminate() { terminate_ = false; }

    // One run of the processor; tells the session what happened.
    void RunSlice() {
        board_->RunFor(static_cast<int32_t>(kTStatesPerFrame));
        const bool ran = board_->RunFlag.load(std::memory_order_relaxed);
        if (session_ == nullptr) return;
        if (exitCode_) {
            session_->OnExit(*exitCode_);
            exitCode_.reset();
        } else if (!ran) {
            session_->OnStopped();
        }
        session_->FlushOutput();
    }

private:
    const RunnerOptions& options_;
    SoundMixer sound_{SoundMixer::Clock::Emulated};
    std::unique_ptr<DiagChannel> channel_;
    std::unique_ptr<HeadlessHost> host_;
    std::unique_ptr<TKUVOBoard> board_;
    DapSession* session_ = nullptr;
    bool running_ = false;
    bool terminate_ = false;
    std::optional<int> exitCode_;
};

std::atomic<bool> dapInterrupted{false};
extern "C" void OnDapInterrupt(int) { dapInterrupted.store(true); }

}  // namespace

int RunHeadlessDap(const RunnerOptions& options) {
    DapLink link;
    DapBoard board(options);

    // With --dap-port and a folder given, the board runs from the start and
    // clients attach to it.
    if (options.dapPort && options.dirGiven) {
        std::string error;
        if (!board.Start(std::filesystem::absolute(options.dir), {}, &error)) {
            std::cerr << "kuvoemu: " << error << "\n";
            return kExitFatal;
        }
        board.SetRunning(true);
    }

    std::unique_ptr<DapListener> listener;
    std::unique_ptr<DapChannel> stdio;
    std::thread reader;
    if (options.dapPort) {
        std::string error;
        listener = DapListener::Open(*options.dapPort, &error);
        if (!listener) {
            std::cerr << "kuvoemu: " << error << "\n";
            return kExitFatal;
        }
        std::cerr << "kuvoemu: debug adapter listening on 127.0.0.1 port " << listener->Port() << std::endl;
        reader = std::thread([&listener, &link] {
            while (auto channel = listener->Accept()) link.ServeClient(*channel);
        });
    } else {
        stdio = std::make_unique<DapChannel>(0, 1, false);
        reader = std::thread([&stdio, &link] { link.ServeClient(*stdio); });
    }

    dapInterrupted.store(false);
    std::signal(SIGINT, OnDapInterrupt);
    std::signal(SIGTERM, OnDapInterrupt);

    std::unique_ptr<DapSession> session;
    bool quit = false;
    while (!quit && !dapInterrupted.load()) {
        // Whatever the client sent, then a run of the board, or a wait.
        std::optional<DapLink::Incoming> incoming =
            board.Running() ? link.TryPop() : link.Pop(std::chrono::milliseconds(100));
        for (; incoming && !quit; incoming = link.TryPop()) {
            switch (incoming->kind) {
                case DapLink::Incoming::Kind::Connected:
                    session = std::make_unique<DapSession>(board, [&link](const Json& m) { link.Send(m); });
                    board.SetSession(session.get());
                    break;
                case DapLink::Incoming::Kind::Message:
                    if (session) session->Handle(incoming->message);
                    break;
                case DapLink::Incoming::Kind::BadMessage:
                    if (session) session->BadMessage(Json(), incoming->error);
                    break;
                case DapLink::Incoming::Kind::Closed:
                    // The client left: with standard input, the adapter ends
                    // with it; on a port the board runs on for the next one.
                    board.SetSession(nullptr);
                    session.reset();
                    link.Release();
                    if (!listener) quit = true;
                    break;
            }
            if (session && session->Ended()) {
                board.SetSession(nullptr);
                session.reset();
                if (board.TerminateAsked()) {
                    board.Close();
                    board.ClearTerminate();
                    if (!listener) quit = true;
                }
            }
        }
        if (!quit && board.Running()) board.RunSlice();
    }

    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (listener) listener->Stop();
    if (stdio) stdio->Stop();
    link.Release();
    reader.join();
    board.SetSession(nullptr);
    board.Close();
    return kExitOk;
}
