// The tile generator: legacy, extended 16x16 and extended 8x8 tile modes,
// with one or two playfields.
//
// A playfield is a map of tile numbers in video memory; each tile is a square
// of one byte per pixel. The generator fetches each map entry once per tile
// column and copies that tile's row of pixels (mirrored if the entry says so)
// into the playfield row. With two playfields the top layer is drawn over the
// bottom one; its colour index 0 is transparent unless the opaque bit is set.
#include <algorithm>
#include <cstring>

#include "video/video.h"

namespace {

// One row of one tile, as the map entry places it.
struct TileRow {
    const uint8_t* pixels;  // pixel 0 of the tile row, always whole inside video memory
    bool mirrored;          // horizontal flip
};

// The map geometry of each variant.
struct TileLayout {
    int size;                  // tile width and height in pixels
    uint32_t mapBase;          // map of playfield 0, buffer A
    uint32_t playfieldStride;  // from the map of playfield 0 to that of playfield 1
    uint32_t bufferBOffset;    // from buffer A to buffer B
    uint32_t entriesPerRow;    // map entries per map row
    uint32_t upperBankOffset;  // added to the tile data by the upper tile bank
    uint32_t tileNumberMask;   // extended entries: tile number bits
};

constexpr TileLayout kLegacy{16, 0x00000, 0x400, 0x200, 32, 0x10000, 0xFF};
constexpr TileLayout kExtended16{16, 0x70000, 0x400, 0x200, 32, 0x40000, 0x3FFF};
constexpr TileLayout kExtended8{8, 0x70000, 0x2000, 0x1000, 64, 0x40000, 0x1FFF};

// The high byte of an extended map entry lies this far above its low byte.
constexpr uint32_t kEntryHighByteOffset = 0x800;

// Draws pixels tx..tx+run-1 of a K-pixel tile row to out[0..run). The bottom
// layer, or an opaque top layer, replaces what is there; a transparent top
// layer only where its pixel is not 0. Whole tiles take fixed-length loops
// that the compiler turns into vector code.
template <int K>
void DrawTileRun(uint8_t* out, const TileRow& tile, int tx, int run, bool replace) {
    // The row in memory order or mirrored, chosen without a branch: maps mix
    // flipped and unflipped tiles freely, and a branch would guess wrong.
    uint64_t forward[K / 8];
    uint64_t mirrored[K / 8];
    std::memcpy(forward, tile.pixels, K);
    for (int w = 0; w < K / 8; ++w) mirrored[w] = __builtin_bswap64(forward[K / 8 - 1 - w]);
    const uint64_t select = tile.mirrored ? ~uint64_t{0} : 0;
    uint8_t pixels[K];
    for (int w = 0; w < K / 8; ++w) {
        const uint64_t word = (forward[w] & ~select) | (mirrored[w] & select);
        std::memcpy(pixels + 8 * w, &word, 8);
    }
    if (run == K) {
        if (replace) {
            std::memcpy(out, pixels, K);
        } else {
            for (int i = 0; i < K; ++i) out[i] = pixels[i] != 0 ? pixels[i] : out[i];
        }
    } else if (replace) {
        std::memcpy(out, pixels + tx, static_cast<size_t>(run));
    } else {
        for (int i = 0; i < run; ++i) out[i] = pixels[tx + i] != 0 ? pixels[tx + i] : out[i];
    }
}

}  // namespace

void TKUVOVideo::GenerateTileLine(int line) {
    uint8_t* row = Back().playfield[line].data();
    if (line < windowTop_ || line >= windowBottom_) {
        ClearShownColumns(row);
        return;
    }

    const int left = std::clamp<int>(windowLeft_, 0, kColumns);
    const int right = std::clamp<int>(windowRight_, left, kColumns);
    std::fill(row, row + left, uint8_t{0});
    std::fill(row + right, row + kColumns, uint8_t{0});

    const bool extended = extendedTileMode_;
    const TileLayout& layout = !extended ? kLegacy : tiles8x8_ ? kExtended8 : kExtended16;
    const int k = layout.size;
    const int v = line - windowTop_;  // line within the window
    const uint32_t mapRow = static_cast<uint32_t>(v / k);
    const uint32_t tileLine = static_cast<uint32_t>(v % k);
    const int swap = playfieldSwap_ ? 1 : 0;
    const int layers = dualPlayfield_ ? 2 : 1;
    const bool opaque = blankOpaque_;
    const uint8_t* vram = vram_.data();

    // The pixels of playfield p's tile at map column c on this line. A tile
    // row starts on a multiple of its width, so a row wrapped into video
    // memory never runs past its end.
    auto fetch = [&](int p, uint32_t c) -> TileRow {
        const uint32_t map = layout.mapBase + static_cast<uint32_t>(p) * layout.playfieldStride +
                             (mapBufferSelect_[p] ? layout.bufferBOffset : 0) +
                             mapRow * layout.entriesPerRow + c;
        const uint32_t bank = tileBankSelect_[p] ? layout.upperBankOffset : 0;
        uint32_t tile;
        uint32_t ty = tileLine;
        bool mirrored = false;
        if (!extended) {
            tile = VramAt(map);
        } else {
            const uint32_t entry = VramAt(map) | static_cast<uint32_t>(VramAt(map + kEntryHighByteOffset))
                                                     << 8;
            if (entry & 0x8000) ty = static_cast<uint32_t>(k - 1) - tileLine;  // vertical flip
            mirrored = (entry & 0x4000) != 0;
            tile = entry & layout.tileNumberMask;
        }
        const uint32_t address =
            (tile * static_cast<uint32_t>(k * k) + bank + ty * static_cast<uint32_t>(k)) & (kVramSize - 1);
        return {vram + address, mirrored};
    };

    uint32_t c = 0;  // map column
    for (int x = left; x < right;) {
        const int tx = x % k;  // window left is a multiple of 16, so this is the column within the tile
        const int run = std::min(k - tx, right - x);
        uint8_t* out = row + x;
        for (int j = 0; j < layers; ++j) {
            const TileRow tile = fetch(swap ^ j, c);
            const bool replace = j == 0 || opaque;
            if (k == 8)
                DrawTileRun<8>(out, tile, tx, run, replace);
            else
                DrawTileRun<16>(out, tile, tx, run, replace);
        }
        x += run;
        if (tx + run == k) ++c;
    }
}
