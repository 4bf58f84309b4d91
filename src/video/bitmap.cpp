// The bitmap generator: planar mode (one to eight bit planes) and chunky
// mode (one byte per pixel), walking the plane counter through memory.
//
// Both modes read from the plane addresses plus the plane counter. Planar
// mode advances the counter by one for every 8 window pixels (one byte of
// each plane), chunky mode by one per pixel; after each line the modulo is
// added, and a modulo of 0xFF instead restarts every line at the counter's 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "video/video.h"

namespace {

// A plane byte spread over 8 pixel bytes, pixel 0 (bit 7) first in memory:
// each output byte is 0 or 1, so eight planes can be OR-ed in shifted by their
// plane number.
constexpr std::array<uint64_t, 256> MakeBitSpread() {
    std::array<uint64_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        std::array<uint8_t, 8> pixels{};
        for (int i = 0; i < 8; ++i) pixels[i] = static_cast<uint8_t>((value >> (7 - i)) & 1);
        table[value] = std::bit_cast<uint64_t>(pixels);
    }
    return table;
}

constexpr std::array<uint64_t, 256> kBitSpread = MakeBitSpread();

constexpr uint8_t kModuloRestart = 0xFF;
constexpr uint32_t kAddressMask = TKUVOVideo::kVramSize - 1;  // reads wrap at 19 bits

// Planar pixels for window columns left..right-1; returns the counter moved on
// by one for every plane byte whose last pixel was drawn.
uint32_t PlanarPixels(uint8_t* row, int left, int right, const uint8_t* vram, const uint32_t* planeAddress,
                      int planes, uint32_t counter, bool blank) {
    for (int x = left; x < right;) {
        // One byte of each plane covers the pixels up to the next multiple of 8.
        const int bit = x % 8;
        const int run = std::min(8 - bit, right - x);
        if (blank) {
            std::fill_n(row + x, run, uint8_t{0});
        } else {
            uint64_t pixels = 0;
            for (int p = 0; p < planes; ++p)
                pixels |= kBitSpread[vram[(planeAddress[p] + counter) & kAddressMask]] << p;
            const auto bytes = std::bit_cast<std::array<uint8_t, 8>>(pixels);
            std::memcpy(row + x, bytes.data() + bit, static_cast<size_t>(run));
        }
        x += run;
        if (bit + run == 8) ++counter;
    }
    return counter;
}

// Chunky pixels for window columns left..right-1: one byte each, read on from
// start; a bitmap that runs past the end of video memory continues at 0.
void ChunkyPixels(uint8_t* row, int left, int right, const uint8_t* vram, uint32_t start) {
    const uint32_t count = static_cast<uint32_t>(right - left);
    start &= kAddressMask;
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
            planeCounter_ = PlanarPixels(row, left, right, vram_.data(), planeAddress_.data(),
                                         (planeCount_ & 7) + 1, planeCounter_, blankOpaque_);
        } else if (!blankOpaque_) {  // blank: index 0 everywhere and the counter stands still
            ChunkyPixels(row, left, right, vram_.data(), planeAddress_[0] + planeCounter_);
            planeCounter_ += static_cast<uint32_t>(right - left);
        }
    }

    if (planeModulo_ == kModuloRestart)
        planeCounter_ = 0;
    else
        planeCounter_ += planeModulo_;
}
