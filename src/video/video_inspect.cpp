// The viewers' decoders: every picture and listing is read from a snapshot
// with the formats the display generators use (video_formats.h), so what a
// viewer shows is what the hardware would draw from the same memory.
#include "video/video_inspect.h"

#include <algorithm>

#include "host/format.h"

namespace video_inspect {

using namespace video_format;

namespace {

// Default fill for MakeImage: 0xFF in the top byte and zero below, so any pixel a decoder does not
// write keeps this value.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// The generated part of the frame: lines 0-255, columns 0-511.
constexpr int kGeneratedLines = 256;
// Used to clamp the window edges in VisibleMapWindow and a sprite's right edge in ListSprites.
constexpr int kColumns = 512;
// The part of it that reaches the screen.
constexpr int kFirstShownLine = 16;
constexpr int kLastShownLine = 255;
constexpr int kFirstShownColumn = 96;
constexpr int kShownColumnsEnd = 496;

constexpr int kLinesPerFrame = 312;

// Bitmap views larger than this are clamped.
constexpr int kMaxBitmapSide = 4096;

// A snapshot's memories, or zeros where a snapshot was never filled, so a
// decoder never reads past a short buffer.
const uint8_t* MemoryOf(const std::vector<uint8_t>& memory, size_t size) {
    // The real buffer is used only when it holds at least size bytes. A shorter one, including an
    // empty one, falls back to the shared zero buffer as a whole.
    if (memory.size() >= size) return memory.data();
    // 0x80000 bytes covers all three callers' sizes (0x80000, 0x20000 and 0x10000). The
    // function-local static is built once and shared by every call.
    static const std::vector<uint8_t> zeros(kVramSize, 0);  // the largest of the three
    return zeros.data();
}
// Each accessor passes the full size its decoders index with masked addresses, so every masked
// read stays inside the returned buffer.
const uint8_t* VramOf(const VideoSnapshot& s) { return MemoryOf(s.vram, kVramSize); }
const uint8_t* SpriteMemoryOf(const VideoSnapshot& s) { return MemoryOf(s.spriteMemory, kSpriteMemorySize); }
const uint8_t* LineCopProgramOf(const VideoSnapshot& s) {
    return MemoryOf(s.lineCopProgram, kLineCopAreaSize);
}

// Only bit 0 of palette counts: 2 and 4 pick palette 0, and 3 and -1 pick palette 1.
const std::array<uint32_t, 256>& ColoursOf(const VideoSnapshot& s, int palette) {
    return s.colours[palette & 1];
}

// Negative sizes become 0, giving an empty image rather than a huge allocation. The product is
// taken in size_t.
Image MakeImage(int width, int height, uint32_t fill = kOpaqueBlack) {
    Image image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), fill);
    return image;
}

// Callers keep y within 0 to height-1. A row is width pixels long and starts y rows into the pixel
// vector.
uint32_t* RowOf(Image& image, int y) { return image.pixels.data() + static_cast<size_t>(y) * image.width; }

// Draws one tile at (x0, y0) of an image, flipped as its entry says, exactly
// as the tile generator fetches its rows.
void DrawTile(Image& image, int x0, int y0, const uint8_t* vram, const TileLayout& layout,
              const MapEntry& entry, bool upperBank, const std::array<uint32_t, 256>& colours) {
    // Each byte read is a colour index used directly into the 256-entry table. The caller places
    // the tile so that its k by k pixels lie inside the image.
    const int k = layout.size;
    for (int y = 0; y < k; ++y) {
        // With vflip, image row 0 reads tile row k-1. For a 16-pixel tile that is row 15, and
        // image row 15 reads tile row 0.
        const uint32_t ty = entry.vflip ? static_cast<uint32_t>(k - 1 - y) : static_cast<uint32_t>(y);
        const uint8_t* pixels = vram + layout.TileRowAddress(entry.tile, upperBank, ty);
        uint32_t* out = RowOf(image, y0 + y) + x0;
        // With hflip, out[0] takes the row's last byte, pixels[k-1], so the row is mirrored
        // without changing its address.
        if (entry.hflip) {
            for (int x = 0; x < k; ++x) out[x] = colours[pixels[k - 1 - x]];
        } else {
            for (int x = 0; x < k; ++x) out[x] = colours[pixels[x]];
        }
    }
}

