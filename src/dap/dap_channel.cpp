#include "dap/dap_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void ClosePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

// Makes a pipe's read end readable for good (it is never drained).
void Signal(const int fds[2]) {
    if (fds[1] < 0) return;
    const char byte = 1;
    ssize_t n;
    do n = write(fds[1], &byte, 1);
    while (n < 0 && errno == EINTR);
}

}  // namespace

// ---- DapChannel ----

DapChannel::DapChannel(int in_fd, int out_fd, bool owns_fds, DapReaderLimits limits)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fds_(owns_fds), reader_(limits) {
    stop_pipe_[0] = stop_pipe_[1] = abort_pipe_[0] = abort_pipe_[1] = -1;
    if (!MakePipe(stop_pipe_) || !MakePipe(abort_pipe_)) {
        fail_reason_ = "cannot create the channel's pipes: " + ErrorText(errno);
        failed_ = true;
        return;
    }
    struct stat info;
    out_is_socket_ = fstat(out_fd_, &info) == 0 && S_ISSOCK(info.st_mode);
    // Writes must never hold the writer thread when the channel closes.
    out_flags_ = fcntl(out_fd_, F_GETFL);
    if (out_flags_ >= 0 && !(out_flags_ & O_NONBLOCK)) fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
    writer_ = std::thread(&DapChannel::WriterLoop, this);
}

DapChannel::~DapChannel() {
    Stop();
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        queue_changed_.notify_all();
        Flush(kDrainTime);
        Signal(abort_pipe_);
        writer_.join();
    }
    if (out_flags_ >= 0 && !(out_flags_ & O_NONBLOCK)) fcntl(out_fd_, F_SETFL, out_flags_);
    ClosePipe(stop_pipe_);
    ClosePipe(abort_pipe_);
    if (owns_fds_) {
        close(in_fd_);
        if (out_fd_ != in_fd_) close(out_fd_);
    }
    if (on_destroyed_) on_destroyed_();
}

void DapChannel::Stop() {
    stopped_.store(true, std::memory_order_release);
    Signal(stop_pipe_);
}

void DapChannel::Fail(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        if (failed_.load(std::memory_order_relaxed)) return;
        fail_reason_ = std::move(reason);
        failed_.store(true, std::memory_order_release);
        queue_.clear();
        queued_bytes_ = 0;
    }
    queue_changed_.notify_all();
    Signal(stop_pipe_);
    Signal(abort_pipe_);
}

DapIncoming DapChannel::Receive() {
    DapIncoming incoming;
    while (true) {
        if (stopped_.load(std::memory_order_acquire)) {
            incoming.kind = DapIncoming::Kind::kStopped;
            return incoming;
        }
        if (failed_.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex_);
            incoming.kind = DapIncoming::Kind::kClosed;
            incoming.error = fail_reason_;
            return incoming;
        }
        // Messages that arrived before the end are still handed out.
        DapReadResult next = reader_.Next();
        switch (next.kind) {
            case DapReadResult::Kind::kMessage:
                incoming.kind = DapIncoming::Kind::kMessage;
                incoming.message = std::move(next.message);
                return incoming;
            case DapReadResult::Kind::kBadMessage:
                incoming.kind = DapIncoming::Kind::kBadMessage;
                incoming.error = std::move(next.error);
                return incoming;
            case DapReadResult::Kind::kBroken:
                ended_ = true;
                end_reason_ = std::move(next.error);
                break;
            case DapReadResult::Kind::kNone: break;
        }
        if (ended_) {
            incoming.kind = DapIncoming::Kind::kClosed;
            incoming.error = end_reason_;
            return incoming;
        }

        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            end_reason_ = "waiting for the client failed: " + ErrorText(errno);
            continue;
        }
        if (fds[1].revents) continue;  // stopped or failed: answered above
        if (fds[0].revents & POLLNVAL) {
            ended_ = true;
            end_reason_ = "the input is not open";
            continue;
        }
        if (!fds[0].revents) continue;
        if (input_.empty()) input_.resize(64 * 1024);
        const ssize_t n = read(in_fd_, input_.data(), input_.size());
        if (n > 0) {
            reader_.Feed(input_.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            ended_ = true;  // the client closed the connection: no error
            if (reader_.MidMessage()) end_reason_ = "the connection ended inside a message";
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            ended_ = true;
            end_reason_ = "reading from the client failed: " + ErrorText(errno);
        }
    }
}

bool DapChannel::Send(const nlohmann::json& message) {
    if (failed_.load(std::memory_order_acquire)) return false;
    std::string bytes = DapEncode(message);
    {
        std::lock_guard lock(mutex_);
        if (closing_ || failed_.load(std::memory_order_relaxed)) return false;
        if (queued_bytes_ + bytes.size() <= kMaxQueuedBytes) {
            queued_bytes_ += bytes.size();
            queue_.push_back(std::move(bytes));
            queue_changed_.notify_all();
            return true;
        }
    }
    Fail("the client has stopped reading its messages");
    return false;
}

