/* A chunky screen filled with colour 10 (dark blue) by the blitter, with
   blitter copies and fills on it, pixels plotted, and a static LineCop
   program that makes colour 10 magenta from line 200 of the picture. */
#include "gfx_common.h"

#define SCREEN   0x20000UL
#define PITCH    400
#define AT(x, y) (SCREEN + (unsigned long)(y) * PITCH + (x))
#define CHECKER  0x60000UL   /* 16 x 16, pitch 16 */
#define RING     0x60100UL   /* 16 x 16, pitch 16 */
#define WIDE     0x50000UL   /* 16 x 16, pitch 1024: beyond the blitter's modulo */

static const unsigned int bars[] = {
    LINECOP_PALETTE(10, KUVO_RGB(0, 0, 8)),
    LINECOP_WAIT(KUVO_SCREEN_TOP + 200),
    LINECOP_PALETTE(10, KUVO_RGB(15, 0, 15)),
    LINECOP_END,
};

static unsigned char block[256];

int main(void)
{
    unsigned int i;
    unsigned char ok, back[64];

    kuvo_palette_load(0, colours, 16);
    kuvo_display_fullscreen();
    kuvo_bitmap_chunky(SCREEN, 0);
    check(kuvo_bitmap_pitch == PITCH, "chunky pitch");
    kuvo_blit_fill(SCREEN, PITCH, 400, 240, 10);

    for (i = 0; i < 256; i++)
        block[i] = (((i >> 2) ^ (i >> 6)) & 1) ? 2 : 3;  /* 4 x 4 squares */
    kuvo_vram_write(CHECKER, block, 256);
    for (i = 0; i < 256; i++) {
        unsigned char x = i & 15, y = i >> 4;
        block[i] = (x < 2 || x > 13 || y < 2 || y > 13) ? 4 : 0;
    }
    kuvo_vram_write(RING, block, 256);
    for (i = 0; i < 16; i++) {
        memset(block, 8 + (i & 7), 16);
        kuvo_vram_write(WIDE + i * 1024UL, block, 16);
    }

    kuvo_blit_copy(AT(20, 30), PITCH, CHECKER, 16, 16, 16, KUVO_BLIT_COPY);
    kuvo_blit_copy(AT(60, 30), PITCH, RING, 16, 16, 16, KUVO_BLIT_TRANSPARENT);
    kuvo_blit_copy(AT(90, 30), PITCH, RING, 16, 16, 16, KUVO_BLIT_COPY);
    kuvo_blit_copy(AT(120, 30), PITCH, WIDE, 1024, 16, 16, KUVO_BLIT_COPY);
    kuvo_blit_fill(AT(100, 100), PITCH, 300, 20, 5);
    kuvo_plot(0, 0, 6);
    kuvo_plot(399, 239, 7);

    kuvo_vram_read(back, AT(340, 110), 20);
    for (ok = 1, i = 0; i < 20; i++)
        ok &= back[i] == 5;
    check(ok, "filled bytes read back");

    /* Across the end of an 8 KB page of the window. */
    for (i = 0; i < 64; i++)
        block[i] = (unsigned char)(i * 7 + 1);
    kuvo_vram_write(0x41FE0UL, block, 64);
    kuvo_vram_read(back, 0x41FE0UL, 64);
    check(memcmp(back, block, 64) == 0, "written bytes read back across pages");

    kuvo_linecop_install(0x2000, bars, sizeof bars / sizeof bars[0]);
    wait_frames(2);
    return failures;
}
