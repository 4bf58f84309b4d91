/*
 * The text console (kuvo/console.h): 50 x 30 characters in the extended
 * 8x8 tile mode. Each colour pair has its own set of character tiles in a
 * video page of its own: character c of the set in page s is tile
 * s * 128 + c (0x7F is the cursor block), so a map entry is the low byte
 * (s & 1) << 7 | c and the high byte s >> 1. The map is written through the
 * video window at 0x2000; scrolling and clearing copy rows with the blitter.
 */
#include <stdio.h>
#include <kuvo.h>

#define COLUMNS   KUVO_CONSOLE_COLUMNS
#define ROWS      KUVO_CONSOLE_ROWS
#define MAP       ((volatile unsigned char *)0x2000)
#define HIGH      0x800             /* map high bytes, above the low bytes */
#define MAP_PAGE  0x38              /* video 0x70000 */
#define MAP_BANK  7                 /* ... as the blitter addresses it */
#define TOP_SET   0x37              /* the first colour pair's page */
#define SETS      56                /* pages 0x37 down to 0 */
#define CURSOR    0x7F              /* the cursor's tile in each set */

static unsigned char ready;
static unsigned char col, row;
static unsigned char tile_lo, tile_hi;  /* the current set's map entry bits */
static unsigned char pairs;             /* colour pairs with a set */
static unsigned char pair_of[SETS];     /* background << 4 | ink, by set */
static unsigned char cursor_on;
static volatile unsigned char *cursor_at; /* where the cursor is drawn, or 0 */
static unsigned char under_lo, under_hi;  /* the cell it covers */
static unsigned char saved_select;

static const unsigned int colours[16] = {
    0x000, 0x00A, 0x0A0, 0x0AA, 0xA00, 0xA0A, 0xA50, 0xAAA,
    0x555, 0x55F, 0x5F5, 0x5FF, 0xF55, 0xF5F, 0xFF5, 0xFFF,
};

/* The map cell of column x, row y; a character's tile put in cell p. */
#define CELL(x, y) (MAP + ((unsigned int)(y) << 6) + (x))
#define PUT_CELL(p, c) ((p)[0] = tile_lo | (c), (p)[HIGH] = tile_hi)

/* Opens the video window at 0x2000 onto the map and takes the cursor off,
   for the console's work; leave() puts both back. */
static void enter(void)
{
    saved_select = sys_mem_select;
    sys_vram_location = KUVO_VRAM_LOCATION(0x2000);
    /* the video bank write would catch the window's writes */
    sys_mem_select = (saved_select & (unsigned char)~SYS_MEM_SELECT_VIDEO_BANK) | SYS_MEM_SELECT_VIDEO_WINDOW;
    vreg_page = MAP_PAGE;
    volatile unsigned char *p = cursor_at;
    if (p) {
        p[0] = under_lo;
        p[HIGH] = under_hi;
        cursor_at = 0;
    }
}

static void leave(void)
{
    volatile unsigned char *p;
    if (cursor_on && col < COLUMNS) {
        cursor_at = p = CELL(col, row);
        under_lo = p[0];
        under_hi = p[HIGH];
        PUT_CELL(p, CURSOR);
    }
    sys_mem_select = saved_select;
}

/* Copies height + 1 rows of width + 1 map bytes, low and high bytes alike;
   the modulos are the bytes skipped after each row. */
static void blit_map(unsigned int src, unsigned int dst, int src_mod, int dst_mod, unsigned char height,
                     unsigned char width)
{
    unsigned char half;
    for (half = 0; half < 2; half++) {
        blit_src_lo = (unsigned char)src;
        blit_src_hi = (unsigned char)(src >> 8);
        blit_dst_lo = (unsigned char)dst;
        blit_dst_hi = (unsigned char)(dst >> 8);
        blit_src_mod = (unsigned char)src_mod;
        blit_dst_mod = (unsigned char)dst_mod;
        blit_height = height;
        blit_misc = BLIT_MISC_ASCENDING | BLIT_MISC_SRC_MOD_HI(src_mod) | BLIT_MISC_DST_MOD_HI(dst_mod);
        blit_src_bank = MAP_BANK;
        blit_dst_bank = MAP_BANK;
        blit_width = width;  /* runs the copy */
        src += HIGH;
        dst += HIGH;
    }
}

/* Blanks the cell at map offset `at` and, by copying each byte to the next
   one (the blitter's ascending copy sees what it has just written), the
   (height + 1) * (width + 1) cells after it. */
static void fill(unsigned int at, unsigned char height, unsigned char width)
{
    volatile unsigned char *p = MAP + at;
    PUT_CELL(p, ' ');
    blit_map(at, at + 1, 0, 0, height, width);
}

static void blank_row(unsigned char y)
{
    fill((unsigned int)y << 6, 0, COLUMNS - 2);
}

static void clear(void)
{
    fill(0, 14, 127);  /* 15 x 128 bytes: all 30 rows */
    col = 0;
    row = 0;
}