// If low exceeds high, the result is high, because the max is applied first and the min last.
int ClampInt(int value, int low, int high) { return std::min(std::max(value, low), high); }

}  // namespace

// ---- Tiles ----------------------------------------------------------------------

TileFormat CurrentTileFormat(const VideoRegisterView& r) {
    // tiles8x8 is looked at only in extended mode. Legacy tiles are always 16x16.
    if (!r.extendedTileMode) return TileFormat::Legacy;
    return r.tiles8x8 ? TileFormat::Extended8 : TileFormat::Extended16;
}

const char* TileFormatName(TileFormat format) {
    switch (format) {
        case TileFormat::Legacy: return "Legacy 16x16";
        case TileFormat::Extended16: return "Extended 16x16";
        default: return "Extended 8x8";
    }
}

// The smaller of how many numbers an entry can hold and how many tiles fit between the bank's
// start and the end of video memory. Extended16 has 2048 in the lower bank (0x80000/256) and 1024
// in the upper (0x40000/256). Extended8 has 8192 and 4096. Legacy has 256 in either bank.
uint32_t TileCount(TileFormat format, bool upperBank) {
    const TileLayout& layout = LayoutOf(format);
    const uint32_t start = upperBank ? layout.upperBankOffset : 0;
    return std::min(layout.tileNumberMask + 1, (kVramSize - start) / layout.TileBytes());
}

// Row 0 of a tile starts at the tile itself, so this is the tile's first byte, already wrapped to
// 19 bits.
uint32_t TileAddress(TileFormat format, bool upperBank, uint32_t tile) {
    return LayoutOf(format).TileRowAddress(tile, upperBank, 0);
}

uint8_t TilePixel(const VideoSnapshot& s, TileFormat format, bool upperBank, uint32_t tile, int x, int y) {
    const TileLayout& layout = LayoutOf(format);
    // Coordinates outside the tile give 0 instead of reading a neighbouring tile's bytes.
    if (x < 0 || y < 0 || x >= layout.size || y >= layout.size) return 0;
    // The row address is a multiple of the tile size and x is below the size, so the sum stays
    // inside video memory without another mask.
    return VramOf(
        s)[layout.TileRowAddress(tile, upperBank, static_cast<uint32_t>(y)) + static_cast<uint32_t>(x)];
}

Image DrawTileSheet(const VideoSnapshot& s, TileFormat format, bool upperBank, int palette, int columns) {
    const TileLayout& layout = LayoutOf(format);
    const uint32_t count = TileCount(format, upperBank);
    // Rows are the ceiling of count/perRow. For example, 256 legacy tiles at 10 per row need 26
    // rows, or 260 cells, and the last 4 cells keep the black fill.
    const int perRow = ClampInt(columns, 1, static_cast<int>(count));
    const int rows =
        static_cast<int>((count + static_cast<uint32_t>(perRow) - 1) / static_cast<uint32_t>(perRow));
    const int k = layout.size;
    Image image = MakeImage(perRow * k, rows * k);
    const uint8_t* vram = VramOf(s);
    const auto& colours = ColoursOf(s, palette);
    for (uint32_t tile = 0; tile < count; ++tile) {
        // A default entry has both flips false, so each tile is shown as stored, numbered in
        // order.
        MapEntry plain;
        plain.tile = tile;
        DrawTile(image, static_cast<int>(tile % static_cast<uint32_t>(perRow)) * k,
                 static_cast<int>(tile / static_cast<uint32_t>(perRow)) * k, vram, layout, plain, upperBank,
                 colours);
    }
    return image;
}

// ---- Tile maps ------------------------------------------------------------------

