/* A coarse scroll of a tile map: its entries moved by the blitter. */
#include <kuvo.h>

/* One byte plane of the map: the low bytes, or the high bytes. */
static void scroll_plane(unsigned long map, signed char dx, signed char dy, unsigned char fill)
{
    unsigned char cols = kuvo_tile_columns, rows = kuvo_tile_rows;
    unsigned char adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    unsigned char w, h, count, bw, bh, step;
    unsigned int src, dst;  /* offsets in the map */

    if (adx >= cols || ady >= rows) {
        kuvo_blit_fill(map, cols, cols, rows, fill);
        return;
    }
    w = cols - adx;
    h = rows - ady;
    src = (dy < 0 ? (unsigned int)ady * cols : 0) + (dx < 0 ? adx : 0);
    dst = (dy > 0 ? (unsigned int)ady * cols : 0) + (dx > 0 ? adx : 0);
    /* The blitter copies upwards in memory: a block moving to higher
       addresses goes a row (or, within rows, a column) at a time from its
       far end, so that nothing is overwritten before it is read. */
    if (dy > 0) {
        count = h;
        step = cols;
        bw = w;
        bh = 1;
    } else if (dy == 0 && dx > 0) {
        count = w;
        step = 1;
        bw = 1;
        bh = h;
    } else {
        count = 1;
        step = 0;
        bw = w;
        bh = h;
    }
    while (count--)
        kuvo_blit_copy(map + dst + count * step, cols, map + src + count * step, cols, bw, bh, KUVO_BLIT_COPY);
    /* The uncovered rows, then the uncovered columns. */
    if (ady)
        kuvo_blit_fill(map + (dy > 0 ? 0 : (unsigned int)h * cols), cols, cols, ady, fill);
    if (adx)
        kuvo_blit_fill(map + (dx > 0 ? 0 : w), cols, adx, rows, fill);
}

void kuvo_tile_scroll(signed char dx, signed char dy, unsigned int fill)
{
    scroll_plane(kuvo_tile_map, dx, dy, (unsigned char)fill);
    if (kuvo_tile_kind != KUVO_TILES_LEGACY)
        scroll_plane(kuvo_tile_map + KUVO_TILEMAP_HIGH, dx, dy, (unsigned char)(fill >> 8));
}
