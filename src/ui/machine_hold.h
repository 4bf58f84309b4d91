// Holding the board's CPU thread from the user-interface thread, for as long
// as a scope lasts, so that the machine can be saved, replaced or copied
// whole.
#pragma once

#include <chrono>
#include <thread>

#include "machine/board.h"
#include "machine/z80_thread.h"

namespace machine_hold {

inline constexpr int kHoldTimeoutMs = 2000;  // for the CPU thread to stand still

// Asks the board's CPU thread to stand still between slices and waits until
// it does; false (and the request withdrawn) when it does not in time.
inline bool HoldThread(TKUVOBoard& board, Z80Thread& thread) {
    thread.Hold();
    board.StopRun();  // the slice in progress ends soon
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldTimeoutMs);
    while (!thread.IsHeld()) {
        if (std::chrono::steady_clock::now() > deadline) {
            thread.Release();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace machine_hold

// The processor held for the length of a scope. A thread already held (the
// debugger stopped, a rewind) stays held afterwards; one held here runs on
// when the scope ends.
class MachineHold {
public:
    explicit MachineHold(TKUVOBoard& board) {
        Z80Thread* thread = board.GetCpuThread();
        if (thread == nullptr || !thread->IsStarted() || thread->IsHeld()) {
            held_ = true;  // nobody else runs the processor now
            return;
        }
        if (machine_hold::HoldThread(board, *thread)) {
            held_ = true;
            release_ = thread;
        }
    }
    ~MachineHold() {
        if (release_ != nullptr) release_->Release();
    }
    MachineHold(const MachineHold&) = delete;
    MachineHold& operator=(const MachineHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_ = false;
    Z80Thread* release_ = nullptr;
};
