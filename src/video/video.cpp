/*
 * Holds the video memories, palettes, status byte and reset. The constructor sizes both memories,
 * reserves the event log and calls Reset, which zeroes memories, palettes and colour tables,
 * clears the frame buffers and returns the registers to their starting values. A palette write
 * keeps the converted colour table in step with the raw bytes and advances colourVersion_. A
 * sprite-window write first draws any put-off sprite rows, so they still see the old sprite
 * memory.
 */
#include "video/video.h"

#include <algorithm>

TKUVOVideo::TKUVOVideo(const DiagLink& diag, Host& host)
    : diag_(diag), host_(host), vram_(kVramSize), spriteMemory_(kSpriteMemorySize) {
    events_.reserve(VideoSnapshot::kMaxEvents);
    Reset();
}

void TKUVOVideo::Reset() {
    std::fill(vram_.begin(), vram_.end(), uint8_t{0});
    std::fill(spriteMemory_.begin(), spriteMemory_.end(), uint8_t{0});
    for (auto& palette : palettes_) palette.fill(0);
    // ConvertColour(0, 0) is opaque black (0xFF000000), matching the zeroed palette bytes.
    for (auto& table : colours_) table.fill(ConvertColour(0, 0));
    ClearFrameBuffers();

    beamCycle_ = 0;
    currentLine_ = 0;
    rasterPending_ = false;
    rasterEnable_ = false;
    rasterTarget_ = 0;
    windowAxis_ = false;
    windowTop_ = 0;
    windowBottom_ = 160;
    windowLeft_ = 0;
    windowRight_ = 256;  // width and height keep their last values

    displayMode_ = DisplayMode::Planar;
    extendedTileMode_ = false;
    blankOpaque_ = false;
    leftEdgeMask_ = false;
    playfieldSwap_ = false;
    extendedChunky_ = false;
    dualPlayfield_ = false;
    mapBufferSelect_ = {};
    tileBankSelect_ = {};
    tiles8x8_ = false;
    yScroll_ = {};
    lineDrawColour_ = 0;
    chunkyPixelWidth_ = 1;

    videoPage_ = 0;
    spritePage_ = 0;
    targetPalette_ = 0;
    livePalette_ = 0;
    colourVersion_ = 0;

    planeCount_ = 0;
    planeAddress_ = {};
    planeCounter_ = 0;
    planeModulo_ = 0;

    lineCopStart_ = 0;
    lineCopPC_ = 0;
    lineCopPointer_ = 0;
    lineCopRunning_ = false;
    lineCopWaitLine_ = 0;

    spriteSettings_.entries = {};
    spriteControl_ = 0;
    spritesEnabled_.store(false, std::memory_order_relaxed);
    spriteSettings_.upperSet = false;
    spriteSettings_.split = false;
    spriteHeightMode_ = 0;
    spriteRedrawCount_ = kSpriteRedrawLines;

    blitSource_ = blitDestination_ = 0;
    blitSourceModLow_ = blitDestinationModLow_ = 0;
    blitHeight_ = blitWidth_ = blitMisc_ = 0;
    blitSourceBank_ = blitDestinationBank_ = 0;
    blitSourceModulo_ = blitDestinationModulo_ = 0;

    // A new frame starts at line 0: its log starts empty.
    framesCompleted_ = 0;
    events_.clear();
    eventsDropped_ = 0;
    recordEvents_ = eventRecordingAsked_;
    eventSource_ = VideoEvent::Source::Processor;
}

uint8_t TKUVOVideo::ReadStatus(uint16_t /*address*/) const {
    uint8_t status = 0x20;  // bit 5 always reads 1, bit 7 always 0
    if (currentLine_ & 1) status |= 0x40;
    if (currentLine_ & 0x10) status |= 0x10;
    if (rasterPending_) status |= 0x08;
    // Here the bottom line counts as inside the window, and the horizontal test compares the beam
    // against the window edges plus 512.
    if (currentLine_ >= windowTop_ && currentLine_ <= windowBottom_) status |= 0x04;
    if (beamCycle_ >= windowLeft_ + 512 && beamCycle_ <= windowRight_ + 512) status |= 0x02;
    if (currentLine_ >= 280 || currentLine_ < 8) status |= 0x01;  // vertical blank
    return status;
}

void TKUVOVideo::WritePalette(uint16_t address, uint8_t v) {
    const uint32_t a = address & (kPaletteBytes - 1);
    if (recordEvents_) [[unlikely]]
        RecordEvent(VideoEvent::Kind::Palette, static_cast<uint16_t>(a), v);
    spriteRedrawCount_ = kSpriteRedrawLines;
    auto& palette = palettes_[targetPalette_];
    palette[a] = v;
    // Each entry is two bytes, so the colour is rebuilt from both bytes of the pair. Example: a =
    // 0x13 gives entry 9, built from bytes 0x12 and 0x13.
    const uint32_t entry = a >> 1;
    colours_[targetPalette_][entry] = ConvertColour(palette[entry * 2], palette[entry * 2 + 1]);
    // Lines compare this version against their stored one to decide whether to copy the colour
    // table again.
    ++colourVersion_;
    diag_.Post(DiagCategory::Palette, "Palette entry 0x%3.3x set to 0x%2.2x", static_cast<int>(a),
               static_cast<int>(v));
}

void TKUVOVideo::WriteVramBank(uint16_t address, uint8_t v) {
    // Example: page 0x1A gives bank 3, base 0x30000. The highest address is 0x7FFFF, so no mask is
    // needed.
    const uint32_t bank = (videoPage_ >> 3) & 7u;
    vram_[bank * 0x10000u + address] = v;
}

void TKUVOVideo::WriteSpriteWindow(uint16_t address, uint8_t v) {
    const uint32_t a = static_cast<uint32_t>(spritePage_) * 0x1000u + (address & 0xFFFu);
    // Put-off rows keep no copy of sprite memory, so they must be drawn before this byte changes.
    if (spriteRowsPutOff_) DrawPutOffSpriteRows();
    spriteMemory_[a & (kSpriteMemorySize - 1)] = v;
    spriteRedrawCount_ = kSpriteRedrawLines;
}
