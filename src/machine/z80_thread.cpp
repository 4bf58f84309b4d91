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
    if (pauseRequest_.load(std::memory_order_acquire)) {
        paused_.store(true, std::memory_order_release);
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
    }
    const uint32_t sleep = SleepAfterSlice(t0, clock_->TickCount());
    if (sleep > 0) clock_->Sleep(sleep);
    return true;
}
