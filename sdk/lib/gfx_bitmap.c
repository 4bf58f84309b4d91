/* Planar and chunky bitmap modes and the pixel plot. The board walks one
   counter through the bitmap: it starts at 0 each frame, moves on by the
   window's width (planar: width / 8) on each window line, then by the
   modulo. Planes and the chunky bitmap start at the plane address slots. */
#include <kuvo.h>

unsigned int kuvo_bitmap_pitch;
static unsigned long bitmap_base;
static unsigned int plane_size;
static unsigned char plane_count;   /* 0: chunky */

static void set_slot(unsigned char slot, unsigned long addr)
{
    vreg_plane_addr_lo(slot) = (unsigned char)addr;
    vreg_plane_addr_mid(slot) = (unsigned char)(addr >> 8);
    vreg_plane_addr_hi(slot) = (unsigned char)(addr >> 16) & 7;
}

static void set_modulo(unsigned char modulo, unsigned int line_bytes)
{
    vreg_plane_modulo = modulo;  /* 0xFF would show the same line throughout */
    vreg_plane_reset = 0;
    kuvo_bitmap_pitch = line_bytes + modulo;
}

void kuvo_bitmap_planar(unsigned char planes, unsigned long base, unsigned int size, unsigned char modulo)
{
    unsigned char p;
    if (planes < 1)
        planes = 1;
    if (planes > 8)
        planes = 8;
    vreg_vidctrl = VREG_VIDCTRL_PLANAR;  /* before the plane count, which it decodes */
    vreg_mode_param = planes - 1;
    for (p = 0; p < planes; p++)
        set_slot(p, base + (unsigned long)p * size);
    set_modulo(modulo, (kuvo_window_right - kuvo_window_left) >> 3);
    bitmap_base = base;
    plane_size = size;
    plane_count = planes;
}

void kuvo_bitmap_chunky(unsigned long base, unsigned char modulo)
{
    vreg_vidctrl = VREG_VIDCTRL_CHUNKY;
    set_slot(0, base);
    set_modulo(modulo, kuvo_window_right - kuvo_window_left);
    bitmap_base = base;
    plane_count = 0;
}

void kuvo_plot(unsigned int x, unsigned int y, unsigned char colour)
{
    unsigned long at = bitmap_base + (unsigned long)y * kuvo_bitmap_pitch;
    if (!plane_count) {
        *kuvo_vram_at(at + x) = colour;
    } else {
        unsigned char mask = 0x80 >> (x & 7);
        unsigned char p;
        at += x >> 3;
        for (p = 0; p < plane_count; p++, at += plane_size, colour >>= 1) {
            volatile unsigned char *b = kuvo_vram_at(at);
            if (colour & 1)
                *b |= mask;
            else
                *b &= (unsigned char)~mask;
        }
    }
    kuvo_vram_close();
}