MapCell MapCellAt(const VideoSnapshot& s, TileFormat format, int playfield, bool bufferB, uint32_t column,
                  uint32_t row) {
    const TileLayout& layout = LayoutOf(format);
    MapCell cell;
    // Only playfields 0 and 1 exist, hence & 1. For Extended8, playfield 1, buffer B, row 2,
    // column 3 gives 0x70000 + 0x2000 + 0x1000 + 2*64 + 3 = 0x73083.
    cell.address = layout.MapEntryAddress(playfield & 1, bufferB, row, column) & kVramMask;
    // For extended formats, ReadMapEntry also reads the high byte 0x800 above this address and
    // wraps both reads to 19 bits.
    cell.entry = ReadMapEntry(layout, VramOf(s), cell.address);
    return cell;
}

Image DrawTileMap(const VideoSnapshot& s, TileFormat format, int playfield, bool bufferB, bool upperBank,
                  int palette) {
    const TileLayout& layout = LayoutOf(format);
    const int k = layout.size;
    // The whole map is drawn whatever the window: 32x18 entries of 16 pixels (512x288) for the
    // 16x16 formats, and 64x35 of 8 pixels (512x280) for Extended8.
    Image image = MakeImage(static_cast<int>(layout.entriesPerRow) * k, static_cast<int>(layout.mapRows) * k);
    const uint8_t* vram = VramOf(s);
    const auto& colours = ColoursOf(s, palette);
    for (uint32_t row = 0; row < layout.mapRows; ++row) {
        for (uint32_t column = 0; column < layout.entriesPerRow; ++column) {
            // Left unmasked here, because ReadMapEntry applies kVramMask to each byte it reads.
            const uint32_t address = layout.MapEntryAddress(playfield & 1, bufferB, row, column);
            DrawTile(image, static_cast<int>(column) * k, static_cast<int>(row) * k, vram, layout,
                     ReadMapEntry(layout, vram, address), upperBank, colours);
        }
    }
    return image;
}

MapWindow VisibleMapWindow(const VideoRegisterView& r) {
    // As the generator clamps the window: columns 0-511, and only lines
    // 0-255 are generated.
    const int left = ClampInt(r.windowLeft, 0, kColumns);
    // Each far edge is clamped to at least its near edge, so the size is never negative. A left of
    // 600 and a right of 100 both become 512, giving width 0.
    const int right = ClampInt(r.windowRight, left, kColumns);
    const int top = ClampInt(r.windowTop, 0, kGeneratedLines);
    const int bottom = ClampInt(r.windowBottom, top, kGeneratedLines);
    return {right - left, bottom - top};
}

// ---- Sprites --------------------------------------------------------------------

std::vector<SpriteInfo> ListSprites(const VideoSnapshot& s) {
    const VideoRegisterView& r = s.registers;
    // With split sets, sprite 63 falls in neither range, so it is never marked drawn.
    const SpriteRange range = SpritesDrawn(r.spriteSplit, r.spriteUpperSet);
    // The list always has all 128 sprites. drawn and onScreen tell which of them count.
    std::vector<SpriteInfo> list(kSpriteCount);
    for (int n = 0; n < kSpriteCount; ++n) {
        SpriteInfo& info = list[static_cast<size_t>(n)];
        info.index = n;
        info.entry = s.sprites[static_cast<size_t>(n)];
        info.address = SpriteLineAddress(info.entry.definition, 0);
        info.drawn = r.spritesEnabled && n >= range.first && n <= range.last;
        // Columns from 512 on are not there; lines below the sprite's top
        // never reach it.
        const int x0 = info.entry.x;
        const int x1 = std::min(x0 + kSpriteWidth, kColumns);
        const int y0 = info.entry.y;
        const int y1 = y0 + info.entry.height;
        // A sprite is on screen if its columns overlap 96-495 and its lines overlap 16-255. Sprite
        // x = 90 spans 90-105 and overlaps, while x = 500 does not.
        info.onScreen = info.drawn && x0 < kShownColumnsEnd && x1 > kFirstShownColumn &&
                        y0 <= kLastShownLine && y1 > kFirstShownLine;
    }
    return list;
}

