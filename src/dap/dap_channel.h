// The byte streams that carry the Debug Adapter Protocol: a DapChannel over a
// pair of file descriptors (standard input and output when an editor starts
// the emulator as its adapter, or one TCP connection), and a DapListener that
// takes TCP clients on 127.0.0.1 only, one at a time.
//
// Reading: Receive() blocks the thread that calls it (one thread at a time)
// until a message arrives, the connection ends or Stop() is called from any
// thread.
//
// Writing: Send() may be called from any thread. It frames the message and
// queues it for the channel's own writer thread, so it never waits for the
// client. A client that stops reading while more than kMaxQueuedBytes are
// waiting is taken as gone. A peer that has gone (EPIPE, a reset) fails the
// channel; SIGPIPE is never raised for it (MSG_NOSIGNAL on sockets, the
// signal blocked in the writer thread for pipes). Send then returns false and
// Receive reports kClosed with the reason, once per cause; nothing is logged.
//
// Destroying a channel first gives its queued messages up to kDrainTime to
// reach the client (so that a response to disconnect arrives), then closes.
// The output descriptor is made non-blocking while the channel lives and
// restored afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "dap/dap_reader.h"

struct DapIncoming {
    enum class Kind {
        kMessage,     // message: a JSON object
        kBadMessage,  // error: a frame whose body is not a JSON object; reading goes on
        kClosed,      // the connection is over; error says why (empty when the client just left)
        kStopped,     // Stop() was called
    };
    Kind kind = Kind::kClosed;
    nlohmann::json message;
    std::string error;
};

class DapChannel {
public:
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDrainTime{1000};

    // Reads in_fd and writes out_fd (the same descriptor for a socket). With
    // owns_fds, both are closed with the channel.
    DapChannel(int in_fd, int out_fd, bool owns_fds, DapReaderLimits limits = {});
    ~DapChannel();
    DapChannel(const DapChannel&) = delete;
    DapChannel& operator=(const DapChannel&) = delete;

    // Waits for the next message. After kClosed or kStopped every later call
    // answers the same at once.
    DapIncoming Receive();
    // Queues a message for the client; false (and the message dropped) once the
    // channel has failed or is closing.
    bool Send(const nlohmann::json& message);
    // Waits until everything queued has been written; false when the channel
    // failed or the time ran out.
    bool Flush(std::chrono::milliseconds timeout);
    // Wakes a waiting Receive and makes every later one answer kStopped.
    // Sending goes on working.
    void Stop();
    // False once writing has failed or the client is gone.
    bool Connected() const { return !failed_.load(std::memory_order_acquire); }

private:
    friend class DapListener;

    void WriterLoop();
    bool WriteAll(const std::string& bytes);
    void Fail(std::string reason);

    int in_fd_, out_fd_;
    bool owns_fds_;
    bool out_is_socket_ = false;
    int out_flags_ = -1;  // the output descriptor's flags before the channel
    int stop_pipe_[2];    // readable once Stop() or a failure wakes Receive
    int abort_pipe_[2];   // readable once the writer must give up waiting
    DapReader reader_;
    std::vector<char> input_;  // Receive's read buffer
    bool ended_ = false;       // Receive has seen the end of the input
    std::string end_reason_;

    std::atomic<bool> stopped_{false};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;  // guards everything below
    std::condition_variable queue_changed_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    std::string fail_reason_;
    std::thread writer_;
    std::function<void()> on_destroyed_;  // set by a DapListener
};

class DapListener {
public:
    // Listens on 127.0.0.1 only; port 0 takes any free port (Port() tells
    // which). nullptr with a message in *error when that fails.
    static std::unique_ptr<DapListener> Open(int port, std::string* error);
    ~DapListener();
    DapListener(const DapListener&) = delete;
    DapListener& operator=(const DapListener&) = delete;

    uint16_t Port() const { return port_; }
    // Waits for the next client and returns its channel; nullptr after Stop()
    // or when the time runs out. One client at a time: while a channel from
    // this listener exists, anyone else who connects is closed at once, so
    // serve a client, destroy its channel, then call Accept again.
    std::unique_ptr<DapChannel> Accept(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    // Wakes a waiting Accept; every later one returns nullptr at once.
    void Stop();

private:
    struct State;
    DapListener(int fd, uint16_t port);
    void AcceptLoop();

    int fd_;
    uint16_t port_;
    int wake_pipe_[2];
    std::shared_ptr<State> state_;
    std::thread thread_;
};
