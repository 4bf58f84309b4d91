// Z80Thread: the worker thread that runs the board's processor.
//
// It runs the processor in slices of 300000 T-states and starts a slice no
// sooner than 9 ms after the previous one started, which caps the emulated
// speed at about 33 MHz. Between slices it honours a pause request (the cold
// reset uses it to hold the processor still) and a request to end.
#pragma once

#include <atomic>
#include <cstdint>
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

    // The sleep that follows a slice started at tick t0 and ended at t1.
    static uint32_t SleepAfterSlice(uint32_t t0, uint32_t t1) {
        const uint32_t elapsed = t1 - t0;  // correct across the tick count's wrap
        return elapsed < kMinSliceSpacingMs ? kMinSliceSpacingMs - elapsed : 0;
    }

    // One round of the thread's body; false once the thread is to end.
    bool Round();

private:
    void Body();

    TKUVOBoard* board_;
    HostPacingClock hostClock_;
    PacingClock* clock_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> pauseRequest_{false};
    std::atomic<bool> paused_{false};
    std::thread thread_;
};
