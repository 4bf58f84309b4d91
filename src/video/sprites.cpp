// The sprite generator: 128 sprites from sprite memory into the sprite rows.
#include "video/video.h"

void TKUVOVideo::WriteSpriteRegister(uint16_t address, uint8_t v) { spriteRegisterBytes_[address & 0x1FF] = v; }

// Until the sprite engine is built no sprite pixel is drawn.
void TKUVOVideo::GenerateSpriteLine(int) {}
