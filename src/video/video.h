// TKUVOVideo: the board's video hardware.
//
// Holds the 512 KB video memory, the 128 KB sprite memory, the two palettes
// with their ready-converted colour tables and the video register file. The
// processor never reaches it directly: the board's memory decoding turns
// accesses of the register window (palette 0x000-0x1FF, registers 0x200-0x3FF,
// sprite registers 0x400-0x5FF, status 0x700) and of the paged video and
// sprite windows into the calls below, its port decoding reads the status and
// the raster flag, and its periodic hook calls Clock after every instruction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/diagnostics.h"
#include "host/host.h"

class TKUVOVideo {
public:
    static constexpr uint32_t kVramSize = 0x80000;
    static constexpr uint32_t kSpriteMemorySize = 0x20000;
    static constexpr uint32_t kPaletteBytes = 0x200;
    static constexpr int kPaletteEntries = 256;
    static constexpr int32_t kCyclesPerLine = 1024;
    static constexpr int32_t kLinesPerFrame = 312;
    static constexpr int32_t kSpriteRedrawLines = 312;

    enum class DisplayMode : int32_t { Planar = 0, Chunky = 1, Tile = 2 };

    TKUVOVideo(const DiagLink& diag, Host& host);
    TKUVOVideo(const TKUVOVideo&) = delete;
    TKUVOVideo& operator=(const TKUVOVideo&) = delete;

    void Reset();

    // Runs the beam on by the cycles of one instruction; true while the
    // raster interrupt is pending and enabled.
    bool Clock(int32_t tstates) {
        beamCycle_ += tstates;
        if (beamCycle_ >= kCyclesPerLine) [[unlikely]]
            AdvanceLines();
        return rasterPending_ && rasterEnable_;
    }

    uint8_t ReadStatus(uint16_t address) const;
    bool IsRasterPending() const { return rasterPending_; }

    void WritePalette(uint16_t address, uint8_t v);
    void WriteRegister(uint16_t address, uint8_t v);
    void WriteSpriteRegister(uint16_t address, uint8_t v);

    // The 8 KB video window: page x 8 KB plus the low 13 address bits.
    uint8_t ReadVramWindow(uint16_t address) const { return vram_[VramWindowAddress(address)]; }
    void WriteVramWindow(uint16_t address, uint8_t v) { vram_[VramWindowAddress(address)] = v; }
    // The 64 KB write-only video bank: page bits 5-3 pick the 64 KB bank.
    void WriteVramBank(uint16_t address, uint8_t v);
    // The 4 KB write-only sprite window: sprite page x 4 KB plus the low 12 bits.
    void WriteSpriteWindow(uint16_t address, uint8_t v);

    // ---- Inspection, for tests and the debugger ----------------------------
    uint8_t Vram(uint32_t address) const { return vram_[address & (kVramSize - 1)]; }
    uint8_t SpriteMemory(uint32_t address) const { return spriteMemory_[address & (kSpriteMemorySize - 1)]; }
    uint8_t Palette(int palette, uint32_t byte) const {
        return palettes_[palette & 1][byte & (kPaletteBytes - 1)];
    }
    uint32_t Colour(int palette, int entry) const { return colours_[palette & 1][entry & 0xFF]; }
    uint8_t VideoPage() const { return videoPage_; }
    uint8_t SpritePage() const { return spritePage_; }
    int TargetPalette() const { return targetPalette_; }
    int LivePalette() const { return livePalette_; }
    int32_t CurrentLine() const { return currentLine_; }
    int32_t BeamCycle() const { return beamCycle_; }
    int32_t SpriteRedrawCount() const { return spriteRedrawCount_; }

    // A palette entry's 12-bit RGB (bits 11-8 red, 7-4 green, 3-0 blue) as
    // opaque ARGB; each 4-bit component lands in the top of its byte, so 0xF
    // becomes 0xF0.
    static constexpr uint32_t ConvertColour(uint8_t low, uint8_t high) {
        const uint32_t red = (high & 0x0Fu) << 4;
        const uint32_t green = low & 0xF0u;
        const uint32_t blue = (low & 0x0Fu) << 4;
        return 0xFF000000u | red << 16 | green << 8 | blue;
    }

private:
    uint32_t VramWindowAddress(uint16_t address) const {
        return (static_cast<uint32_t>(videoPage_) * 0x2000u + (address & 0x1FFFu)) & (kVramSize - 1);
    }
    // Completes the lines whose cycles have run out.
    void AdvanceLines();

    const DiagLink& diag_;
    [[maybe_unused]] Host& host_;  // status panels and title, once the mode registers are decoded

    DisplayMode displayMode_ = DisplayMode::Planar;
    std::array<std::array<uint8_t, kPaletteBytes>, 2> palettes_{};
    std::vector<uint8_t> vram_;
    std::vector<uint8_t> spriteMemory_;
    std::array<std::array<uint32_t, kPaletteEntries>, 2> colours_{};

    int32_t beamCycle_ = 0;
    int32_t currentLine_ = 0;
    bool rasterPending_ = false;
    bool rasterEnable_ = false;
    bool windowAxis_ = false;  // true: left/right, false: top/bottom
    uint16_t rasterTarget_ = 0;
    int32_t windowTop_ = 0;
    int32_t windowBottom_ = 160;
    int32_t windowLeft_ = 0;
    int32_t windowRight_ = 256;

    uint8_t videoPage_ = 0;   // 6 bits
    uint8_t spritePage_ = 0;  // 5 bits
    uint8_t targetPalette_ = 0;
    uint8_t livePalette_ = 0;
    int32_t spriteRedrawCount_ = kSpriteRedrawLines;

    // Last value written to each of the 128 register numbers. The page and
    // palette-control registers are decoded; the mode, window, raster,
    // plane, blitter, line-draw and LineCop registers are only kept here
    // until their decoding is built.
    std::array<uint8_t, 0x80> registerBytes_{};
    // Sprite register block 0x400-0x5FF, kept raw until the sprite engine
    // decodes it.
    std::array<uint8_t, 0x200> spriteRegisterBytes_{};
};
