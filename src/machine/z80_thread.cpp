#include "machine/z80_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "machine/board.h"

uint32_t HostPacingClock::TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void HostPacingClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Z80Thread::Z80Thread(TKUVOBoard* board, PacingClock* clock)
    : board_(board), clock_(clock != nullptr ? clock : &hostClock_) {}

Z80Thread::~Z80Thread() {
    Terminate();
    WaitFor();
}

void Z80Thread::Resume() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Body(); });
}

void Z80Thread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void Z80Thread::Body() {
    // One step above normal; refused without the privilege, which is fine.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -1);
    pthread_setname_np(pthread_self(), "MainCPU");
    while (Round()) {
    }
}

bool Z80Thread::Round() {
    if (terminated_.load(std::memory_order_acquire)) return false;
    // The acknowledgement is a compare-and-swap, so a Release that comes in
    // between is never overwritten by a stale "held".
    int hold = hold_.load(std::memory_order_acquire);
    if (hold == kHoldRequested && hold_.compare_exchange_strong(hold, kHeld, std::memory_order_acq_rel)) hold = kHeld;
    if (pauseRequest_.load(std::memory_order_acquire)) {
        paused_.store(true, std::memory_order_release);
        clock_->Sleep(kPausePollMs);
        return true;
    }
    if (hold != kRunning) {
        clock_->Sleep(kPausePollMs);
        return true;
    }
    const uint32_t t0 = clock_->TickCount();
    if (board_ != nullptr) {
        try {
            board_->RunSlice();
        } catch (...) {
            // The rest of the slice is lost; emulation goes on with the next.
        }
        AfterSlice();
    }
    const uint32_t sleep = SleepAfterSlice(t0, clock_->TickCount());
    if (sleep > 0) clock_->Sleep(sleep);
    return true;
}

void Z80Thread::AfterSlice() {
    {
        std::lock_guard lock(observerMutex_);
        if (observer_) {
            try {
                observer_();
            } catch (...) {
                // A view that could not be taken is taken again after the next slice.
            }
        }
    }
    if (!holdAtBreakpoint_.load(std::memory_order_relaxed) || board_->RunFlag.load(std::memory_order_relaxed)) return;
    // The run ended at the breakpoint: hold, whether or not a hold was
    // already asked for.
    int hold = hold_.load(std::memory_order_relaxed);
    while (hold == kRunning || hold == kHoldRequested) {
        if (hold_.compare_exchange_weak(hold, kHeldAtBreakpoint, std::memory_order_acq_rel)) break;
    }
}