Image DrawSprite(const VideoSnapshot& s, int index, int palette, uint32_t transparent) {
    // An index outside 0-127 gives a default-constructed image.
    if (index < 0 || index >= kSpriteCount) return {};
    const VideoSpriteView& sprite = s.sprites[static_cast<size_t>(index)];
    const int height = sprite.height;
    Image image = MakeImage(kSpriteWidth, height);
    const uint8_t* memory = SpriteMemoryOf(s);
    const auto& colours = ColoursOf(s, palette);
    for (int k = 0; k < height; ++k) {
        const uint8_t* line = memory + SpriteLineAddress(sprite.definition, static_cast<uint32_t>(k));
        uint32_t* out = RowOf(image, k);
        // Index 0 in sprite memory is drawn as the caller's transparent value. Any other index
        // goes through the palette.
        for (int x = 0; x < kSpriteWidth; ++x) out[x] = line[x] != 0 ? colours[line[x]] : transparent;
    }
    return image;
}

Rect SpriteOnPicture(const VideoSpriteView& sprite) {
    return {sprite.x - kFirstShownColumn, sprite.y - kFirstShownLine, kSpriteWidth, sprite.height};
}

// ---- Palettes -------------------------------------------------------------------

uint16_t PaletteValue(const VideoSnapshot& s, int palette, int entry) {
    const auto& bytes = s.palettes[palette & 1];
    // Two bytes per entry, low byte first, so entry 5 reads bytes 10 and 11.
    const size_t low = static_cast<size_t>(entry & 0xFF) * 2;
    // Only the low nibble of the high byte is kept, giving 12 bits. Bytes 0x34 and 0xF2 make
    // 0x234.
    return static_cast<uint16_t>((bytes[low + 1] & 0x0F) << 8 | bytes[low]);
}

Image DrawLineColours(const VideoSnapshot& s) {
    Image image = MakeImage(256, VideoSnapshot::kShownLines);
    // Rows past the end of lineColours stay at the black fill.
    const int rows = std::min<int>(VideoSnapshot::kShownLines, static_cast<int>(s.lineColours.size()));
    for (int y = 0; y < rows; ++y) {
        const auto& colours = s.lineColours[static_cast<size_t>(y)];
        std::copy(colours.begin(), colours.end(), RowOf(image, y));
    }
    return image;
}

std::vector<LineChange> LineColourChanges(const VideoSnapshot& s) {
    std::vector<LineChange> changes;
    const int rows = std::min<int>(VideoSnapshot::kShownLines, static_cast<int>(s.lineColours.size()));
    // Each line is compared with the one above. Row 0 has nothing above it, so it never appears as
    // a change.
    for (int y = 1; y < rows; ++y) {
        const auto& before = s.lineColours[static_cast<size_t>(y - 1)];
        const auto& now = s.lineColours[static_cast<size_t>(y)];
        if (before == now) continue;
        LineChange change;
        change.line = kFirstShownLine + y;
        for (int n = 0; n < 256; ++n)
            if (before[static_cast<size_t>(n)] != now[static_cast<size_t>(n)]) change.entries.push_back(n);
        changes.push_back(std::move(change));
    }
    return changes;
}

// ---- Bitmaps --------------------------------------------------------------------

BitmapView BitmapFromRegisters(const VideoRegisterView& r) {
    BitmapView view;
    view.chunky = r.mode == 1;
    // The 3-bit count field holds planes minus one: 0 means 1 plane and 7 means 8.
    view.planes = (r.planeCount & 7) + 1;
    for (size_t p = 0; p < view.planeAddress.size(); ++p)
        view.planeAddress[p] = r.planeAddress[p] & kVramMask;
    view.modulo = r.planeModulo;
    const MapWindow window = VisibleMapWindow(r);
    // The size follows the visible window but is at least 1x1, even when the window is empty.
    view.width = std::max(window.width, 1);
    view.height = std::max(window.height, 1);
    return view;
}

