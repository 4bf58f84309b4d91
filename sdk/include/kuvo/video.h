/*
 * kuvo/video.h - video registers, palette, windows, sprites, blitter,
 * LineCop and the maths unit, all in the register window at 0x0200-0x07FF.
 *
 * The register window is write only except vreg_status (0x0700) and the
 * maths results (0x0704, 0x0705); other reads see RAM. It is there while
 * SYS_ALT_WRITE_PAGE_REGS_OFF is clear. Naming as in kuvo/system.h.
 */
#ifndef KUVO_VIDEO_H
#define KUVO_VIDEO_H

#include "system.h"

#define KUVO_REG8(a)   (*(volatile unsigned char *)(a))
#define KUVO_REG16(a)  (*(volatile unsigned int *)(a))

/* ------------------------------------------------------------------------
 * Video control registers 0x0200-0x020F (0x0280-0x03FF mirror 0x0200-0x027F)
 * ---------------------------------------------------------------------- */

#define VREG_VIDCTRL_ADDR          0x0201
#define VREG_WINDOW_ADDR           0x0202
#define VREG_MODE_PARAM_ADDR       0x0203
#define VREG_RASTER_CTRL_ADDR      0x0204
#define VREG_RASTER_LO_ADDR        0x0205
#define VREG_PAGE_ADDR             0x0206
#define VREG_SPRCTRL_ADDR          0x0207
#define VREG_LINEDRAW_COLOUR_ADDR  0x020B
#define VREG_EXT_VIDCTRL_ADDR      0x020C
#define VREG_LINECOP_LO_ADDR       0x020D
#define VREG_LINECOP_HI_ADDR       0x020E
#define VREG_PALETTE_CTRL_ADDR     0x020F
#define VREG_PLANE_ADDR_ADDR       0x0240
#define VREG_STATUS_ADDR           0x0700

#define vreg_vidctrl          KUVO_REG8(0x0201) /* display mode and its options */
#define vreg_window           KUVO_REG8(0x0202) /* display window edges, axis from vreg_raster_ctrl */
#define vreg_mode_param       KUVO_REG8(0x0203) /* plane count / chunky pixel width / tile Y scroll */
#define vreg_raster_ctrl      KUVO_REG8(0x0204) /* raster enable, target bit 8, window axis; acknowledge */
#define vreg_raster_lo        KUVO_REG8(0x0205) /* raster target line bits 7-0 */
#define vreg_page             KUVO_REG8(0x0206) /* video window page or (bit 7) sprite window page */
#define vreg_sprctrl          KUVO_REG8(0x0207) /* sprite enable, register sets, height mode */
#define vreg_linedraw_colour  KUVO_REG8(0x020B) /* line-draw colour (stored, draws nothing) */
#define vreg_ext_vidctrl      KUVO_REG8(0x020C) /* extended tile mode, playfield swap */
#define vreg_linecop_lo       KUVO_REG8(0x020D) /* LineCop start bits 7-1, run bit; reloads its PC */
#define vreg_linecop_hi       KUVO_REG8(0x020E) /* LineCop start bits 15-8 */
#define vreg_palette_ctrl     KUVO_REG8(0x020F) /* choose the live or the target palette */
#define vreg_status           KUVO_REG8(0x0700) /* read only: beam and raster status */

/* vreg_vidctrl. Bit 0 chooses tile mode, else bit 7 chunky, else planar. */
#define VREG_VIDCTRL_TILE          0x01  /* tile mode */
#define VREG_VIDCTRL_CHUNKY        0x80  /* chunky mode (with bit 0 clear) */
#define VREG_VIDCTRL_PLANAR        0x00
#define VREG_VIDCTRL_LEFT_MASK     0x02  /* left-edge mask */
#define VREG_VIDCTRL_BLANK         0x04  /* bitmap modes: blank the picture */
#define VREG_VIDCTRL_OPAQUE        0x04  /* tile modes: colour 0 of the top playfield is drawn */
#define VREG_VIDCTRL_EXT_CHUNKY    0x08  /* chunky: extended chunky (label only) */
#define VREG_VIDCTRL_BANK0         0x08  /* legacy tiles: playfield 0 uses the upper tile bank */
#define VREG_VIDCTRL_BANK1         0x10  /* legacy tiles: playfield 1 uses the upper tile bank */
#define VREG_VIDCTRL_TILES_8X8     0x08  /* extended tiles: 8x8 instead of 16x16 */
#define VREG_VIDCTRL_BANK          0x10  /* extended tiles: both playfields use the upper bank */
#define VREG_VIDCTRL_MAP_B0        0x20  /* tiles: playfield 0 uses map buffer B */
#define VREG_VIDCTRL_MAP_B1        0x40  /* tiles: playfield 1 uses map buffer B */
#define VREG_VIDCTRL_DUAL          0x80  /* tiles: dual playfield */

