// The video's saved state: the register file and the engine, the memories,
// and the picture drawn so far.
//
// Everything that decides a future line is carried, down to the sprite rows
// put off by skipped frames and the settings kept for them; the colour
// tables are made again from the palettes. A value is checked before it is
// stored wherever the generators would index with it.
#include <bit>
#include <string>

#include "host/format.h"
#include "video/video.h"

static_assert(std::endian::native == std::endian::little,
              "the picture is saved as the frame sets hold it, little-endian");

namespace {

// A 10-bit two's-complement modulo from its two high bits and its low byte,
// as the blitter's registers make it.
int16_t BlitModulo(unsigned high2, uint8_t low) {
    const unsigned value = (high2 & 3u) << 8 | low;
    return static_cast<int16_t>(value >= 0x200 ? static_cast<int>(value) - 0x400 : static_cast<int>(value));
}

// A window edge: a multiple of step from low to high.
int32_t Edge(StateReader& r, int32_t low, int32_t high, int32_t step, const char* what) {
    const int32_t v = r.Ranged<int32_t>(low, high, what);
    if ((v - low) % step != 0) r.Fail(std::string(what) + " out of range");
    return v;
}

}  // namespace

// ---- Registers and engine --------------------------------------------------------

void TKUVOVideo::SaveState(StateWriter& w) const {
    // Beam and raster.
    w.I32(beamCycle_);
    w.I32(currentLine_);
    w.Bool(rasterPending_);
    w.Bool(rasterEnable_);
    w.Bool(windowAxis_);
    w.U16(rasterTarget_);

    // Window and mode.
    w.I32(windowTop_);
    w.I32(windowBottom_);
    w.I32(windowLeft_);
    w.I32(windowRight_);
    w.I32(windowWidth_);
    w.I32(windowHeight_);
    w.Value(displayMode_);
    w.Bool(extendedTileMode_);
    w.Bool(blankOpaque_);
    w.Bool(leftEdgeMask_);
    w.Bool(playfieldSwap_);
    w.Bool(extendedChunky_);
    w.Bool(dualPlayfield_);
    w.Array(mapBufferSelect_);
    w.Array(tileBankSelect_);
    w.Bool(tiles8x8_);
    w.Array(yScroll_);
    w.U8(lineDrawColour_);
    w.U8(chunkyPixelWidth_);

    // Windows and palettes.
    w.U8(videoPage_);
    w.U8(spritePage_);
    w.U8(targetPalette_);
    w.U8(livePalette_);
    w.U32(colourVersion_);

    // Bitmap modes.
    w.U8(planeCount_);
    w.Array(planeAddress_);
    w.U32(planeCounter_);
    w.U8(planeModulo_);

    // LineCop.
    w.U16(lineCopStart_);
    w.U16(lineCopPC_);
    w.U16(lineCopPointer_);
    w.Bool(lineCopRunning_);
    w.U16(lineCopWaitLine_);

    // Sprites, with the rows put off by skipped frames and the settings kept for them.
    auto settings = [&w](const SpriteSettings& s) {
        for (const SpriteEntry& e : s.entries) {
            w.U16(e.definition);
            w.U16(e.x);
            w.U16(e.y);
            w.U8(e.height);
            w.Bool(e.flag1);
            w.Bool(e.flag2);
            w.Bool(e.flag3);
        }
        w.Bool(s.split);
        w.Bool(s.upperSet);
    };
    settings(spriteSettings_);
    w.U8(spriteControl_);
    w.Bool(spritesEnabled_.load(std::memory_order_relaxed));
    w.U8(spriteHeightMode_);
    w.I32(spriteRedrawCount_);
    w.Array(spriteRowHolder_);
    w.Array(spriteRowPutOff_);
    w.Array(spriteRowVersion_);
    w.Bool(spriteRowsPutOff_);
    w.Bool(spriteSettingsPutOff_);
    w.U32(spriteSettingsVersion_);
    for (const KeptSpriteSettings& kept : keptSpriteSettings_) {
        w.U32(kept.version);
        w.Bool(kept.used);
        settings(kept.settings);
    }

    // Blitter (the modulos follow from misc and the low bytes).
    w.U16(blitSource_);
    w.U16(blitDestination_);
    w.U8(blitSourceModLow_);
    w.U8(blitDestinationModLow_);
    w.U8(blitHeight_);
    w.U8(blitWidth_);
    w.U8(blitMisc_);
    w.U8(blitSourceBank_);
    w.U8(blitDestinationBank_);

    // Which frame set holds what, and whether the frame in progress is drawn.
    w.I32(back_);
    w.Array(latest_);
    w.Bool(drawing_);
    w.Bool(frameWhole_);
}