Image DrawBitmap(const VideoSnapshot& s, const BitmapView& view, int palette) {
    const int planes = ClampInt(view.planes, 1, 8);
    int width = ClampInt(view.width, 1, kMaxBitmapSide);
    // Planar lines are read a byte (8 pixels) at a time, so the width rounds up to a multiple of
    // 8: 13 becomes 16.
    if (!view.chunky) width = (width + 7) / 8 * 8;
    const int height = ClampInt(view.height, 1, kMaxBitmapSide);
    Image image = MakeImage(width, height);
    const uint8_t* vram = VramOf(s);
    const auto& colours = ColoursOf(s, palette);
    std::array<uint32_t, 8> planeAddress{};
    for (size_t p = 0; p < planeAddress.size(); ++p) planeAddress[p] = view.planeAddress[p] & kVramMask;

    // The counter moves as the generator moves it for a window of this
    // width starting at column 0.
    uint32_t counter = 0;
    for (int y = 0; y < height; ++y) {
        // With the restart modulo, every line begins at counter 0.
        if (view.modulo == kModuloRestart) counter = 0;
        uint32_t* out = RowOf(image, y);
        if (view.chunky) {
            for (int x = 0; x < width; ++x, ++counter)
                out[x] = colours[vram[(planeAddress[0] + counter) & kVramMask]];
        } else {
            for (int x = 0; x < width; x += 8, ++counter) {
                // One counter step reads one byte of each plane, which gives 8 pixels. Pixel i's
                // colour index is byte i of the result, with plane p supplying bit p.
                const uint64_t pixels = PlanarByte(vram, planeAddress.data(), planes, counter);
                for (int i = 0; i < 8; ++i) out[x + i] = colours[(pixels >> (8 * i)) & 0xFF];
            }
        }
        if (view.modulo == kModuloRestart)
            counter = 0;
        else
            counter += view.modulo;
    }
    return image;
}

// ---- LineCop --------------------------------------------------------------------

namespace {

// The register-space address the LineCop's pointer holds, as the LineCop
// control registers see it (their mirrors included).
bool IsLineCopRegister(uint16_t pointer, unsigned reg) {
    // Any address in 0x200-0x3FF whose low 7 bits match counts, so reg 0x0D matches 0x20D, 0x28D,
    // 0x30D and 0x38D.
    return pointer >= 0x200 && pointer < 0x400 && (pointer & 0x7Fu) == reg;
}

std::string LineCopText(const LineCopWord& w) {
    switch (w.op) {
        case LineCopWord::Op::Wait: return FormatToolkit("WAIT %d", static_cast<int>(w.operand));
        case LineCopWord::Op::SetPointer: {
            const std::string name = RegisterName(w.operand);
            // An address without a name, such as an unused control slot, is shown as a bare
            // number.
            if (name.empty()) return FormatToolkit("POINTER 0x%3.3x", static_cast<unsigned>(w.operand));
            return FormatToolkit("POINTER 0x%3.3x (%s)", static_cast<unsigned>(w.operand), name.c_str());
        }
        default: break;
    }
    std::string text = FormatToolkit("WRITE 0x%2.2x", static_cast<unsigned>(w.operand));
    if (w.increment) text += " +1";
    if (w.nextLine) text += " NEXT";
    if (w.restart) text += " RESTART";
    return text;
}

}  // namespace

