// ScreenBuffer: the hand-over of the board's picture from the display thread
// to the window that shows it.
//
// The display thread scales each presented frame to 600 x 408 opaque 32-bit
// colours in a back buffer of its own and publishes it with a pointer swap
// under a short lock; the window copies or paints the front buffer under the
// same lock. Neither side ever waits longer than the other's swap or paint,
// and a painted picture is always one whole frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

class ScreenBuffer {
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 408;
    static constexpr int kPixels = kWidth * kHeight;

    ScreenBuffer()
        : front_(std::make_unique<uint32_t[]>(kPixels)), back_(std::make_unique<uint32_t[]>(kPixels)) {
        std::fill_n(front_.get(), kPixels, kBlack);
        std::fill_n(back_.get(), kPixels, kBlack);
    }
    ScreenBuffer(const ScreenBuffer&) = delete;
    ScreenBuffer& operator=(const ScreenBuffer&) = delete;

    // The producer's buffer: only the one producing thread writes it.
    uint32_t* Back() { return back_.get(); }
    // Makes the back buffer the picture shown.
    void Publish() {
        std::lock_guard lock(mutex_);
        std::swap(front_, back_);
        ++serial_;
    }
    // Calls f(pixels, serial) with the picture shown, under the lock.
    template <typename F>
    void Read(F&& f) const {
        std::lock_guard lock(mutex_);
        f(static_cast<const uint32_t*>(front_.get()), serial_);
    }
    // How many frames were published.
    uint64_t Serial() const {
        std::lock_guard lock(mutex_);
        return serial_;
    }

    static constexpr uint32_t kBlack = 0xFF000000u;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<uint32_t[]> front_;
    std::unique_ptr<uint32_t[]> back_;
    uint64_t serial_ = 0;
};
