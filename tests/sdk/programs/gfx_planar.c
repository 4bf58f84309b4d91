/* Three bit planes over the whole screen: in every 8 pixels the left 4 have
   colour 1 and the right 4 colour 0; pixels plotted on top. The LineCop
   changes palette entry 0 at lines 40, 80 and 120 of the picture and shows
   palette 1 from line 160. */
#include "gfx_common.h"

#define PLANES     0x10000UL
#define PLANE_SIZE 0x4000u

static unsigned int program[32];
static const unsigned int second[4] = {
    KUVO_RGB(8, 4, 0), KUVO_RGB(15, 15, 15), KUVO_RGB(0, 0, 0), KUVO_RGB(0, 0, 0),
};

int main(void)
{
    unsigned int x, words;
    unsigned char line;

    kuvo_palette_load(0, colours, 16);
    kuvo_palette_target(1);
    kuvo_palette_load(0, colours, 16);
    kuvo_palette_load(0, second, 2);
    kuvo_palette_target(0);

    kuvo_display_fullscreen();
    kuvo_bitmap_planar(3, PLANES, PLANE_SIZE, 0);
    check(kuvo_bitmap_pitch == 50, "planar pitch");
    kuvo_vram_fill(PLANES, 0xF0, 50 * 240);
    kuvo_vram_fill(PLANES + PLANE_SIZE, 0, 2 * PLANE_SIZE);

    kuvo_plot(0, 0, 7);
    kuvo_plot(399, 239, 5);
    for (x = 10; x < 50; x++)
        kuvo_plot(x, 200, 6);  /* clears plane 0 on the left pixels */
    for (line = 0; line < 240; line += 4)
        kuvo_plot(300, line, 3);

    kuvo_lc_begin(program);
    kuvo_lc_palette(0, KUVO_RGB(0, 0, 0));
    kuvo_lc_reg(VREG_PALETTE_CTRL_ADDR, VREG_PALETTE_CTRL_LIVE(0));
    kuvo_lc_wait(KUVO_SCREEN_TOP + 40);
    kuvo_lc_palette(0, KUVO_RGB(0, 0, 8));
    kuvo_lc_wait(KUVO_SCREEN_TOP + 80);
    kuvo_lc_palette(0, KUVO_RGB(0, 8, 0));
    kuvo_lc_wait(KUVO_SCREEN_TOP + 120);
    kuvo_lc_palette(0, KUVO_RGB(8, 8, 8));
    kuvo_lc_wait(KUVO_SCREEN_TOP + 160);
    kuvo_lc_reg(VREG_PALETTE_CTRL_ADDR, VREG_PALETTE_CTRL_LIVE(1));
    words = kuvo_lc_end();
    check(words == 21, "LineCop program length");
    kuvo_linecop_install(0x1000, program, words);

    wait_frames(2);
    return failures;
}