static void new_line(void)
{
    col = 0;
    if (row < ROWS - 1) {
        row++;
        return;
    }
    blit_map(64, 0, 0, 0, ROWS - 2, 63);  /* rows 1-29 up, whole map rows */
    blank_row(ROWS - 1);
}

/* Draws the character tiles of a colour pair (A = ink, L = background)
   at 0x2800, the window's tile 0x20 onwards: the 95 characters of the font
   and, as 0x7F, the cursor block. */
static void draw_set(unsigned char ink, unsigned char background) __naked
{
    (void)ink;
    (void)background;
    __asm
        push    ix
        ld      d, a
        ld      e, l
        ld      ix, #_kuvo_font
        ld      hl, #0x2800
        ld      bc, #95 * 8
00001$:
        push    bc
        ld      c, 0 (ix)
        inc     ix
        call    00010$
        pop     bc
        dec     bc
        ld      a, b
        or      a, c
        jr      NZ, 00001$
        ld      b, #8
00002$:
        push    bc
        ld      c, #0xFF
        call    00010$
        pop     bc
        djnz    00002$
        pop     ix
        ret
        ;; the eight pixels of the row in C, leftmost first, to HL onwards
00010$:
        ld      b, #8
00011$:
        ld      a, e
        sla     c
        jr      NC, 00012$
        ld      a, d
00012$:
        ld      (hl), a
        inc     hl
        djnz    00011$
        ret
    __endasm;
}

static void select_pair(unsigned char ink, unsigned char background)
{
    unsigned char pair = (unsigned char)(((background & 15) << 4) | (ink & 15));
    unsigned char i, set;
    for (i = 0; i < pairs && pair_of[i] != pair; i++)
        ;
    if (i == pairs) {
        if (pairs < SETS)
            pairs++;
        else
            i = SETS - 1;
        pair_of[i] = pair;
        vreg_page = TOP_SET - i;
        draw_set(ink & 15, background & 15);
        vreg_page = MAP_PAGE;
    }
    set = TOP_SET - i;
    tile_lo = (unsigned char)(set << 7);
    tile_hi = set >> 1;
}

void kuvo_console_init(void) __sdcccall(1)
{
    unsigned char i;
    ready = 1;
    pairs = 0;
    cursor_at = 0;
    enter();
    vreg_palette_ctrl = VREG_PALETTE_CTRL_TARGET(0);
    vreg_palette_ctrl = VREG_PALETTE_CTRL_LIVE(0);
    for (i = 0; i < 16; i++)
        kuvo_palette[i] = colours[i];
    /* the display window: columns 96-495, lines 16-255 */
    __critical {
        kuvo_window_write(VREG_WINDOW(6, 15), VREG_WINDOW(2, 12));
    }
    /* extended tiles first: vreg_vidctrl's tile bits are read under it */
    vreg_ext_vidctrl = VREG_EXT_VIDCTRL_EXTENDED;
    vreg_vidctrl = VREG_VIDCTRL_TILE | VREG_VIDCTRL_TILES_8X8;
    select_pair(KUVO_WHITE, KUVO_BLACK);
    clear();
    cursor_on = 1;
    leave();
}

int putchar(int c)
{
    unsigned char ch = (unsigned char)c;
    volatile unsigned char *p;
    if (!ready)
        kuvo_console_init();
    enter();
    switch (ch) {
    case '\n':
        new_line();
        break;
    case '\r':
        col = 0;
        break;
    case '\b':
        if (col) {
            col--;
        } else if (row) {
            row--;
            col = COLUMNS - 1;
        }
        break;
    case '\t':
        col = (col + 8) & ~7;
        if (col > COLUMNS)
            col = COLUMNS;
        break;
    case '\f':
        clear();
        break;
    default:
        if (ch >= 0x20 && ch < 0x7F) {
            if (col == COLUMNS)
                new_line();
            p = CELL(col, row);
            PUT_CELL(p, ch);
            col++;
        }
    }
    leave();
    return ch;
}

void kuvo_console_clear(void) __sdcccall(1)
{
    if (!ready)
        kuvo_console_init();
    enter();
    clear();
    leave();
}

void kuvo_console_goto(unsigned char x, unsigned char y) __sdcccall(1)
{
    if (!ready)
        kuvo_console_init();
    enter();
    col = x < COLUMNS ? x : COLUMNS - 1;
    row = y < ROWS ? y : ROWS - 1;
    leave();
}

unsigned char kuvo_console_x(void) __sdcccall(1)
{
    return col;
}

unsigned char kuvo_console_y(void) __sdcccall(1)
{
    return row;
}

void kuvo_console_colour(unsigned char ink, unsigned char background) __sdcccall(1)
{
    if (!ready)
        kuvo_console_init();
    enter();
    select_pair(ink, background);
    leave();
}

void kuvo_console_cursor(unsigned char on) __sdcccall(1)
{
    if (!ready)
        kuvo_console_init();
    enter();
    cursor_on = on;
    leave();
}
