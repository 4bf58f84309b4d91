// DapLink: how a debug adapter's client reaches the thread that runs the
// board. A reader thread takes the client's messages off its channel (for a
// listener, each client in turn: ServeClient) and queues them; the board's
// side pops them between two runs of the processor, and sends its answers
// through the link to whichever client is connected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dap/dap_channel.h"

class DapLink {
public:
    // What the reader thread hands over: a new client, a message, a frame
    // that was no message, or the end of the client.
    struct Incoming {
        enum class Kind { Connected, Message, BadMessage, Closed };
        Kind kind;
        nlohmann::json message;
        std::string error;
    };

    void Push(Incoming incoming);
    // Called (on the reader thread, under the link's lock) at each Push: a
    // board side that waits in an event loop of its own wakes there. Once
    // SetNotify returns, the previous one is not running and will not be
    // called again.
    void SetNotify(std::function<void()> notify);
    // The next incoming, waiting at most timeout; nothing when none came.
    std::optional<Incoming> Pop(std::chrono::milliseconds timeout);
    std::optional<Incoming> TryPop() { return Pop(std::chrono::milliseconds(0)); }

    // To the connected client, if any.
    void Send(const nlohmann::json& message);
    // The board's side is done with the client that closed: its channel may go.
    void Release();

    // Reads one client's messages until its connection ends, then waits for
    // Release (on the reader thread).
    void ServeClient(DapChannel& channel);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Incoming> queue_;
    DapChannel* channel_ = nullptr;
    bool released_ = false;
    std::function<void()> notify_;
};