bool DapChannel::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto done = [this] {
        return failed_.load(std::memory_order_relaxed) || (queue_.empty() && !writing_);
    };
    queue_changed_.wait_for(lock, timeout, done);
    return !failed_.load(std::memory_order_relaxed) && queue_.empty() && !writing_;
}

void DapChannel::WriterLoop() {
    // A write to a pipe whose reader has gone raises SIGPIPE in the writing
    // thread; blocked here, it stays pending and write reports EPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::unique_lock lock(mutex_);
    while (true) {
        queue_changed_.wait(
            lock, [this] { return !queue_.empty() || closing_ || failed_.load(std::memory_order_relaxed); });
        if (failed_.load(std::memory_order_relaxed) || queue_.empty()) break;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= bytes.size();
        writing_ = true;
        lock.unlock();
        const bool written = WriteAll(bytes);
        lock.lock();
        writing_ = false;
        queue_changed_.notify_all();
        if (!written) break;
    }
    lock.unlock();
    // Take back a SIGPIPE that a write left pending.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
}

bool DapChannel::WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const char* from = bytes.data() + done;
        const std::size_t size = bytes.size() - done;
        const ssize_t n =
            out_is_socket_ ? send(out_fd_, from, size, MSG_NOSIGNAL) : write(out_fd_, from, size);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {abort_pipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                Fail("waiting to write to the client failed: " + ErrorText(errno));
                return false;
            }
            if (fds[1].revents) {
                Fail("the channel closed with messages unsent");
                return false;
            }
            if (fds[0].revents & POLLNVAL) {
                Fail("the output is not open");
                return false;
            }
            continue;
        }
        Fail(n == 0 ? std::string("the client accepts no more data")
                    : "writing to the client failed: " + ErrorText(errno));
        return false;
    }
    return true;
}

// ---- DapListener ----

struct DapListener::State {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = -1;       // a client accepted and not yet handed out
    bool attached = false;  // a channel from this listener exists
    bool stopped = false;
};

std::unique_ptr<DapListener> DapListener::Open(int port, std::string* error) {
    const auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return nullptr;
    };
    if (port < 0 || port > 65535) return fail("port " + std::to_string(port) + " is not between 0 and 65535");
    const std::string where = "127.0.0.1 port " + std::to_string(port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail("cannot listen on " + where + ": " + ErrorText(errno));
    const auto fail_closing = [&](const std::string& what) {
        const int saved = errno;
        close(fd);
        return fail("cannot " + what + " " + where + ": " + ErrorText(saved));
    };
    // The port can be taken again at once after a previous run.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail_closing("listen on");
    if (listen(fd, 4) != 0) return fail_closing("listen on");
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail_closing("listen on");

    std::unique_ptr<DapListener> listener(new DapListener(fd, ntohs(address.sin_port)));
    if (!MakePipe(listener->wake_pipe_)) return fail("cannot listen on " + where + ": " + ErrorText(errno));
    listener->thread_ = std::thread(&DapListener::AcceptLoop, listener.get());
    return listener;
}

DapListener::DapListener(int fd, uint16_t port) : fd_(fd), port_(port), state_(std::make_shared<State>()) {
    wake_pipe_[0] = wake_pipe_[1] = -1;
}

DapListener::~DapListener() {
    Stop();
    if (thread_.joinable()) thread_.join();
    close(fd_);
    ClosePipe(wake_pipe_);
    std::lock_guard lock(state_->mutex);
    if (state_->pending >= 0) close(state_->pending);
    state_->pending = -1;
}

void DapListener::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->changed.notify_all();
    Signal(wake_pipe_);
}

void DapListener::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // Out of descriptors, say: the client stays queued; try again shortly.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                poll(fds + 1, 1, 100);
            continue;
        }
        // Responses are small and awaited: send each at once.
        const int yes = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        bool refused;
        {
            std::lock_guard lock(state_->mutex);
            refused = state_->stopped || state_->attached || state_->pending >= 0;
            if (!refused) state_->pending = client;
        }
        if (refused) {
            close(client);  // one client at a time: the newcomer sees the connection end
            continue;
        }
        state_->changed.notify_all();
    }
}

std::unique_ptr<DapChannel> DapListener::Accept(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    const auto ready = [this] { return state_->stopped || state_->pending >= 0; };
    if (timeout == std::chrono::milliseconds::max()) {
        state_->changed.wait(lock, ready);
    } else if (!state_->changed.wait_for(lock, timeout, ready)) {
        return nullptr;
    }
    if (state_->stopped) return nullptr;
    const int client = state_->pending;
    state_->pending = -1;
    state_->attached = true;
    lock.unlock();
    auto channel = std::make_unique<DapChannel>(client, client, true);
    channel->on_destroyed_ = [state = state_] {
        std::lock_guard lock(state->mutex);
        state->attached = false;
    };
    return channel;
}