std::vector<LineCopLine> ListLineCop(const VideoSnapshot& s, int maxWords) {
    const uint8_t* program = LineCopProgramOf(s);
    const VideoRegisterView& r = s.registers;
    auto wordAt = [program](uint32_t offset) {
        // Little-endian, and each byte's offset wraps within the 64 KB area, so a word at 0xFFFF
        // takes its high byte from offset 0.
        return static_cast<uint16_t>(program[offset & 0xFFFFu] | program[(offset + 1) & 0xFFFFu] << 8);
    };

    // A frame from its start, as the engine runs it: at the wrap PC := start
    // and wait line := 0; a run at the end of each line whose number equals
    // the wait line. Its own writes of vreg_linecop_lo/hi move the start and
    // PC, and may stop it, just as they would on the hardware; nothing else
    // it writes is followed.
    constexpr size_t kWords = kLineCopAreaSize / 2;
    // Per word slot: the first frame line on which the walk executed that word, or -1 if it never
    // did.
    std::vector<int> firstLine(kWords, -1);
    // Per word slot: the pointer value at the first write the word made, taken before any +1, or
    // -1.
    std::vector<int> wrote(kWords, -1);
    // The listing stays anchored at the register's start, even when the walked program moves
    // start.
    const uint16_t listStart = r.lineCopStart;
    uint16_t start = r.lineCopStart;
    uint16_t pc = start;
    uint16_t pointer = static_cast<uint16_t>(r.lineCopPointer & 0x7FFu);
    uint16_t waitLine = 0;
    bool running = true;
    // The highest distance from listStart that any executed word reached, so words reached only
    // after a wrap past 0xFFFF still count.
    uint32_t furthest = 0;  // bytes from the listing's start
    for (int line = 0; line < kLinesPerFrame && running; ++line) {
        // A run happens only on the line equal to waitLine. A wait for the current line or an
        // earlier one is therefore never met again in this frame.
        if (waitLine != line) continue;
        // 0x8000 words cover the whole 64 KB area once, so a run without waits cannot loop
        // forever.
        for (int words = 0; words < kLineCopWordsPerRun; ++words) {
            const uint16_t at = pc;
            const size_t slot = at / 2u;
            if (firstLine[slot] < 0) firstLine[slot] = line;
            // Taken modulo 65536. With listStart 0xFFF0 and at 0x0004, the distance is 0x14.
            furthest = std::max<uint32_t>(furthest, static_cast<uint16_t>(at - listStart));
            const LineCopWord w = DecodeLineCopWord(wordAt(at));
            pc = static_cast<uint16_t>(at + 2);
            // Computed before any jump below, so the run still ends after the word executed at
            // 0xFFFE, even if that word moved pc.
            const bool wrapped = pc == 0;
            if (w.op == LineCopWord::Op::Wait) {
                waitLine = w.operand;
                break;
            }
            if (w.op == LineCopWord::Op::SetPointer) {
                pointer = w.operand;
            } else {
                if (wrote[slot] < 0) wrote[slot] = pointer;
                if (IsLineCopRegister(pointer, 0x0D)) {
                    // The written byte's bit 0 is cleared into start's low byte, and bit 0 itself
                    // decides whether the LineCop keeps running. Writing 0x41 sets the low byte to
                    // 0x40 and keeps it running. running is checked only between lines, so the
                    // current run goes on from the new PC.
                    start = static_cast<uint16_t>((start & 0xFF00u) | (w.operand & 0xFEu));
                    running = (w.operand & 1u) != 0;
                    pc = start;
                } else if (IsLineCopRegister(pointer, 0x0E)) {
                    // Only start's high byte changes. The PC stays put until a later restart or
                    // low-byte write jumps to start.
                    start = static_cast<uint16_t>((start & 0x00FFu) | w.operand << 8);
                }
                if (w.increment) pointer = static_cast<uint16_t>((pointer + 1) & 0x7FFu);
                bool ends = false;
                if (w.nextLine) {
                    // The wait line wraps at 9 bits, and the next line's run picks up at pc.
                    waitLine = static_cast<uint16_t>((waitLine + 1) & 0x1FFu);
                    ends = true;
                }
                if (w.restart) {
                    pc = start;
                    ends = true;
                }
                if (ends) break;
            }
            if (wrapped) break;
        }
    }

    // The number of words from listStart through the furthest one executed, capped at maxWords (at
    // least 1). A furthest distance of 0x1E bytes gives 16 words, and with maxWords 10 only 10 are
    // listed.
    const int count = std::min(static_cast<int>(furthest / 2) + 1, std::max(maxWords, 1));
    std::vector<LineCopLine> list(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        LineCopLine& l = list[static_cast<size_t>(i)];
        // The offset wraps at 16 bits, matching the walk's pc.
        l.offset = static_cast<uint16_t>(listStart + 2 * i);
        l.word = wordAt(l.offset);
        l.decoded = DecodeLineCopWord(l.word);
        l.text = LineCopText(l.decoded);
        l.line = firstLine[l.offset / 2u];
        l.pointer = wrote[l.offset / 2u];
        // Marks the word the snapshot's PC points at.
        l.current = l.offset == r.lineCopPC;
    }
    return list;
}