void TKUVOVideo::LoadState(StateReader& r) {
    if (r.Version() > kStateVersion) r.Fail("a newer version");
    // The events logged so far led to another moment.
    events_.clear();
    eventsDropped_ = 0;

    beamCycle_ = r.Ranged<int32_t>(0, kCyclesPerLine - 1, "the beam position");
    currentLine_ = r.Ranged<int32_t>(0, kLinesPerFrame - 1, "the current line");
    rasterPending_ = r.Bool();
    rasterEnable_ = r.Bool();
    windowAxis_ = r.Bool();
    rasterTarget_ = r.Ranged<uint16_t>(0, 0x1FF, "the raster line");

    windowTop_ = Edge(r, 0, 120, 8, "the window's top");
    windowBottom_ = Edge(r, 160, 280, 8, "the window's bottom");
    windowLeft_ = Edge(r, 0, 240, 16, "the window's left edge");
    windowRight_ = Edge(r, 256, 496, 16, "the window's right edge");
    windowWidth_ = r.I32();  // for the title only
    windowHeight_ = r.I32();
    displayMode_ = static_cast<DisplayMode>(r.Ranged<int32_t>(0, 2, "the display mode"));
    extendedTileMode_ = r.Bool();
    blankOpaque_ = r.Bool();
    leftEdgeMask_ = r.Bool();
    playfieldSwap_ = r.Bool();
    extendedChunky_ = r.Bool();
    dualPlayfield_ = r.Bool();
    r.Array(mapBufferSelect_);
    r.Array(tileBankSelect_);
    tiles8x8_ = r.Bool();
    for (uint8_t& scroll : yScroll_) scroll = r.Ranged<uint8_t>(0, 0x0F, "a playfield's scroll");
    lineDrawColour_ = r.U8();
    chunkyPixelWidth_ = r.Ranged<uint8_t>(1, 8, "the chunky pixel width");

    videoPage_ = r.Ranged<uint8_t>(0, 0x3F, "the video page");
    spritePage_ = r.Ranged<uint8_t>(0, 0x1F, "the sprite page");
    targetPalette_ = r.Ranged<uint8_t>(0, 1, "the target palette");
    livePalette_ = r.Ranged<uint8_t>(0, 1, "the live palette");
    colourVersion_ = r.U32();

    planeCount_ = r.Ranged<uint8_t>(0, 7, "the plane count");
    for (uint32_t& address : planeAddress_) address = r.Ranged<uint32_t>(0, kVramSize - 1, "a plane address");
    planeCounter_ = r.U32();
    planeModulo_ = r.U8();

    lineCopStart_ = r.U16();
    lineCopPC_ = r.U16();
    if ((lineCopStart_ | lineCopPC_) & 1) r.Fail("an odd LineCop address");
    lineCopPointer_ = r.Ranged<uint16_t>(0, 0x7FF, "the LineCop pointer");
    lineCopRunning_ = r.Bool();
    lineCopWaitLine_ = r.Ranged<uint16_t>(0, 0x1FF, "the LineCop wait line");

    auto settings = [&r](SpriteSettings& s) {
        for (SpriteEntry& e : s.entries) {
            e.definition = r.Ranged<uint16_t>(0, 0x1FF, "a sprite definition");
            e.x = r.Ranged<uint16_t>(0, 0x1FF, "a sprite position");
            e.y = r.Ranged<uint16_t>(0, 0x1FF, "a sprite position");
            e.height = r.Ranged<uint8_t>(0, 0xF0, "a sprite height");
            if (e.height % 16 != 0) r.Fail("a sprite height out of range");
            e.flag1 = r.Bool();
            e.flag2 = r.Bool();
            e.flag3 = r.Bool();
        }
        s.split = r.Bool();
        s.upperSet = r.Bool();
    };
    settings(spriteSettings_);
    spriteControl_ = r.U8();
    spritesEnabled_.store(r.Bool(), std::memory_order_relaxed);
    spriteHeightMode_ = r.Ranged<uint8_t>(0, 3, "the sprite height mode");
    spriteRedrawCount_ = r.Ranged<int32_t>(0, kSpriteRedrawLines, "the sprite redraw count");
    for (uint8_t& holder : spriteRowHolder_) holder = r.Ranged<uint8_t>(0, 2, "a sprite row's frame set");
    r.Array(spriteRowPutOff_);
    for (int line = 0; line < kGeneratedLines; ++line)
        if (spriteRowPutOff_[line] && spriteRowHolder_[line] == 0)
            r.Fail("a sprite row put off in no frame set");
    r.Array(spriteRowVersion_);
    spriteRowsPutOff_ = r.Bool();
    spriteSettingsPutOff_ = r.Bool();
    spriteSettingsVersion_ = r.U32();
    for (KeptSpriteSettings& kept : keptSpriteSettings_) {
        kept.version = r.U32();
        kept.used = r.Bool();
        settings(kept.settings);
    }

    blitSource_ = r.U16();
    blitDestination_ = r.U16();
    blitSourceModLow_ = r.U8();
    blitDestinationModLow_ = r.U8();
    blitHeight_ = r.U8();
    blitWidth_ = r.U8();
    blitMisc_ = r.U8();
    blitSourceBank_ = r.Ranged<uint8_t>(0, 7, "the blitter's source bank");
    blitDestinationBank_ = r.Ranged<uint8_t>(0, 7, "the blitter's destination bank");
    blitSourceModulo_ = BlitModulo(blitMisc_, blitSourceModLow_);
    blitDestinationModulo_ = BlitModulo(blitMisc_ >> 2, blitDestinationModLow_);

    const int back = r.Ranged<int32_t>(0, 1, "the frame set in use");
    std::array<uint8_t, kLinesPerFrame> latest{};
    for (uint8_t& set : latest) set = r.Ranged<uint8_t>(0, 1, "a line's frame set");
    drawing_ = r.Bool();
    frameWhole_ = r.Bool();
    r.ExpectEnd();
    {
        std::lock_guard lock(frameMutex_);  // presentation reads them
        back_ = back;
        latest_ = latest;
    }
}

