#include "video/video.h"

#include <algorithm>

TKUVOVideo::TKUVOVideo(const DiagLink& diag, Host& host)
    : diag_(diag), host_(host), vram_(kVramSize), spriteMemory_(kSpriteMemorySize) {
    Reset();
}

void TKUVOVideo::Reset() {
    std::fill(vram_.begin(), vram_.end(), uint8_t{0});
    std::fill(spriteMemory_.begin(), spriteMemory_.end(), uint8_t{0});
    for (auto& palette : palettes_) palette.fill(0);
    for (auto& table : colours_) table.fill(ConvertColour(0, 0));

    beamCycle_ = 0;
    currentLine_ = 0;
    rasterPending_ = false;
    rasterEnable_ = false;
    rasterTarget_ = 0;
    windowAxis_ = false;
    windowTop_ = 0;
    windowBottom_ = 160;
    windowLeft_ = 0;
    windowRight_ = 256;

    displayMode_ = DisplayMode::Planar;
    videoPage_ = 0;
    spritePage_ = 0;
    targetPalette_ = 0;
    livePalette_ = 0;
    spriteRedrawCount_ = kSpriteRedrawLines;
    registerBytes_.fill(0);
    spriteRegisterBytes_.fill(0);
}

void TKUVOVideo::AdvanceLines() {
    while (beamCycle_ >= kCyclesPerLine) {
        beamCycle_ -= kCyclesPerLine;
        ++currentLine_;
        if (currentLine_ == rasterTarget_) rasterPending_ = true;
        if (currentLine_ == kLinesPerFrame) currentLine_ = 0;
    }
}

uint8_t TKUVOVideo::ReadStatus(uint16_t /*address*/) const {
    uint8_t status = 0x20;  // bit 5 always reads 1, bit 7 always 0
    if (currentLine_ & 1) status |= 0x40;
    if (currentLine_ & 0x10) status |= 0x10;
    if (rasterPending_) status |= 0x08;
    if (currentLine_ >= windowTop_ && currentLine_ <= windowBottom_) status |= 0x04;
    if (beamCycle_ >= windowLeft_ + 512 && beamCycle_ <= windowRight_ + 512) status |= 0x02;
    if (currentLine_ >= 280 || currentLine_ < 8) status |= 0x01;  // vertical blank
    return status;
}

void TKUVOVideo::WritePalette(uint16_t address, uint8_t v) {
    const uint32_t a = address & (kPaletteBytes - 1);
    spriteRedrawCount_ = kSpriteRedrawLines;
    auto& palette = palettes_[targetPalette_];
    palette[a] = v;
    const uint32_t entry = a >> 1;
    colours_[targetPalette_][entry] = ConvertColour(palette[entry * 2], palette[entry * 2 + 1]);
    diag_.Post(DiagCategory::Palette, "Palette entry 0x%3.3x set to 0x%2.2x", static_cast<int>(a),
               static_cast<int>(v));
}

void TKUVOVideo::WriteRegister(uint16_t address, uint8_t v) {
    const uint32_t r = address & 0x7F;
    registerBytes_[r] = v;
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
                diag_.Post(DiagCategory::Palette, "Switched to target palette %d",
                           static_cast<int>(targetPalette_));
            } else {
                livePalette_ = v & 1;
                diag_.Post(DiagCategory::Palette, "Switched to live palette %d",
                           static_cast<int>(livePalette_));
            }
            break;
        default: break;
    }
}

void TKUVOVideo::WriteSpriteRegister(uint16_t address, uint8_t v) {
    spriteRegisterBytes_[address & 0x1FF] = v;
}

void TKUVOVideo::WriteVramBank(uint16_t address, uint8_t v) {
    const uint32_t bank = (videoPage_ >> 3) & 7u;
    vram_[bank * 0x10000u + address] = v;
}

void TKUVOVideo::WriteSpriteWindow(uint16_t address, uint8_t v) {
    const uint32_t a = static_cast<uint32_t>(spritePage_) * 0x1000u + (address & 0xFFFu);
    spriteMemory_[a & (kSpriteMemorySize - 1)] = v;
    spriteRedrawCount_ = kSpriteRedrawLines;
}
