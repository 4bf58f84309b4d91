// DapBridge: the windowed program as a debug adapter (kuvo --dap, kuvo
// --dap-port N). The window shows the board while a client debugs it.
//
// The client's messages arrive on a reader thread (DapLink) and are handled
// here, on the user-interface thread, as the debugger window does its work:
// the processor's thread is held for each request (and while the program is
// stopped) and released when the client lets the program run. What the
// program prints on port 0x3E, its exit code on port 0x3F and the lines of
// log points are gathered on the processor's thread and passed on from here.
//
// launch restarts the board (a cold reset, as the Control menu does) in the
// folder the program was started in; a client that asks for another folder
// is told so. attach takes the board as it runs.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dap/dap_channel.h"
#include "dap/dap_link.h"
#include "dap/dap_session.h"

class TKUVOBoard;

class DapBridge : public QObject, public DapBoardHost {
public:
    // Serves standard input and output (no port), or 127.0.0.1 port N. Null
    // with the reason when the port cannot be opened.
    static std::unique_ptr<DapBridge> Start(std::optional<int> port, std::string* error);
    ~DapBridge() override;

    // DapBoardHost.
    TKUVOBoard* Launch(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& symbols,
                       std::string* error) override;
    TKUVOBoard* Attach() override;
    void SetRunning(bool running) override;
    void EndSession(bool terminateProgram) override;

private:
    DapBridge() = default;
    void Poll();
    // Holds the processor's thread; false when there is no board.
    bool HoldBoard();
    void Handle(DapLink::Incoming& incoming);
    // Hands the session what the program printed, its exit and log lines.
    void PassOutput();
    void Hook(TKUVOBoard* board);

    DapLink link_;
    std::unique_ptr<DapListener> listener_;
    std::unique_ptr<DapChannel> stdio_;
    std::thread reader_;
    QTimer timer_;
    std::unique_ptr<DapSession> session_;
    TKUVOBoard* hooked_ = nullptr;  // the board whose ports and log points report here
    bool running_ = false;

    std::mutex outputMutex_;  // what the processor's thread gathers
    std::string output_;
    std::vector<std::string> logLines_;
    std::optional<int> exitCode_;
};