std::string RegisterName(uint16_t address) {
    static constexpr const char* kControl[16] = {"",
                                                 "vreg_vidctrl",
                                                 "vreg_window",
                                                 "vreg_mode_param",
                                                 "vreg_raster_ctrl",
                                                 "vreg_raster_lo",
                                                 "vreg_page",
                                                 "vreg_sprctrl",
                                                 "",
                                                 "",
                                                 "",
                                                 "vreg_linedraw_colour",
                                                 "vreg_ext_vidctrl",
                                                 "vreg_linecop_lo",
                                                 "vreg_linecop_hi",
                                                 "vreg_palette_ctrl"};
    static constexpr const char* kBlitter[11] = {
        "blit_src_lo", "blit_src_hi", "blit_dst_lo", "blit_dst_hi",   "blit_src_mod", "blit_dst_mod",
        "blit_height", "blit_width",  "blit_misc",   "blit_src_bank", "blit_dst_bank"};
    static constexpr const char* kSpriteBytes[4] = {"x", "ctrl", "y", "def"};

    // Only 11 bits of the register address count.
    const unsigned a = address & 0x7FFu;
    if (a < 0x200) return FormatToolkit("palette 0x%3.3x", a);
    if (a < 0x400) {
        // The board sends these three to the maths assist; their mirrors
        // reach video registers that do nothing.
        switch (a) {
            case 0x208: return "maths multiplier low";
            case 0x209: return "maths multiplier high";
            case 0x20A: return "maths table index";
            default: break;
        }
        const unsigned r = a & 0x7Fu;  // 0x280-0x3FF repeat 0x200-0x27F
        if (r < 0x10) return kControl[r];
        // Blitter names cover 0x10-0x1A. Addresses 0x1B-0x1F get an empty name.
        if (r < 0x20) return r <= 0x1A ? kBlitter[r - 0x10] : "";
        if (r < 0x40) return FormatToolkit("line-draw register 0x%3.3x", 0x200u | r);
        // 0x40-0x7F hold 16 slots of 4 bytes. r = 0x47 is slot 1, byte 3, and an odd slot names
        // byte 3 as modulo.
        const unsigned slot = (r >> 2) & 0x0Fu;
        const unsigned byte = r & 3u;
        if (byte == 3)
            return FormatToolkit("vreg_plane_addr %u byte 3 (%s)", slot,
                                 (slot & 1) ? "modulo" : "counter reset");
        return FormatToolkit("vreg_plane_addr %u byte %u", slot, byte);
    }
    // 128 sprites with 4 bytes each. 0x406 is sprite 1's "y".
    if (a < 0x600) return FormatToolkit("sprite %u %s", (a >> 2) & 0x7Fu, kSpriteBytes[a & 3u]);
    // 256 entries of 2 bytes each. 0x603 gives (0x603 & 0x1FE) / 2 = 1, and its odd byte is the
    // high one.
    return FormatToolkit("maths table 0x%2.2x %s", (a & 0x1FEu) / 2, (a & 1u) ? "high" : "low");
}

// ---- Events ---------------------------------------------------------------------

const char* EventSourceName(VideoEvent::Source source) {
    switch (source) {
        case VideoEvent::Source::Processor: return "CPU";
        case VideoEvent::Source::LineCop: return "LineCop";
        // Any source other than these two is named Beam.
        default: return "Beam";
    }
}

