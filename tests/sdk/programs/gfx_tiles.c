/* A tile mode (TILE_KIND, from the command line) with a yellow background,
   a few marker tiles (plain and, in the extended modes, flipped) and a
   coarse scroll by +4/0, 0/+3 and -1/-1 tiles; sprites over it. */
#include "gfx_common.h"

#ifndef TILE_KIND
#define TILE_KIND KUVO_TILES_8X8
#endif

/* Tile numbers above the legacy maps, which lie over tiles 0-7. */
#define T_RED    8
#define T_HALVES 9   /* left half green, right half blue */
#define T_TOP    10  /* top half white, bottom half magenta */
#define T_BG     11  /* yellow */
#define T_BLANK  12  /* colour 0 */

#if TILE_KIND == KUVO_TILES_LEGACY
#define FLIP_H 0
#define FLIP_V 0
#else
#define FLIP_H KUVO_TILE_FLIP_H
#define FLIP_V KUVO_TILE_FLIP_V
#endif

static unsigned char pixels[256];
static unsigned char sprite[32 * 16];

static void make_tile(unsigned char t, unsigned char a, unsigned char b, unsigned char split_columns)
{
    unsigned char k = kuvo_tile_size, x, y;
    for (y = 0; y < k; y++)
        for (x = 0; x < k; x++)
            pixels[y * k + x] = (split_columns ? x : y) < k / 2 ? a : b;
    kuvo_vram_write((unsigned long)t * k * k, pixels, k * k);
}

int main(void)
{
    unsigned int i;
    unsigned char entry[2];

    kuvo_palette_load(0, colours, 16);
    kuvo_display_fullscreen();
    kuvo_tile_mode(TILE_KIND, 0);
    make_tile(T_RED, 1, 1, 1);
    make_tile(T_HALVES, 2, 3, 1);
    make_tile(T_TOP, 4, 6, 0);
    make_tile(T_BG, 5, 5, 0);
    make_tile(T_BLANK, 0, 0, 0);

    kuvo_tile_clear(T_BG);
    kuvo_tile_put(1, 1, T_RED);
    kuvo_tile_put(3, 1, T_HALVES);
    kuvo_tile_put(4, 1, T_HALVES | FLIP_H);
    kuvo_tile_put(6, 1, T_TOP);
    kuvo_tile_put(7, 1, T_TOP | FLIP_V);
    kuvo_tile_put(2, 5, T_RED);
    kuvo_tile_scroll(4, 0, T_BLANK);
    kuvo_tile_scroll(0, 3, T_BLANK);
    kuvo_tile_scroll(-1, -1, T_BLANK);

    /* The map read back: the entry put at (7, 1) is at (10, 3). */
    kuvo_vram_read(entry, kuvo_tile_map + 3 * kuvo_tile_columns + 10, 1);
#if TILE_KIND != KUVO_TILES_LEGACY
    kuvo_vram_read(entry + 1, kuvo_tile_map + KUVO_TILEMAP_HIGH + 3 * kuvo_tile_columns + 10, 1);
#else
    entry[1] = 0;
#endif
    check(entry[0] == T_TOP && entry[1] == (FLIP_V >> 8), "scrolled map entry");

    /* Sprite definition 0: white top row and left column, red inside with a
       transparent 4 x 4 hole at 6-9. Definition 300 (sprite memory
       0x12C00): 32 lines, green then cyan. */
    for (i = 0; i < 256; i++) {
        unsigned char x = i & 15, y = i >> 4;
        sprite[i] = (x == 0 || y == 0) ? 4 : (x >= 6 && x <= 9 && y >= 6 && y <= 9) ? 0 : 1;
    }
    kuvo_sprite_define(0, sprite, 16);
    memset(sprite, 2, 256);
    memset(sprite + 256, 7, 256);
    kuvo_sprite_define(300, sprite, 32);

    kuvo_sprite_set(0, KUVO_SCREEN_LEFT + 100, KUVO_SCREEN_TOP + 120, 0, 16);
    kuvo_sprite_set(1, KUVO_SCREEN_LEFT + 300, KUVO_SCREEN_TOP + 40, 300, 32);
    kuvo_sprite_set(2, KUVO_SCREEN_LEFT + 200, KUVO_SCREEN_TOP + 180, 0, 16);
    kuvo_sprite_hide(2);
    kuvo_sprites_on();

    wait_frames(2);
    return failures;
}
