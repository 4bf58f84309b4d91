/*
 * kuvo/graphics.h - the library's graphics: video and sprite memory, the
 * palette, tile and bitmap modes, sprites, the blitter and the LineCop.
 *
 * Video addresses are 19-bit (0x00000-0x7FFFF), sprite memory addresses
 * 17-bit (0x00000-0x1FFFF); both wrap at their end. Frame coordinates: the
 * picture shows columns 96-495 and lines 16-255 of the frame (400 x 240).
 *
 * The library reaches video memory through the 8 KB video window at
 * 0x2000-0x3FFF and sprite memory through the sprite window at 0x1000-0x1FFF,
 * so keep no data of your own there. The functions restore sys_mem_select;
 * the window page (vreg_page), which cannot be read back, is left where the
 * last access put it. Interrupt handlers must not use these functions while
 * the main program may be in one of them.
 */
#ifndef KUVO_GRAPHICS_H
#define KUVO_GRAPHICS_H

#include "video.h"

/* ------------------------------------------------------------------------
 * Video memory and sprite memory
 * ---------------------------------------------------------------------- */

void kuvo_vram_write(unsigned long dst, const void *src, unsigned int len);
void kuvo_vram_read(void *dst, unsigned long src, unsigned int len);
void kuvo_vram_fill(unsigned long dst, unsigned char value, unsigned int len);
/* Opens the video window onto the page of addr and returns where addr is
   seen; valid up to the end of its 8 KB page (address | 0x1FFF). Calls may
   follow each other; kuvo_vram_close() restores sys_mem_select. */
volatile unsigned char *kuvo_vram_at(unsigned long addr);
void kuvo_vram_close(void);

/* Sprite memory is write only. */
void kuvo_sprite_mem_write(unsigned long dst, const void *src, unsigned int len);
void kuvo_sprite_mem_fill(unsigned long dst, unsigned char value, unsigned int len);

/* ------------------------------------------------------------------------
 * Palette (KUVO_RGB, kuvo_set_palette, kuvo_palette_target and
 * kuvo_palette_live are in kuvo/video.h)
 * ---------------------------------------------------------------------- */

/* Sets entries first.. of the target palette from count 0x0RGB colours
   (stops at entry 255). */
void kuvo_palette_load(unsigned char first, const unsigned int *colours, unsigned int count);

/* ------------------------------------------------------------------------
 * The display window
 * ---------------------------------------------------------------------- */

/* The whole picture as frame columns and lines. */
#define KUVO_SCREEN_LEFT    96
#define KUVO_SCREEN_TOP     16
#define KUVO_SCREEN_RIGHT   496
#define KUVO_SCREEN_BOTTOM  256
#define KUVO_SCREEN_WIDTH   400
#define KUVO_SCREEN_HEIGHT  240

/* The window in frame coordinates (right and bottom exclusive), rounded
   down to what the board has: left 0-240 and right 256-496 in steps of 16,
   top 0-120 and bottom 160-280 in steps of 8. The playfield is drawn only
   inside it (sprites everywhere). The raster interrupt stays as it is. */
void kuvo_display_window(unsigned int left, unsigned int top, unsigned int right, unsigned int bottom);
#define kuvo_display_fullscreen() \
    kuvo_display_window(KUVO_SCREEN_LEFT, KUVO_SCREEN_TOP, KUVO_SCREEN_RIGHT, KUVO_SCREEN_BOTTOM)
/* The window as set last (after reset: 0, 0, 256, 160). */
extern unsigned int kuvo_window_left, kuvo_window_top, kuvo_window_right, kuvo_window_bottom;

/* ------------------------------------------------------------------------
 * Tile modes. Tiles are one byte per pixel (colour indices), 16x16 tiles
 * 256 bytes at tile * 256, 8x8 tiles 64 bytes at tile * 64, plus the upper
 * bank (legacy 0x10000, extended 0x40000). Maps start at the window's
 * top-left corner. The board has no hardware scroll (the Y scroll value in
 * vreg_mode_param changes nothing); kuvo_tile_scroll moves a map's entries.
 * ---------------------------------------------------------------------- */

#define KUVO_TILES_LEGACY   0  /* 16x16, 1-byte entries, maps at 0x00000 */
#define KUVO_TILES_16X16    1  /* 16x16, 2-byte entries, maps at 0x70000 */
#define KUVO_TILES_8X8      2  /* 8x8, 2-byte entries, maps at 0x70000 */

/* Options of kuvo_tile_mode */
#define KUVO_TILE_EDGE_MASK  VREG_VIDCTRL_LEFT_MASK  /* the window's first 16 columns blank */
#define KUVO_TILE_OPAQUE     VREG_VIDCTRL_OPAQUE     /* the top playfield's colour 0 is drawn */
#define KUVO_TILE_BANK0      VREG_VIDCTRL_BANK0      /* legacy: playfield 0 from the upper bank */
#define KUVO_TILE_BANK1      VREG_VIDCTRL_BANK1      /* legacy: playfield 1 from the upper bank */
#define KUVO_TILE_BANK       VREG_VIDCTRL_BANK       /* extended: both from the upper bank */
#define KUVO_TILE_MAP_B0     VREG_VIDCTRL_MAP_B0     /* playfield 0 shows map buffer B */
#define KUVO_TILE_MAP_B1     VREG_VIDCTRL_MAP_B1     /* playfield 1 shows map buffer B */
#define KUVO_TILE_DUAL       VREG_VIDCTRL_DUAL       /* two playfields */
#define KUVO_TILE_SWAP       0x0100  /* playfield 1 below 0 (alone: playfield 1 shown) */

