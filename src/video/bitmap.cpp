// The bitmap generator: planar mode (one to eight bit planes) and chunky
// mode (one byte per pixel), walking the plane counter through memory.
//
// Both modes read from the plane addresses plus the plane counter. Planar
// mode advances the counter by one for every 8 window pixels (one byte of
// each plane), chunky mode by one per pixel; after each line the modulo is
// added, and a modulo of 0xFF instead restarts every line at the counter's 0.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "video/video.h"
#include "video/video_formats.h"

namespace {

using video_format::kModuloRestart;
using video_format::kVramMask;
using video_format::PlanarByte;

// Planar pixels for window columns left..right-1; returns the counter moved on
// by one for every plane byte whose last pixel was drawn. A window edge that
// is not a multiple of 8 draws part of a byte.
template <int kPlanes>
uint32_t PlanarPixels(uint8_t* row, int left, int right, const uint8_t* vram, const uint32_t* planeAddress,
                      uint32_t counter) {
    int x = left;
    if (const int bit = x % 8; bit != 0 && x < right) {
        const uint64_t pixels = PlanarByte<kPlanes>(vram, planeAddress, counter);
        const int run = std::min(8 - bit, right - x);
        std::memcpy(row + x, reinterpret_cast<const uint8_t*>(&pixels) + bit, static_cast<size_t>(run));
        x += run;
        if (bit + run == 8) ++counter;
    }
    for (; x + 8 <= right; x += 8, ++counter) {
        const uint64_t pixels = PlanarByte<kPlanes>(vram, planeAddress, counter);
        std::memcpy(row + x, &pixels, 8);
    }
    if (x < right) {
        const uint64_t pixels = PlanarByte<kPlanes>(vram, planeAddress, counter);
        std::memcpy(row + x, &pixels, static_cast<size_t>(right - x));
    }
    return counter;
}

template <int... kPlanes>
constexpr auto MakePlanarTable(std::integer_sequence<int, kPlanes...>) {
    return std::array{&PlanarPixels<kPlanes + 1>...};
}

// By plane count less one.
constexpr auto kPlanarPixels = MakePlanarTable(std::make_integer_sequence<int, 8>{});

// A blanked window: colour index 0, while the counter moves on as if drawn.
uint32_t BlankPixels(uint8_t* row, int left, int right, uint32_t counter) {
    std::fill(row + left, row + right, uint8_t{0});
    return counter + static_cast<uint32_t>(right / 8 - left / 8);
}

// Chunky pixels for window columns left..right-1: one byte each, read on from
// start; a bitmap that runs past the end of video memory continues at 0.
void ChunkyPixels(uint8_t* row, int left, int right, const uint8_t* vram, uint32_t start) {
    const uint32_t count = static_cast<uint32_t>(right - left);
    start &= kVramMask;
    const uint32_t first = std::min(count, TKUVOVideo::kVramSize - start);
    std::memcpy(row + left, vram + start, first);
    std::memcpy(row + left + first, vram, count - first);
}

}  // namespace

void TKUVOVideo::GenerateBitmapLine(int line) {
    uint8_t* row = Back().playfield[line].data();
    if (planeModulo_ == kModuloRestart) planeCounter_ = 0;
    if (line < windowTop_) {
        ClearShownColumns(row);  // above the window the counter stands still
        return;
    }

    if (line >= windowBottom_) {
        ClearShownColumns(row);
    } else {
        const int left = std::clamp<int>(windowLeft_, 0, kColumns);
        const int right = std::clamp<int>(windowRight_, left, kColumns);
        std::fill(row, row + left, uint8_t{0});
        std::fill(row + right, row + kColumns, uint8_t{0});
        if (displayMode_ != DisplayMode::Chunky) {
            planeCounter_ = blankOpaque_
                                ? BlankPixels(row, left, right, planeCounter_)
                                : kPlanarPixels[planeCount_ & 7](row, left, right, vram_.data(),
                                                                 planeAddress_.data(), planeCounter_);
        } else if (blankOpaque_) {  // blank: index 0 everywhere and the counter stands still
            std::fill(row + left, row + right, uint8_t{0});
        } else {
            ChunkyPixels(row, left, right, vram_.data(), planeAddress_[0] + planeCounter_);
            planeCounter_ += static_cast<uint32_t>(right - left);
        }
    }

    if (planeModulo_ == kModuloRestart)
        planeCounter_ = 0;
    else
        planeCounter_ += planeModulo_;
}

void TKUVOVideo::SkipBitmapLine(int line) {
    // The plane counter moves exactly as GenerateBitmapLine moves it: planar
    // mode by one for each plane byte whose last pixel lies in the window
    // (drawn or blanked), chunky mode by one per window pixel unless blanked.
    if (planeModulo_ == kModuloRestart) planeCounter_ = 0;
    if (line < windowTop_) return;
    if (line < windowBottom_) {
        const int left = std::clamp<int>(windowLeft_, 0, kColumns);
        const int right = std::clamp<int>(windowRight_, left, kColumns);
        if (displayMode_ != DisplayMode::Chunky)
            planeCounter_ += static_cast<uint32_t>(right / 8 - left / 8);
        else if (!blankOpaque_)
            planeCounter_ += static_cast<uint32_t>(right - left);
    }
    if (planeModulo_ == kModuloRestart)
        planeCounter_ = 0;
    else
        planeCounter_ += planeModulo_;
}
