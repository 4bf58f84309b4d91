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

// Until the copy itself is built a blit changes nothing.
void TKUVOVideo::RunBlit() {}