/* vreg_ext_vidctrl. Write it before vreg_vidctrl: the tile bits of
   vreg_vidctrl are decoded under the extended setting in force then. */
#define VREG_EXT_VIDCTRL_EXTENDED  0x01  /* extended tile modes (two-byte map entries) */
#define VREG_EXT_VIDCTRL_SWAP      0x02  /* playfield 1 is drawn first / shown alone */

/* vreg_window: horizontal (axis bit set) left = v & 0xF0, right = (v & 15) * 16 + 256;
   vertical: top = (v >> 4) * 8, bottom = (v & 15) * 8 + 160 (scan lines). */
#define VREG_WINDOW(a, b)          ((unsigned char)(((a) << 4) | ((b) & 0x0F)))

/* vreg_mode_param */
#define VREG_MODE_PARAM_IGNORE     0x80  /* bitmap modes: no effect */
#define VREG_MODE_PARAM_PF1        0x80  /* tile modes: the Y scroll is playfield 1's */

/* vreg_raster_ctrl. With bit 7 set the write only acknowledges the raster. */
#define VREG_RASTER_CTRL_TARGET8   0x01  /* raster target bit 8 */
#define VREG_RASTER_CTRL_ENABLE    0x02  /* raster interrupt enable */
#define VREG_RASTER_CTRL_AXIS_H    0x04  /* vreg_window sets left/right (else top/bottom) */
#define VREG_RASTER_CTRL_ACK       0x80  /* acknowledge a pending raster interrupt */

/* vreg_page */
#define VREG_PAGE_VIDEO_MASK       0x3F  /* video window page: video address = page * 0x2000 */
#define VREG_PAGE_SPRITE           0x80  /* set: bits 4-0 are the sprite window page */
#define VREG_PAGE_SPRITE_MASK      0x1F  /* sprite address = page * 0x1000 */

/* vreg_sprctrl */
#define VREG_SPRCTRL_ENABLE        0x01  /* sprites shown */
#define VREG_SPRCTRL_UPPER         0x04  /* with SPLIT: show sprites 64-127 (else 0-62) */
#define VREG_SPRCTRL_SPLIT         0x08  /* split register sets */
#define VREG_SPRCTRL_HEIGHT_MODE(m) ((unsigned char)(((m) & 3) << 4)) /* sprite reg 1 height decoding */

/* vreg_linecop_lo */
#define VREG_LINECOP_LO_RUN        0x01  /* LineCop running */

/* vreg_palette_ctrl */
#define VREG_PALETTE_CTRL_LIVE(p)   ((unsigned char)((p) & 1))          /* show palette p */
#define VREG_PALETTE_CTRL_TARGET(p) ((unsigned char)(0x02 | ((p) & 1))) /* writes change palette p */

/* vreg_status (also system port 0x07) */
#define VREG_STATUS_VBLANK         0x01  /* line >= 280 or < 8 */
#define VREG_STATUS_HWINDOW        0x02  /* beam inside the window's columns */
#define VREG_STATUS_VWINDOW        0x04  /* line inside the window's lines */
#define VREG_STATUS_RASTER         0x08  /* raster interrupt pending */
#define VREG_STATUS_LINE_BIT4      0x10  /* bit 4 of the current line */
#define VREG_STATUS_ONE            0x20  /* always 1 */
#define VREG_STATUS_LINE_BIT0      0x40  /* bit 0 of the current line */
__sfr __at(0x07) sys_video_status;      /* read: vreg_status through a port */

