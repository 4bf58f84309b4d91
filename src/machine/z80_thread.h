// Z80Thread: the worker thread that runs the board's processor.
//
// It runs the processor in slices of 300000 T-states and starts a slice no
// sooner than 9 ms after the previous one started, which caps the emulated
// speed at about 33 MHz. Between slices it honours a pause request (the cold
// reset uses it to hold the processor still) and a request to end.
//
// The debugger is a second requester of the same handshake: while it is
// stopped it holds the thread (Hold, IsHeld, Release) and may then run the
// processor itself on its own thread, one step at a time. The hold is kept
// apart from the cold reset's pause so that a reset while the debugger is
// stopped leaves the processor held. A run that ends at the debugger's
// breakpoint can hold the thread by itself (SetHoldAtBreakpoint).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TKUVOBoard;

// Host time as the thread sees it; tests substitute a fake.
class PacingClock {
public:
    virtual ~PacingClock() = default;
    virtual uint32_t TickCount() = 0;  // milliseconds, wrapping at 2^32
    virtual void Sleep(uint32_t ms) = 0;
};

// The steady clock of the host.
class HostPacingClock final : public PacingClock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
};

class Z80Thread {
public:
    static constexpr int32_t kSliceBudget = 36000000 / 120;  // T-states per slice
    static constexpr int32_t kSlicePeriod = kSliceBudget >> 4;
    static constexpr uint32_t kMinSliceSpacingMs = 9;
    static constexpr uint32_t kPausePollMs = 10;

    // board may be null: the thread then runs no slices. clock may be null
    // for the host's own.
    explicit Z80Thread(TKUVOBoard* board, PacingClock* clock = nullptr);
    ~Z80Thread();
    Z80Thread(const Z80Thread&) = delete;
    Z80Thread& operator=(const Z80Thread&) = delete;

    void Resume();  // starts the thread's body
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    void WaitFor();
    bool IsStarted() const { return thread_.joinable(); }

    void SetPause(bool value) {
        paused_.store(false, std::memory_order_release);
        pauseRequest_.store(value, std::memory_order_release);
    }
    bool IsPaused() const { return paused_.load(std::memory_order_acquire); }

    // The debugger's hold. Hold asks the thread to stand still between
    // slices; IsHeld is true once it does, and stays true until Release, so
    // whoever holds it may use the processor meanwhile. Release lets the
    // thread run its next slice.
    void Hold() {
        int expected = kRunning;
        hold_.compare_exchange_strong(expected, kHoldRequested, std::memory_order_acq_rel);
    }
    void Release() { hold_.store(kRunning, std::memory_order_release); }
    bool IsHeld() const { return hold_.load(std::memory_order_acquire) >= kHeld; }
    // On: a slice that ends at the debugger's breakpoint (the processor's
    // RunFlag cleared) holds the thread, as Hold would, and
    // TakeBreakpointStop then answers true once.
    void SetHoldAtBreakpoint(bool on) { holdAtBreakpoint_.store(on, std::memory_order_relaxed); }
    bool TakeBreakpointStop() {
        int expected = kHeldAtBreakpoint;
        return hold_.compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel);
    }
    // Called on this thread after every slice, while nothing else runs the
    // processor (empty: none). Once SetSliceObserver returns, the previous
    // observer is not running and will not be called again.
    void SetSliceObserver(std::function<void()> observer) {
        std::lock_guard lock(observerMutex_);
        observer_ = std::move(observer);
    }
    bool HasSliceObserver() const {
        std::lock_guard lock(observerMutex_);
        return static_cast<bool>(observer_);
    }

    // The sleep that follows a slice started at tick t0 and ended at t1.
    static uint32_t SleepAfterSlice(uint32_t t0, uint32_t t1) {
        const uint32_t elapsed = t1 - t0;  // correct across the tick count's wrap
        return elapsed < kMinSliceSpacingMs ? kMinSliceSpacingMs - elapsed : 0;
    }

    // One round of the thread's body; false once the thread is to end.
    bool Round();

private:
    // The hold's states: running, asked to hold, held (by Hold or by the
    // breakpoint, the stop already taken), held at the breakpoint.
    static constexpr int kRunning = 0;
    static constexpr int kHoldRequested = 1;
    static constexpr int kHeld = 2;
    static constexpr int kHeldAtBreakpoint = 3;

    void Body();
    void AfterSlice();

    TKUVOBoard* board_;
    HostPacingClock hostClock_;
    PacingClock* clock_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> pauseRequest_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> hold_{kRunning};
    std::atomic<bool> holdAtBreakpoint_{false};
    mutable std::mutex observerMutex_;
    std::function<void()> observer_;
    std::thread thread_;
};
