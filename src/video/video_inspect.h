// Decoders for the video viewers: tiles, tile maps, sprites, bitmaps, the
// per-line colours and the LineCop's program, read from a VideoSnapshot with
// the formats of video_formats.h that the display generators use. Pictures
// are opaque ARGB (0xAARRGGBB), row by row, as QImage::Format_ARGB32 keeps
// them; nothing here knows of Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "video/video_formats.h"
#include "video/video_snapshot.h"

namespace video_inspect {

using video_format::LineCopWord;
using video_format::MapEntry;
using video_format::TileFormat;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // width x height
    uint32_t At(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x];
    }
};

// ---- Tiles ------------------------------------------------------------------

// The tile format the registers select now (extended mode and the 8x8 flag).
TileFormat CurrentTileFormat(const VideoRegisterView& r);
// "Legacy 16x16", "Extended 16x16", "Extended 8x8".
const char* TileFormatName(TileFormat format);
// Tile numbers a sheet shows: those whose pixels lie in video memory from
// the bank's start (legacy 256, extended 16x16 2048 less the bank, 8x8 8192
// less the bank), at most what an entry can number.
uint32_t TileCount(TileFormat format, bool upperBank);
// The video address of a tile's first pixel.
uint32_t TileAddress(TileFormat format, bool upperBank, uint32_t tile);
// The colour index of pixel (x, y) of a tile, unflipped.
uint8_t TilePixel(const VideoSnapshot& s, TileFormat format, bool upperBank, uint32_t tile, int x, int y);
// All tiles of a bank, `columns` to a row, tile n at column n % columns and
// row n / columns, each tile size x size pixels with no gap, in a palette's
// colours (0 or 1).
Image DrawTileSheet(const VideoSnapshot& s, TileFormat format, bool upperBank, int palette, int columns);

// ---- Tile maps --------------------------------------------------------------

struct MapCell {
    uint32_t address = 0;  // of the entry's low byte
    MapEntry entry;
};
// The entry at a map column and row of playfield p, buffer A or B.
MapCell MapCellAt(const VideoSnapshot& s, TileFormat format, int playfield, bool bufferB, uint32_t column,
                  uint32_t row);
// The whole map as the hardware reads it: entriesPerRow x mapRows tiles, each
// drawn from the bank given, flipped as its entry says.
Image DrawTileMap(const VideoSnapshot& s, TileFormat format, int playfield, bool bufferB, bool upperBank,
                  int palette);
// Where the window shows the map: the map pixels from (0, 0) to the window's
// size, as the generator starts the map at the window's top left.
struct MapWindow {
    int width = 0;   // window right - left, in pixels
    int height = 0;  // window bottom - top, in lines
};
MapWindow VisibleMapWindow(const VideoRegisterView& r);

// ---- Sprites ----------------------------------------------------------------

struct SpriteInfo {
    int index = 0;
    VideoSpriteView entry;
    uint32_t address = 0;   // sprite memory address of its first line
    bool drawn = false;     // sprites are on and it belongs to the register set in use
    bool onScreen = false;  // drawn and some of it lies in the shown picture (lines 16-255, columns 96-495)
};
std::vector<SpriteInfo> ListSprites(const VideoSnapshot& s);
// One sprite, 16 x its height, colour 0 drawn as `transparent`.
Image DrawSprite(const VideoSnapshot& s, int index, int palette, uint32_t transparent);
// Where a sprite lies in the 400 x 240 shown picture (may reach outside it).
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
Rect SpriteOnPicture(const VideoSpriteView& sprite);

// ---- Palettes ---------------------------------------------------------------

// The 12-bit value of an entry (bits 11-8 red, 7-4 green, 3-0 blue).
uint16_t PaletteValue(const VideoSnapshot& s, int palette, int entry);
// The colours each shown line was drawn with: 256 x 240, pixel (n, y) is
// entry n on line 16 + y.
Image DrawLineColours(const VideoSnapshot& s);
// The lines (16-255) whose colours differ from the line before, with the
// entries that changed.
struct LineChange {
    int line = 0;
    std::vector<int> entries;
};
std::vector<LineChange> LineColourChanges(const VideoSnapshot& s);