std::string DescribeEvent(const VideoEvent& e) {
    // The text is built as a header, then a kind-specific part, then a source suffix.
    std::string text = FormatToolkit("line %d cycle %d: %s ", static_cast<int>(e.line),
                                     static_cast<int>(e.cycle), EventSourceName(e.source));
    const unsigned address = e.address & 0x7FFu;
    switch (e.kind) {
        case VideoEvent::Kind::Palette:
            // The palette byte address is kept to 9 bits, and the entry is that byte address
            // halved. Byte 0x0A5 is entry 0x52.
            text += FormatToolkit("wrote 0x%2.2x to palette %d byte 0x%3.3x (entry 0x%2.2x)",
                                  static_cast<unsigned>(e.value), static_cast<int>(e.palette & 1),
                                  address & 0x1FFu, (address & 0x1FFu) >> 1);
            break;
        case VideoEvent::Kind::Register:
        case VideoEvent::Kind::SpriteRegister: {
            const std::string name = RegisterName(e.address);
            text += FormatToolkit("wrote 0x%2.2x to ", static_cast<unsigned>(e.value));
            // An unnamed register is shown by its address alone.
            text += name.empty() ? FormatToolkit("0x%3.3x", address)
                                 : FormatToolkit("%s (0x%3.3x)", name.c_str(), address);
            break;
        }
        case VideoEvent::Kind::RasterRaised: text += "raised the raster interrupt"; break;
        case VideoEvent::Kind::RasterAcknowledged:
            text += FormatToolkit("acknowledged the raster interrupt (wrote 0x%2.2x to %s (0x%3.3x))",
                                  static_cast<unsigned>(e.value), RegisterName(e.address).c_str(), address);
            break;
        case VideoEvent::Kind::Blit:
            text += FormatToolkit("ran a blit of %d bytes x %d rows from 0x%5.5x to 0x%5.5x",
                                  static_cast<int>(e.blitWidth), static_cast<int>(e.blitHeight),
                                  static_cast<unsigned>(e.blitSource & kVramMask),
                                  static_cast<unsigned>(e.blitDestination & kVramMask));
            break;
    }
    switch (e.source) {
        case VideoEvent::Source::Processor:
            text += FormatToolkit(" at PC 0x%4.4x", static_cast<unsigned>(e.pc));
            break;
        case VideoEvent::Source::LineCop:
            text += FormatToolkit(" at word 0x%4.4x", static_cast<unsigned>(e.pc));
            break;
        // Beam events get no location suffix.
        default: break;
    }
    return text;
}

// ---- Bitmap pixels ----------------------------------------------------------------

BitmapPixel BitmapPixelAt(const VideoSnapshot& s, const BitmapView& view, int x, int y) {
    // The counter as DrawBitmap moves it: a whole line of bytes and the
    // modulo for each line above, then the bytes to the left on this one.
    int width = ClampInt(view.width, 1, kMaxBitmapSide);
    // Rounded exactly as DrawBitmap rounds, so the counter arithmetic below agrees with its
    // drawing.
    if (!view.chunky) width = (width + 7) / 8 * 8;
    const uint32_t lineBytes = static_cast<uint32_t>(view.chunky ? width : width / 8);
    const uint32_t lineStart = view.modulo == kModuloRestart
                                   ? 0u
                                   : static_cast<uint32_t>(std::max(y, 0)) * (lineBytes + view.modulo);
    const uint8_t* vram = VramOf(s);
    BitmapPixel pixel;
    if (view.chunky) {
        pixel.address =
            (view.planeAddress[0] + lineStart + static_cast<uint32_t>(std::max(x, 0))) & kVramMask;
        pixel.index = vram[pixel.address];
        return pixel;
    }
    const uint32_t counter = lineStart + static_cast<uint32_t>(std::max(x, 0) / 8);
    std::array<uint32_t, 8> planeAddress{};
    for (size_t p = 0; p < planeAddress.size(); ++p) planeAddress[p] = view.planeAddress[p] & kVramMask;
    const uint64_t pixels = PlanarByte(vram, planeAddress.data(), ClampInt(view.planes, 1, 8), counter);
    // For x = 10 the counter steps 1 byte into the line, and the index is byte 2 of the spread
    // result.
    pixel.index = static_cast<uint8_t>(pixels >> (8 * (std::max(x, 0) % 8)));
    pixel.address = (planeAddress[0] + counter) & kVramMask;
    // Pixel 0 of a byte is its bit 7, so x = 10 (pixel 2) is bit 5. The address reported is plane
    // 0's byte.
    pixel.bit = 7 - std::max(x, 0) % 8;
    return pixel;
}

}  // namespace video_inspect

// ---- Colours ----------------------------------------------------------------------

namespace video_inspect {

uint16_t PaletteValueOf(uint32_t colour) {
    // The conversion puts each 4-bit component in the top half of its byte.
    return static_cast<uint16_t>((colour >> 12 & 0xF00u) | (colour >> 8 & 0x0F0u) | (colour >> 4 & 0x00Fu));
}

}  // namespace video_inspect
