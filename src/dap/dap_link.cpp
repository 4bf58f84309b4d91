/*
 * Carries a client's messages from the reader thread to the board's thread, and the board's
 * replies back. ServeClient, on the reader thread, publishes the channel, then pushes Connected,
 * each message or bad frame, and finally Closed into a queue that Pop drains on the board's side.
 * After Closed, the reader thread waits for Release, so the board can still Send while it finishes
 * with the client. Only then does ServeClient clear channel_ and flush, which lets the caller
 * destroy the channel.
 */
#include "dap/dap_link.h"

void DapLink::Push(Incoming incoming) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(incoming));
        // The callback runs with the lock held, so a SetNotify that replaces it cannot return
        // while the old one is still running.
        if (notify_) notify_();
    }
    changed_.notify_all();
}

void DapLink::SetNotify(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(mutex_);
    notify_ = std::move(notify);
}

std::optional<DapLink::Incoming> DapLink::Pop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
    Incoming incoming = std::move(queue_.front());
    queue_.pop_front();
    return incoming;
}

void DapLink::Send(const nlohmann::json& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The check and the send happen under one lock, so ServeClient cannot clear channel_ between
    // them.
    if (channel_ != nullptr) channel_->Send(message);
}

void DapLink::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void DapLink::ServeClient(DapChannel& channel) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channel_ = &channel;
        // Resetting released_ keeps a Release meant for an earlier client from letting this
        // client's channel go early.
        released_ = false;
    }
    Push({Incoming::Kind::Connected, {}, {}});
    for (;;) {
        DapIncoming in = channel.Receive();
        if (in.kind == DapIncoming::Kind::kMessage) {
            Push({Incoming::Kind::Message, std::move(in.message), {}});
        } else if (in.kind == DapIncoming::Kind::kBadMessage) {
            Push({Incoming::Kind::BadMessage, {}, in.error});
        } else {
            Push({Incoming::Kind::Closed, {}, in.error});
            break;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return released_; });
        channel_ = nullptr;
    }
    // Runs after the wait, so replies sent between Closed and Release are still queued and get
    // their drain time.
    channel.Flush(DapChannel::kDrainTime);
}