// ---- Bitmaps ----------------------------------------------------------------

struct BitmapView {
    bool chunky = false;
    std::array<uint32_t, 8> planeAddress{};  // planar: one per plane; chunky: [0]
    int planes = 1;                          // planar: 1-8
    int width = 320;                         // pixels; planar rounds up to a multiple of 8
    int height = 200;                        // lines
    uint8_t modulo = 0;                      // added to the counter after each line; 0xFF restarts it
};
// The view the registers describe now: the plane addresses, plane count,
// modulo and the window's size.
BitmapView BitmapFromRegisters(const VideoRegisterView& r);
// The picture as the bitmap generator would draw it from a counter of 0.
Image DrawBitmap(const VideoSnapshot& s, const BitmapView& view, int palette);

// ---- LineCop ----------------------------------------------------------------

struct LineCopLine {
    uint16_t offset = 0;  // in the program area
    uint16_t word = 0;
    LineCopWord decoded;
    std::string text;      // "WAIT 100", "POINTER 0x201 (vreg_vidctrl)", "WRITE 0x3F +1 NEXT"
    int line = -1;         // the first scan line it runs on in a frame from the start, -1: never
    int pointer = -1;      // a write: the register address it writes, -1 otherwise
    bool current = false;  // the word the LineCop reads next
};
// The program from the start in address order, to the furthest word a
// frame from the start reaches (at most maxWords words, at least one), with
// where each word acts, found by running the program through a frame of 312
// lines on the snapshot's copy: PC := start and wait line 0 at the frame's
// start, the pointer as the snapshot holds it, the bound of 0x8000 words a
// run, and its own writes of vreg_linecop_lo/hi followed (they move the start
// and PC, and may stop it); nothing is written anywhere.
// The texts, hexadecimal in upper case:
//   "WAIT <line>"                   the line in decimal
//   "POINTER 0x<addr> (<name>)"     three digits; the name from RegisterName,
//                                   "POINTER 0x<addr>" where it has none
//   "WRITE 0x<byte>"                two digits, then " +1" (pointer + 1),
//                                   " NEXT" (wait line + 1) and " RESTART"
//                                   (PC := start) for the flags set, in that order
std::vector<LineCopLine> ListLineCop(const VideoSnapshot& s, int maxWords = 4096);
// The name of a register-space address (bits 10-0), as a write there
// lands: "palette 0x01F" (the byte), "vreg_vidctrl", "blit_width",
// "line-draw register 0x220", "vreg_plane_addr 3 byte 1", "vreg_plane_addr 1
// byte 3 (modulo)", "vreg_plane_addr 0 byte 3 (counter reset)", "sprite 5 x"
// (x, ctrl, y, def), "maths multiplier low", "maths multiplier high", "maths
// table index" (0x208-0x20A), "maths table 0x1F high" (0x600-0x7FF); mirrors
// by their register's name; "" where nothing is (0x200, 0x21B-0x21F, and the
// mirrors of 0x208-0x20A).
std::string RegisterName(uint16_t address);

// ---- Events -----------------------------------------------------------------

// "CPU", "LineCop", "Beam"; one line describing an event, for the hover:
// "line 100 cycle 512: CPU wrote 0x3F to vreg_vidctrl (0x201) at PC 0x1234".
const char* EventSourceName(VideoEvent::Source source);
std::string DescribeEvent(const VideoEvent& e);

// ---- Bitmap pixels ------------------------------------------------------------

// Where pixel (x, y) of DrawBitmap's picture comes from: its colour index and
// the video address of its byte (planar: the byte in plane 0, and the bit of
// it that holds the pixel; chunky: bit -1).
struct BitmapPixel {
    uint8_t index = 0;
    uint32_t address = 0;
    int bit = -1;
};
BitmapPixel BitmapPixelAt(const VideoSnapshot& s, const BitmapView& view, int x, int y);

}  // namespace video_inspect

// ---- Colours ----------------------------------------------------------------

namespace video_inspect {

// The 12-bit palette value (bits 11-8 red, 7-4 green, 3-0 blue) that a
// colour-table colour was converted from.
uint16_t PaletteValueOf(uint32_t colour);

}  // namespace video_inspect
