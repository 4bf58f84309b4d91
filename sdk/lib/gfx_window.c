/* The display window. Its horizontal and vertical edges share one register,
   chosen by the axis bit of vreg_raster_ctrl (see kuvo_window_write). */
#include <kuvo.h>

unsigned int kuvo_window_left = 0, kuvo_window_top = 0;
unsigned int kuvo_window_right = 256, kuvo_window_bottom = 160;

static unsigned int limit(unsigned int v, unsigned int low, unsigned int high)
{
    return v < low ? low : v > high ? high : v;
}

void kuvo_display_window(unsigned int left, unsigned int top, unsigned int right, unsigned int bottom)
{
    left = limit(left, 0, 240) & 0xF0;
    right = limit(right, 256, 496) & ~15u;
    top = limit(top, 0, 120) & ~7u;
    bottom = limit(bottom, 160, 280) & ~7u;
    __critical {
        kuvo_window_write(left | ((right - 256) >> 4), ((top >> 3) << 4) | ((bottom - 160) >> 3));
    }
    kuvo_window_left = left;
    kuvo_window_top = top;
    kuvo_window_right = right;
    kuvo_window_bottom = bottom;
}
