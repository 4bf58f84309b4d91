// The video hardware's memory formats: where tile maps, tile pixels, sprite
// lines, bit planes and LineCop words lie and how they are read. The display
// generators and the viewers' decoders (video_inspect.h) both take them from
// here, so that no format is written down twice.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace video_format {

inline constexpr uint32_t kVramSize = 0x80000;
inline constexpr uint32_t kVramMask = kVramSize - 1;  // video addresses wrap at 19 bits
inline constexpr uint32_t kSpriteMemorySize = 0x20000;
inline constexpr uint32_t kSpriteMemoryMask = kSpriteMemorySize - 1;  // sprite addresses wrap at 17 bits

// ---- Tiles ------------------------------------------------------------------

enum class TileFormat : uint8_t { Legacy, Extended16, Extended8 };

// A map entry as the tile generator reads it.
struct MapEntry {
    uint16_t raw = 0;   // legacy: the byte; extended: high byte << 8 | low byte
    uint32_t tile = 0;  // tile number
    bool vflip = false;
    bool hflip = false;
    uint16_t unusedBits = 0;  // bits of raw that neither flip nor number the tile
};

// The map and tile geometry of one tile format.
struct TileLayout {
    TileFormat format;
    int size;                  // tile width and height in pixels
    uint32_t mapBase;          // map of playfield 0, buffer A
    uint32_t playfieldStride;  // from the map of playfield 0 to that of playfield 1
    uint32_t bufferBOffset;    // from buffer A to buffer B
    uint32_t entriesPerRow;    // map entries per map row
    uint32_t mapRows;          // map rows the largest window reaches (lines 0-279)
    uint32_t upperBankOffset;  // added to the tile data by the upper tile bank
    uint32_t tileNumberMask;   // extended entries: tile number bits
    bool extended;             // two-byte entries, the high byte kEntryHighByteOffset above

    constexpr uint32_t TileBytes() const { return static_cast<uint32_t>(size * size); }
    // The video address of a map entry (of its low byte).
    constexpr uint32_t MapEntryAddress(int playfield, bool bufferB, uint32_t row, uint32_t column) const {
        return mapBase + static_cast<uint32_t>(playfield) * playfieldStride + (bufferB ? bufferBOffset : 0) +
               row * entriesPerRow + column;
    }
    // The video address of pixel 0 of row ty of a tile. A tile row starts on
    // a multiple of its width, so it never runs past the end of video memory.
    constexpr uint32_t TileRowAddress(uint32_t tile, bool upperBank, uint32_t ty) const {
        return (tile * TileBytes() + (upperBank ? upperBankOffset : 0) + ty * static_cast<uint32_t>(size)) &
               kVramMask;
    }
    constexpr MapEntry DecodeEntry(uint16_t raw) const {
        MapEntry e;
        e.raw = raw;
        if (!extended) {
            e.tile = raw & 0xFFu;
            return e;
        }
        e.vflip = (raw & 0x8000u) != 0;
        e.hflip = (raw & 0x4000u) != 0;
        e.tile = raw & tileNumberMask;
        e.unusedBits = static_cast<uint16_t>(raw & ~(0xC000u | tileNumberMask) & 0xFFFFu);
        return e;
    }
};

// The high byte of an extended map entry lies this far above its low byte.
inline constexpr uint32_t kEntryHighByteOffset = 0x800;

inline constexpr TileLayout kLegacyTiles{
    TileFormat::Legacy, 16, 0x00000, 0x400, 0x200, 32, 18, 0x10000, 0xFF, false};
inline constexpr TileLayout kExtended16Tiles{
    TileFormat::Extended16, 16, 0x70000, 0x400, 0x200, 32, 18, 0x40000, 0x3FFF, true};
inline constexpr TileLayout kExtended8Tiles{
    TileFormat::Extended8, 8, 0x70000, 0x2000, 0x1000, 64, 35, 0x40000, 0x1FFF, true};

constexpr const TileLayout& LayoutOf(TileFormat format) {
    switch (format) {
        case TileFormat::Legacy: return kLegacyTiles;
        case TileFormat::Extended16: return kExtended16Tiles;
        default: return kExtended8Tiles;
    }
}

// The entry of a map in video memory (vram: the 512 KB).
inline MapEntry ReadMapEntry(const TileLayout& layout, const uint8_t* vram, uint32_t address) {
    uint16_t raw = vram[address & kVramMask];
    if (layout.extended)
        raw = static_cast<uint16_t>(raw | vram[(address + kEntryHighByteOffset) & kVramMask] << 8);
    return layout.DecodeEntry(raw);
}

