// The sprite generator: 128 sprites from sprite memory into the sprite rows.
#include "video/video.h"

void TKUVOVideo::WriteSpriteRegister(uint16_t, uint8_t) {}

void TKUVOVideo::WriteSpriteControl(uint8_t v) {
    spriteControl_ = v;
    spritesEnabled_.store((v & 1) != 0, std::memory_order_relaxed);
    spriteRedrawCount_ = kSpriteRedrawLines;
}

// Until the sprite engine is built no sprite pixel is drawn.
void TKUVOVideo::GenerateSpriteLine(int) {}
