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
#include <type_traits>

#include "video/video.h"
#include "video/video_formats.h"

namespace {

using video_format::MapEntry;
using video_format::TileFormat;
using video_format::TileLayout;

// One row of one tile, as the map entry places it.
struct TileRow {
    const uint8_t* pixels;  // pixel 0 of the tile row, always whole inside video memory
    bool mirrored;          // horizontal flip
};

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

    const int v = line - windowTop_;  // line within the window
    const int swap = playfieldSwap_ ? 1 : 0;
    const int layers = dualPlayfield_ ? 2 : 1;
    const bool opaque = blankOpaque_;
    const uint8_t* vram = vram_.data();

    // Each format's loop is compiled on its own, with its layout's numbers
    // as constants.
    auto draw = [&](auto format) {
        constexpr const TileLayout& layout = video_format::LayoutOf(decltype(format)::value);
        constexpr int k = layout.size;
        const uint32_t mapRow = static_cast<uint32_t>(v / k);
        const uint32_t tileLine = static_cast<uint32_t>(v % k);

        // The pixels of playfield p's tile at map column c on this line.
        auto fetch = [&](int p, uint32_t c) -> TileRow {
            const MapEntry entry = video_format::ReadMapEntry(
                layout, vram, layout.MapEntryAddress(p, mapBufferSelect_[p], mapRow, c));
            const uint32_t ty = entry.vflip ? static_cast<uint32_t>(k - 1) - tileLine : tileLine;
            return {vram + layout.TileRowAddress(entry.tile, tileBankSelect_[p], ty), entry.hflip};
        };

        uint32_t c = 0;  // map column
        for (int x = left; x < right;) {
            const int tx = x % k;  // window left is a multiple of 16, so this is the column within the tile
            const int run = std::min(k - tx, right - x);
            uint8_t* out = row + x;
            for (int j = 0; j < layers; ++j)
                DrawTileRun<k>(out, fetch(swap ^ j, c), tx, run, j == 0 || opaque);
            x += run;
            if (tx + run == k) ++c;
        }
    };
    if (!extendedTileMode_)
        draw(std::integral_constant<TileFormat, TileFormat::Legacy>{});
    else if (tiles8x8_)
        draw(std::integral_constant<TileFormat, TileFormat::Extended8>{});
    else
        draw(std::integral_constant<TileFormat, TileFormat::Extended16>{});
}
