/* Tile modes and their maps. An extended map entry's high byte lies 0x800
   above its low byte. */
#include <kuvo.h>

/* These start at the values that kuvo_tile_mode sets for the 16-pixel kinds. */
unsigned char kuvo_tile_columns = 32, kuvo_tile_rows = 16, kuvo_tile_size = 16;
unsigned long kuvo_tile_map;
unsigned char kuvo_tile_kind;

void kuvo_tile_mode(unsigned char kind, unsigned int options)
{
    unsigned char vidctrl = VREG_VIDCTRL_TILE | (unsigned char)options;
    unsigned char ext = options & KUVO_TILE_SWAP ? VREG_EXT_VIDCTRL_SWAP : 0;
    if (kind != KUVO_TILES_LEGACY) {
        ext |= VREG_EXT_VIDCTRL_EXTENDED;
        vidctrl &= (unsigned char)~VREG_VIDCTRL_TILES_8X8;  /* bank 0 of the legacy mode */
        if (kind == KUVO_TILES_8X8)
            vidctrl |= VREG_VIDCTRL_TILES_8X8;
    }
    /* vreg_vidctrl decodes its tile bits under the extended setting. */
    vreg_ext_vidctrl = ext;
    vreg_vidctrl = vidctrl;
    kuvo_tile_kind = kind;
    /* The 8x8 kind has a 64 x 32 map of 8-pixel tiles, and the other kinds a 32 x 16 map of
       16-pixel tiles. */
    kuvo_tile_columns = kind == KUVO_TILES_8X8 ? 64 : 32;
    kuvo_tile_rows = kind == KUVO_TILES_8X8 ? 32 : 16;
    kuvo_tile_size = kind == KUVO_TILES_8X8 ? 8 : 16;
    /* Aims kuvo_tile_put and kuvo_tile_clear at playfield 0, in buffer B when the options ask for
       it. */
    kuvo_tile_target(0, (options & KUVO_TILE_MAP_B0) != 0);
}

void kuvo_tile_target(unsigned char playfield, unsigned char buffer_b)
{
    playfield &= 1;
    /* Each map holds 0x800 entries for 8x8 and 0x200 otherwise, so the playfield and buffer
       offsets step past one whole map. Legacy maps start at 0. */
    if (kuvo_tile_kind == KUVO_TILES_8X8)
        kuvo_tile_map = KUVO_TILEMAP_EXT + (playfield ? 0x2000 : 0) + (buffer_b ? 0x1000 : 0);
    else
        kuvo_tile_map = (kuvo_tile_kind == KUVO_TILES_LEGACY ? 0 : KUVO_TILEMAP_EXT) + (playfield ? 0x400 : 0) +
                        (buffer_b ? 0x200 : 0);
}

void kuvo_tile_put(unsigned char column, unsigned char row, unsigned int entry)
{
    /* For 8x8, row 2, column 5 lands 133 entries in. */
    unsigned long at = kuvo_tile_map + (unsigned int)row * kuvo_tile_columns + column;
    *kuvo_vram_at(at) = (unsigned char)entry;
    if (kuvo_tile_kind != KUVO_TILES_LEGACY)
        *kuvo_vram_at(at + KUVO_TILEMAP_HIGH) = (unsigned char)(entry >> 8);
    /* Closed once, after both bytes are written. */
    kuvo_vram_close();
}

void kuvo_tile_clear(unsigned int entry)
{
    unsigned int size = (unsigned int)kuvo_tile_rows * kuvo_tile_columns;
    /* This is 512 bytes, or 2048 bytes for 8x8. */
    kuvo_vram_fill(kuvo_tile_map, (unsigned char)entry, size);
    if (kuvo_tile_kind != KUVO_TILES_LEGACY)
        kuvo_vram_fill(kuvo_tile_map + KUVO_TILEMAP_HIGH, (unsigned char)(entry >> 8), size);
}