/* Plane address slots 0-15 (19-bit video addresses); slot 0 is the chunky base. */
#define vreg_plane_addr_lo(s)      KUVO_REG8(0x0240 + 4 * (s))     /* bits 7-0 */
#define vreg_plane_addr_mid(s)     KUVO_REG8(0x0241 + 4 * (s))     /* bits 15-8 */
#define vreg_plane_addr_hi(s)      KUVO_REG8(0x0242 + 4 * (s))     /* bits 18-16 */
#define vreg_plane_modulo          KUVO_REG8(0x0247)  /* byte 3 of an odd slot: bytes added per line, 0xFF resets */
#define vreg_plane_reset           KUVO_REG8(0x0243)  /* byte 3 of an even slot: any write zeroes the counter */

/* ------------------------------------------------------------------------
 * Raster interrupt
 * ---------------------------------------------------------------------- */

/* Raise the raster request when line `line - 1` has been drawn (1-312). */
#define kuvo_raster_set(line) \
    (vreg_raster_lo = (unsigned char)(line), \
     vreg_raster_ctrl = kuvo_raster_bits = (unsigned char)(VREG_RASTER_CTRL_ENABLE | (((line) >> 8) & 1)))
#define kuvo_raster_off()       (vreg_raster_ctrl = kuvo_raster_bits = 0)
#define kuvo_raster_ack()       (vreg_raster_ctrl = VREG_RASTER_CTRL_ACK)

/* vreg_raster_ctrl cannot be read back, and besides the raster's enable and
   target bit 8 it holds the axis of the next vreg_window write. The library
   keeps here the raster bits it wrote last, so that setting the display
   window leaves the raster as it is: write the window with
   kuvo_window_write(), and the raster through these macros or
   kuvo_raster_line() (kuvo/irq.h). */
extern unsigned char kuvo_raster_bits;
/* The window's left/right byte, then its top/bottom byte (VREG_WINDOW). */
#define kuvo_window_write(left_right, top_bottom) \
    (vreg_raster_ctrl = (unsigned char)(kuvo_raster_bits | VREG_RASTER_CTRL_AXIS_H), \
     vreg_window = (unsigned char)(left_right), vreg_raster_ctrl = kuvo_raster_bits, \
     vreg_window = (unsigned char)(top_bottom))

/* ------------------------------------------------------------------------
 * Palette: 2 palettes of 256 entries, 0x0RGB (4 bits each), written at
 * 0x0000-0x01FF while the ROM is on and no video bank write is selected.
 * ---------------------------------------------------------------------- */

/* Unsigned constants: SDCC 4.2 folds (0 << 8) | 0xF0 to a sign-extended 0xFFF0. */
#define KUVO_RGB(r, g, b)   ((unsigned int)((((r) & 15u) << 8) | (((g) & 15u) << 4) | ((b) & 15u)))
#define kuvo_palette        ((volatile unsigned int *)0x0000)   /* entry n at 2n, little-endian */
#define kuvo_set_palette(n, rgb) (kuvo_palette[(unsigned char)(n)] = (unsigned int)(rgb))
#define kuvo_palette_target(p)   (vreg_palette_ctrl = VREG_PALETTE_CTRL_TARGET(p))
#define kuvo_palette_live(p)     (vreg_palette_ctrl = VREG_PALETTE_CTRL_LIVE(p))

/* ------------------------------------------------------------------------
 * Video memory (512 KB): the 8 KB window and the 64 KB bank write
 * ---------------------------------------------------------------------- */

#define KUVO_VRAM_SIZE        0x80000UL
#define KUVO_VRAM_PAGE_SIZE   0x2000    /* one vreg_page step */
/* Open the window at CPU address base (0x2000..0xE000) onto video page p
   (video 0x2000 * p). Reads above 0x8000 see it, writes there do not. */
#define kuvo_video_window_on(base, p) \
    (sys_vram_location = KUVO_VRAM_LOCATION(base), \
     vreg_page = (unsigned char)((p) & VREG_PAGE_VIDEO_MASK), \
     sys_mem_select |= SYS_MEM_SELECT_VIDEO_WINDOW)
#define kuvo_video_window_off() (sys_mem_select &= (unsigned char)~SYS_MEM_SELECT_VIDEO_WINDOW)
#define kuvo_video_page(p)      (vreg_page = (unsigned char)((p) & VREG_PAGE_VIDEO_MASK))
/* Video bank write: writes to 0x1000-0xFFFF (and 0x0000-0x0FFF without the
   window) go to video 0x10000 * (page >> 3) + address. */