// ---- Sprites ----------------------------------------------------------------

inline constexpr int kSpriteCount = 128;
inline constexpr int kSpriteWidth = 16;

// Sprite register 1's height field per height mode (vreg_sprctrl bits 5-4):
// the bits that make the height, and the height a value of 0 there stands for.
inline constexpr std::array<uint8_t, 4> kSpriteHeightMask{0xF0, 0x70, 0xB0, 0x30};
inline constexpr std::array<uint8_t, 4> kSpriteHeightIfZero{0xF0, 0xF0, 0x40, 0x40};

// The sprite memory address of line k of a sprite (16 bytes, leftmost pixel first).
constexpr uint32_t SpriteLineAddress(uint32_t definition, uint32_t k) {
    return (definition * 256u + k * 16u) & kSpriteMemoryMask;
}

// The sprites a register set draws: all 128, or with split sets 0-62 or 64-127.
struct SpriteRange {
    int first;
    int last;
};
constexpr SpriteRange SpritesDrawn(bool split, bool upperSet) {
    if (!split) return {0, kSpriteCount - 1};
    return upperSet ? SpriteRange{64, 127} : SpriteRange{0, 62};
}

// ---- Bitmaps ----------------------------------------------------------------

// A plane byte spread over 8 pixel bytes, pixel 0 (bit 7) first in memory:
// each byte is 0 or 1, so eight planes can be OR-ed in shifted by their plane
// number.
constexpr std::array<uint64_t, 256> MakeBitSpread() {
    std::array<uint64_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        std::array<uint8_t, 8> pixels{};
        for (int i = 0; i < 8; ++i) pixels[i] = static_cast<uint8_t>((value >> (7 - i)) & 1);
        table[value] = std::bit_cast<uint64_t>(pixels);
    }
    return table;
}
inline constexpr std::array<uint64_t, 256> kBitSpread = MakeBitSpread();

// The eight pixels of one byte of each plane at the counter, as 8 colour
// index bytes, pixel 0 first in memory.
template <int kPlanes>
inline uint64_t PlanarByte(const uint8_t* vram, const uint32_t* planeAddress, uint32_t counter) {
    uint64_t pixels = 0;
    for (int p = 0; p < kPlanes; ++p)
        pixels |= kBitSpread[vram[(planeAddress[p] + counter) & kVramMask]] << p;
    return pixels;
}
// The same for a plane count known only at run time (1-8).
inline uint64_t PlanarByte(const uint8_t* vram, const uint32_t* planeAddress, int planes, uint32_t counter) {
    uint64_t pixels = 0;
    for (int p = 0; p < planes; ++p) pixels |= kBitSpread[vram[(planeAddress[p] + counter) & kVramMask]] << p;
    return pixels;
}

// A plane modulo of this value restarts every line at the counter's 0.
inline constexpr uint8_t kModuloRestart = 0xFF;

// ---- LineCop ----------------------------------------------------------------

// The LineCop's program area in system RAM, and its size.
inline constexpr uint32_t kLineCopArea = 0x70000;
inline constexpr uint32_t kLineCopAreaSize = 0x10000;
// A run ends after this many words at the latest: PC wraps to 0 by then.
inline constexpr int kLineCopWordsPerRun = 0x8000;

//   11xx xxxL LLLL LLLL  wait: wait line := L; the run ends
//   10xx xAAA AAAA AAAA  set pointer: pointer := A
//   0IWR xxxx DDDD DDDD  write D to the pointer; I: pointer + 1;
//                        W: wait line + 1, the run ends;
//                        R: PC := start, the run ends
struct LineCopWord {
    enum class Op : uint8_t { Wait, SetPointer, Write };
    Op op;
    uint16_t operand;        // Wait: the line; SetPointer: the address; Write: the byte
    bool increment = false;  // Write: I
    bool nextLine = false;   // Write: W
    bool restart = false;    // Write: R
};

constexpr LineCopWord DecodeLineCopWord(uint16_t word) {
    if ((word & 0xC000u) == 0xC000u) return {LineCopWord::Op::Wait, static_cast<uint16_t>(word & 0x1FFu)};
    if (word & 0x8000u) return {LineCopWord::Op::SetPointer, static_cast<uint16_t>(word & 0x7FFu)};
    return {LineCopWord::Op::Write, static_cast<uint16_t>(word & 0xFFu), (word & 0x4000u) != 0,
            (word & 0x2000u) != 0, (word & 0x1000u) != 0};
}

}  // namespace video_format