/* Extended map entries: tile number and flips. */
#define KUVO_TILE_ENTRY(tile, flips)  ((unsigned int)((tile) | (flips)))

/* Selects a tile mode and makes playfield 0's shown map the target map. */
void kuvo_tile_mode(unsigned char kind, unsigned int options);
/* Makes the map of playfield 0 or 1, buffer A (0) or B (1), the target of
   the functions below. */
void kuvo_tile_target(unsigned char playfield, unsigned char buffer_b);
/* Map geometry of the current mode: entries per map row, rows kept (32 x 16
   for 16x16 tiles, 64 x 32 for 8x8), pixels per tile. */
extern unsigned char kuvo_tile_columns, kuvo_tile_rows, kuvo_tile_size;
extern unsigned char kuvo_tile_kind;  /* KUVO_TILES_... as set last */
extern unsigned long kuvo_tile_map;  /* the target map (its low bytes) */

void kuvo_tile_put(unsigned char column, unsigned char row, unsigned int entry);
/* Every entry of the target map := entry. */
void kuvo_tile_clear(unsigned int entry);
/* Moves the target map's entries by dx columns and dy rows (positive:
   right and down) with the blitter; the uncovered entries become fill. */
void kuvo_tile_scroll(signed char dx, signed char dy, unsigned int fill);

/* ------------------------------------------------------------------------
 * Bitmap modes. The bitmap's first byte is shown at the window's top-left
 * corner; each line takes the window's width (planar: width / 8 bytes of
 * each plane, chunky: width bytes) and then skips modulo bytes (0-254).
 * ---------------------------------------------------------------------- */

/* planes (1-8) bit planes, plane p at base + p * plane_size. */
void kuvo_bitmap_planar(unsigned char planes, unsigned long base, unsigned int plane_size,
                        unsigned char modulo);
/* One byte per pixel from base. */
void kuvo_bitmap_chunky(unsigned long base, unsigned char modulo);
/* Bytes from one line of the bitmap to the next. */
extern unsigned int kuvo_bitmap_pitch;
/* Sets pixel (x, y) of the window to colour (in a planar bitmap the
   planes' bits of colour; other bits ignored). */
void kuvo_plot(unsigned int x, unsigned int y, unsigned char colour);

/* ------------------------------------------------------------------------
 * Sprites (kuvo_sprite_set, kuvo_sprite_hide, kuvo_sprites_on/off and the
 * register macros are in kuvo/video.h)
 * ---------------------------------------------------------------------- */

/* Copies lines x 16 pixels (one byte each, 0 transparent) to definition
   block def (0-511) and up: a sprite taller than 16 lines uses the blocks
   that follow. */
void kuvo_sprite_define(unsigned int def, const unsigned char *pixels, unsigned char lines);

/* ------------------------------------------------------------------------
 * Blitter: rectangles of bytes in video memory. pitch is the distance from
 * one row to the next. The copy runs in ascending address order (a
 * destination that overlaps the source higher up repeats source bytes) and
 * is finished when the function returns: the board has no busy state.
 * ---------------------------------------------------------------------- */

#define KUVO_BLIT_COPY         0
#define KUVO_BLIT_TRANSPARENT  BLIT_MISC_TRANSPARENT  /* source bytes of 0 leave the destination */

void kuvo_blit_copy(unsigned long dst, unsigned int dst_pitch, unsigned long src, unsigned int src_pitch,
                    unsigned int width, unsigned int height, unsigned char mode);
void kuvo_blit_fill(unsigned long dst, unsigned int pitch, unsigned int width, unsigned int height,
                    unsigned char value);

/* ------------------------------------------------------------------------
 * LineCop. A program runs from its start at line 0 of every frame: put what
 * line 0 needs first, then wait for each later line. Palette writes change
 * the target palette. Static programs can be written with the LINECOP_
 * macros of kuvo/video.h and these:
 * ---------------------------------------------------------------------- */

/* Two words: register (0x200-0x7FF, or a palette byte 0x000-0x1FF) := value. */
#define LINECOP_REG(reg, value)   LINECOP_POINTER(reg), LINECOP_WRITE(value)
/* Three words: palette entry n := 0x0RGB colour. */
#define LINECOP_PALETTE(n, rgb) \
    LINECOP_POINTER(2 * (n)), LINECOP_WRITE(rgb) | LINECOP_INC, LINECOP_WRITE((unsigned int)(rgb) >> 8)
/* The end of a frame's work: waits for a line that never comes. */
#define LINECOP_END               LINECOP_WAIT(0x1FF)

/* Building a program at run time in a buffer of words, which must have
   room for them: kuvo_lc_palette adds 3, kuvo_lc_reg 2, the others 1. */
void kuvo_lc_begin(unsigned int *buffer);
void kuvo_lc_wait(unsigned int line);
void kuvo_lc_reg(unsigned int reg, unsigned char value);
void kuvo_lc_palette(unsigned char n, unsigned int rgb);
unsigned int kuvo_lc_end(void);  /* adds LINECOP_END; returns the program's length in words */

/* Copies a program into the LineCop area (RAM 0x70000 + offset, offset
   even, wrapping in the 64 KB area). */
void kuvo_linecop_load(unsigned int offset, const unsigned int *program, unsigned int words);
/* Stops the LineCop, loads the program and runs it (kuvo_linecop_start). */
void kuvo_linecop_install(unsigned int offset, const unsigned int *program, unsigned int words);

#endif /* KUVO_GRAPHICS_H */
