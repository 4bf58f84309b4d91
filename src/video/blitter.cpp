// The blitter: a synchronous copy of a block of video memory, started by a
// write of blit_width.
#include "video/video.h"

namespace {
// A 10-bit two's-complement modulo from its two high bits and its low byte.
int16_t Modulo(unsigned high2, uint8_t low) {
    const unsigned value = (high2 & 3u) << 8 | low;
    return static_cast<int16_t>(value >= 0x200 ? static_cast<int>(value) - 0x400 : static_cast<int>(value));
}
}  // namespace

void TKUVOVideo::WriteBlitterRegister(unsigned r, uint8_t v) {
    switch (r) {
        case 0x10: blitSource_ = static_cast<uint16_t>((blitSource_ & 0xFF00) | v); break;
        case 0x11: blitSource_ = static_cast<uint16_t>((blitSource_ & 0x00FF) | v << 8); break;
        case 0x12: blitDestination_ = static_cast<uint16_t>((blitDestination_ & 0xFF00) | v); break;
        case 0x13: blitDestination_ = static_cast<uint16_t>((blitDestination_ & 0x00FF) | v << 8); break;
        case 0x14: blitSourceModLow_ = v; break;
        case 0x15: blitDestinationModLow_ = v; break;
        case 0x16: blitHeight_ = v; break;
        case 0x17:
            blitWidth_ = v;
            RunBlit();
            return;
        case 0x18: blitMisc_ = v; break;
        case 0x19: blitSourceBank_ = v & 7; break;
        case 0x1A: blitDestinationBank_ = v & 7; break;
        default: return;
    }
    blitSourceModulo_ = Modulo(blitMisc_, blitSourceModLow_);
    blitDestinationModulo_ = Modulo(blitMisc_ >> 2, blitDestinationModLow_);
}

// Copies (height + 1) rows of (width + 1) bytes in ascending order, one byte
// at a time, so an overlapping destination ahead of the source sees bytes
// already copied. Both running addresses wrap at 19 bits: a blit never
// leaves video memory, whatever its modulos.
void TKUVOVideo::RunBlit() {
    const uint32_t source = (blitSourceBank_ * 0x10000u | ((blitMisc_ & 0x10) ? 0x10000u : 0u)) + blitSource_;
    const uint32_t destination =
        (blitDestinationBank_ * 0x10000u | ((blitMisc_ & 0x20) ? 0x10000u : 0u)) + blitDestination_;
    const int width = blitWidth_;
    const int height = blitHeight_;
    diag_.Post(DiagCategory::Video, "Begin Blit from 0x%6.6x to 0x%6.6x", source, destination);
    diag_.Post(DiagCategory::Video, "Blit W: %d, H: %d, Mod (s/d): 0x%3.3x, 0x%3.3x", width, height,
               static_cast<unsigned>(static_cast<int32_t>(blitSourceModulo_)),
               static_cast<unsigned>(static_cast<int32_t>(blitDestinationModulo_)));
    if ((blitMisc_ & 0x40) == 0) {
        diag_.Post(DiagCategory::Unused, "!!! Descending Blit Unsupported");
        return;
    }

    constexpr uint32_t kMask = kVramSize - 1;
    if (recordEvents_) [[unlikely]] {
        // Logged against blit_width, whose write starts it.
        if (VideoEvent* e = RecordEvent(VideoEvent::Kind::Blit, 0x217, 0)) {
            e->blitSource = source & kMask;
            e->blitDestination = destination & kMask;
            e->blitWidth = static_cast<uint16_t>(width + 1);
            e->blitHeight = static_cast<uint16_t>(height + 1);
        }
    }
    uint8_t* const vram = vram_.data();
    // The modulos as 19-bit steps: adding them modulo 2^19 moves back for a
    // negative modulo.
    const uint32_t sourceStep = static_cast<uint32_t>(static_cast<int32_t>(blitSourceModulo_)) & kMask;
    const uint32_t destinationStep =
        static_cast<uint32_t>(static_cast<int32_t>(blitDestinationModulo_)) & kMask;
    const bool transparent = (blitMisc_ & 0x80) != 0;
    uint32_t s = source & kMask;
    uint32_t d = destination & kMask;
    for (int row = 0; row <= height; ++row) {
        if (transparent) {
            for (int i = 0; i <= width; ++i) {
                const uint8_t byte = vram[s];
                if (byte != 0) vram[d] = byte;
                s = (s + 1) & kMask;
                d = (d + 1) & kMask;
            }
        } else {
            for (int i = 0; i <= width; ++i) {
                vram[d] = vram[s];
                s = (s + 1) & kMask;
                d = (d + 1) & kMask;
            }
        }
        s = (s + sourceStep) & kMask;
        d = (d + destinationStep) & kMask;
    }
}