#define kuvo_video_bank_on()    (sys_mem_select |= SYS_MEM_SELECT_VIDEO_BANK)
#define kuvo_video_bank_off()   (sys_mem_select &= (unsigned char)~SYS_MEM_SELECT_VIDEO_BANK)

/* Tile maps of the extended modes (video addresses). */
#define KUVO_TILEMAP_EXT        0x70000UL /* map low bytes; the high bytes are 0x800 above */
#define KUVO_TILEMAP_HIGH       0x0800
#define KUVO_TILE_FLIP_V        0x8000    /* extended map entry: vertical flip */
#define KUVO_TILE_FLIP_H        0x4000    /* extended map entry: horizontal flip */
#define KUVO_TILE_UPPER_BANK    0x40000UL /* extended tiles: upper bank (legacy: 0x10000) */

/* ------------------------------------------------------------------------
 * Sprites: 128 sprites of 16 pixels by 16-240 lines, 128 KB sprite memory
 * ---------------------------------------------------------------------- */

#define KUVO_SPRITE_COUNT       128
#define KUVO_SPRITE_MEM_SIZE    0x20000UL
#define KUVO_SPRITE_BLOCK       256      /* one definition block: 16 lines of 16 bytes */
#define KUVO_SPRITE_PAGE_SIZE   0x1000   /* one sprite window page */
#define SPRITE_REGS_ADDR        0x0400   /* sprite n at 0x0400 + 4n */

#define sprite_x_lo(n)    KUVO_REG8(0x0400 + 4 * (n))  /* x bits 7-0 */
#define sprite_ctrl(n)    KUVO_REG8(0x0401 + 4 * (n))  /* high bits and height, below */
#define sprite_y_lo(n)    KUVO_REG8(0x0402 + 4 * (n))  /* y bits 7-0 */
#define sprite_def_lo(n)  KUVO_REG8(0x0403 + 4 * (n))  /* definition block bits 7-0 */
#define SPRITE_CTRL_X8          0x01  /* x bit 8 */
#define SPRITE_CTRL_Y8          0x02  /* y bit 8 */
#define SPRITE_CTRL_DEF8        0x04  /* definition bit 8 */
#define SPRITE_CTRL_HEIGHT(h)   ((unsigned char)((h) & 0xF0)) /* lines, 16-240 (0 means 240), height mode 0 */

/* Place sprite n (x 0-511, y 0-511, definition block 0-511, height 16-240). */
#define kuvo_sprite_set(n, x, y, def, h) \
    (sprite_x_lo(n) = (unsigned char)(x), sprite_y_lo(n) = (unsigned char)(y), \
     sprite_def_lo(n) = (unsigned char)(def), \
     sprite_ctrl(n) = (unsigned char)(SPRITE_CTRL_HEIGHT(h) | (((x) >> 8) & 1) | \
                                      ((((y) >> 8) & 1) << 1) | ((((def) >> 8) & 1) << 2)))
/* Hide sprite n: its top line becomes 511, below every drawn line. The next
   kuvo_sprite_set() shows it again. */
#define kuvo_sprite_hide(n) \
    (sprite_ctrl(n) = (unsigned char)(SPRITE_CTRL_Y8 | SPRITE_CTRL_HEIGHT(16)), sprite_y_lo(n) = 0xFF)
#define kuvo_sprites_on()       (vreg_sprctrl = VREG_SPRCTRL_ENABLE)
#define kuvo_sprites_off()      (vreg_sprctrl = 0)

/* Sprite window: writes to 0x1000-0x1FFF go to sprite 0x1000 * p + offset. */
#define kuvo_sprite_window_on(p) \
    (vreg_page = (unsigned char)(VREG_PAGE_SPRITE | ((p) & VREG_PAGE_SPRITE_MASK)), \
     sys_mem_select |= SYS_MEM_SELECT_SPRITE_WINDOW)
#define kuvo_sprite_window_off() (sys_mem_select &= (unsigned char)~SYS_MEM_SELECT_SPRITE_WINDOW)
#define kuvo_sprite_window       ((volatile unsigned char *)0x1000) /* write only */

/* ------------------------------------------------------------------------
 * Blitter 0x0210-0x021A: writing blit_width runs the copy at once
 * ---------------------------------------------------------------------- */