// ---- Memories ----------------------------------------------------------------------

void TKUVOVideo::SaveMemories(StateWriter& w) const {
    w.Bytes(vram_.data(), vram_.size());
    w.Bytes(spriteMemory_.data(), spriteMemory_.size());
    for (const auto& palette : palettes_) w.Bytes(palette.data(), palette.size());
}

void TKUVOVideo::LoadMemories(StateReader& r) {
    if (r.Version() > kMemoryStateVersion) r.Fail("a newer version");
    r.Bytes(vram_.data(), vram_.size());
    r.Bytes(spriteMemory_.data(), spriteMemory_.size());
    for (auto& palette : palettes_) r.Bytes(palette.data(), palette.size());
    r.ExpectEnd();
    for (size_t p = 0; p < palettes_.size(); ++p)
        for (int entry = 0; entry < kPaletteEntries; ++entry)
            colours_[p][entry] = ConvertColour(palettes_[p][entry * 2], palettes_[p][entry * 2 + 1]);
}

// ---- Picture -----------------------------------------------------------------------

// Both frame sets, the generated lines only (rows 256-311 are never written).
void TKUVOVideo::SavePicture(StateWriter& w) const {
    std::lock_guard lock(frameMutex_);
    for (const auto& set : buffers_) {
        w.Bytes(set->playfield.data(), sizeof(set->playfield[0]) * kGeneratedLines);
        w.Bytes(set->sprites.data(), sizeof(set->sprites[0]) * kGeneratedLines);
        w.Bytes(set->colours.data(), sizeof(set->colours));
        w.Bytes(set->colourVersion.data(), sizeof(set->colourVersion));
    }
}

void TKUVOVideo::LoadPicture(StateReader& r) {
    if (r.Version() > kPictureStateVersion) r.Fail("a newer version");
    std::lock_guard lock(frameMutex_);
    for (auto& set : buffers_) {
        r.Bytes(set->playfield.data(), sizeof(set->playfield[0]) * kGeneratedLines);
        r.Bytes(set->sprites.data(), sizeof(set->sprites[0]) * kGeneratedLines);
        r.Bytes(set->colours.data(), sizeof(set->colours));
        r.Bytes(set->colourVersion.data(), sizeof(set->colourVersion));
    }
    r.ExpectEnd();
}

void TKUVOVideo::ForgetLineColours() {
    std::lock_guard lock(frameMutex_);
    for (auto& set : buffers_) set->colourVersion.fill(UINT32_MAX);
}

void TKUVOVideo::ShowLoadedSettings() {
    const char* label = "PLANAR";
    if (displayMode_ == DisplayMode::Tile) {
        if (!extendedTileMode_)
            label = dualPlayfield_ ? "LEG DP" : "LEGACY";
        else if (tiles8x8_)
            label = dualPlayfield_ ? "8x8 DP" : "8x8";
        else
            label = dualPlayfield_ ? "16x16 DP" : "16x16";
    } else if (displayMode_ == DisplayMode::Chunky) {
        label = extendedChunky_ ? "EX CHNK" : "CHUNKY";
    }
    host_.SetStatusText(StatusPanel::VideoMode, label);
    host_.SetStatusText(StatusPanel::LineCop, lineCopRunning_ ? "RUN" : "IDLE");
    host_.SetTitle(
        FormatToolkit("Origin: %d, %d, Dims: %d x %d", windowLeft_, windowTop_, windowWidth_, windowHeight_));
    host_.RepaintScreen();
}
