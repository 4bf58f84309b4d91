// The video register file at 0x200-0x3FF: video control, blitter, line-draw
// and plane address registers, each with its diagnostic message.
#include "video/video.h"

void TKUVOVideo::WriteRegister(uint16_t address, uint8_t v) {
    const uint32_t r = address & 0x7F;
    switch (r) {
        case 0x06:  // vreg_page
            if (v & 0x80) {
                spritePage_ = v & 0x1F;
                diag_.Post(DiagCategory::Video, "Sprite Page set to 0x%2.2x", static_cast<int>(spritePage_));
            } else {
                videoPage_ = v & 0x3F;
                diag_.Post(DiagCategory::Video, "Video Page set to 0x%2.2x", static_cast<int>(videoPage_));
            }
            break;
        case 0x0F:  // vreg_palette_ctrl
            if (v & 0x02) {
                targetPalette_ = v & 1;
                diag_.Post(DiagCategory::Palette, "Switched to target palette %d", static_cast<int>(targetPalette_));
            } else {
                livePalette_ = v & 1;
                diag_.Post(DiagCategory::Palette, "Switched to live palette %d", static_cast<int>(livePalette_));
            }
            break;
        default: break;
    }
}