#define BLIT_REGS_ADDR    0x0210
#define BLIT_WIDTH_ADDR   0x0217
#define blit_src_lo     KUVO_REG8(0x0210)  /* source address bits 7-0 */
#define blit_src_hi     KUVO_REG8(0x0211)  /* source address bits 15-8 */
#define blit_dst_lo     KUVO_REG8(0x0212)  /* destination address bits 7-0 */
#define blit_dst_hi     KUVO_REG8(0x0213)  /* destination address bits 15-8 */
#define blit_src_mod    KUVO_REG8(0x0214)  /* source modulo bits 7-0 (bytes skipped per row) */
#define blit_dst_mod    KUVO_REG8(0x0215)  /* destination modulo bits 7-0 */
#define blit_height     KUVO_REG8(0x0216)  /* rows minus one */
#define blit_width      KUVO_REG8(0x0217)  /* bytes per row minus one; writing it runs the blit */
#define blit_misc       KUVO_REG8(0x0218)  /* modulo bits 9-8, address bit 16, direction, transparent */
#define blit_src_bank   KUVO_REG8(0x0219)  /* source address bits 18-16 */
#define blit_dst_bank   KUVO_REG8(0x021A)  /* destination address bits 18-16 */
#define BLIT_MISC_SRC_MOD_HI(m)  ((unsigned char)(((m) >> 8) & 0x03)) /* source modulo bits 9-8 */
#define BLIT_MISC_DST_MOD_HI(m)  ((unsigned char)(((m) >> 6) & 0x0C)) /* destination modulo bits 9-8 */
#define BLIT_MISC_SRC_16         0x10  /* source address bit 16 (ORed with the bank) */
#define BLIT_MISC_DST_16         0x20  /* destination address bit 16 */
#define BLIT_MISC_ASCENDING      0x40  /* required: without it nothing is copied */
#define BLIT_MISC_TRANSPARENT    0x80  /* source bytes of 0 are not copied */

/* ------------------------------------------------------------------------
 * LineCop: a program of 16-bit words at RAM 0x70000 + start
 * ---------------------------------------------------------------------- */

#define LINECOP_WAIT(line)      ((unsigned int)(0xC000 | ((line) & 0x1FF))) /* run again at this line */
#define LINECOP_POINTER(addr)   ((unsigned int)(0x8000 | ((addr) & 0x7FF))) /* next write's register */
#define LINECOP_WRITE(v)        ((unsigned int)((v) & 0xFF))    /* write v to the pointer's register */
#define LINECOP_INC             0x4000  /* write: then step the pointer */
#define LINECOP_NEXT_LINE       0x2000  /* write: then wait for the next line */
#define LINECOP_RESTART         0x1000  /* write: then restart from the start */
/* Run the program at offset start (even) of the LineCop area, or stop it. */
#define kuvo_linecop_start(start) \
    (vreg_linecop_hi = (unsigned char)((unsigned int)(start) >> 8), \
     vreg_linecop_lo = (unsigned char)(((start) & 0xFE) | VREG_LINECOP_LO_RUN))
#define kuvo_linecop_stop()     (vreg_linecop_lo = 0)

/* ------------------------------------------------------------------------
 * Maths unit registers: result = (multiplier * table[index]) >> 14, signed 16-bit;
 * table entries are 2.14 fixed point (0x4000 = 1.0), write only.
 * ---------------------------------------------------------------------- */

#define MATH_TABLE_ADDR   0x0600
#define math_mul_lo       KUVO_REG8(0x0208)  /* multiplier bits 7-0 */
#define math_mul_hi       KUVO_REG8(0x0209)  /* multiplier bits 15-8 */
#define math_mul          KUVO_REG16(0x0208) /* multiplier, both bytes */
#define math_index        KUVO_REG8(0x020A)  /* table entry to multiply by */
#define math_table        ((volatile int *)0x0600)  /* 256 signed entries, write only */
#define math_result_lo    KUVO_REG8(0x0704)  /* read: result bits 7-0 */
#define math_result_hi    KUVO_REG8(0x0705)  /* read: result bits 15-8 */
#define math_result       KUVO_REG16(0x0704) /* read: the result */
/* kuvo_maths_load() and kuvo_maths_mul() are in kuvo/maths.h. */

#endif /* KUVO_VIDEO_H */
