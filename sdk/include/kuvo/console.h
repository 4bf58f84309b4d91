/*
 * kuvo/console.h - a text console on the screen: putchar, and with it
 * SDCC's printf, puts and friends.
 *
 * The screen is 50 columns by 30 rows of 8x8 characters and fills the whole
 * 400 x 240 picture: the extended tile mode with 8x8 tiles and one
 * playfield, the display window at columns 96-495 and lines 16-255. The
 * console sets itself up when the first character is printed, or at
 * kuvo_console_init(), and from then on uses:
 *   - palette entries 0-15 of palette 0 (the colours below), which it makes
 *     the target and the live palette;
 *   - the tile map at video memory 0x70000 (row r, column c: the low byte at
 *     0x70000 + 64r + c, the high byte 0x800 above it);
 *   - one 8 KB video page of tiles for each colour pair in use, from page
 *     0x37 (video 0x6E000) downwards: at most 56 pairs, after which the
 *     last pair's page is reused and its text changes colour;
 *   - the video window, which it moves to 0x2000-0x3FFF and points at the
 *     map while it prints (sys_mem_select is put back as it was).
 *
 * Characters 0x20-0x7E are printed; '\n' starts a new line (carriage
 * return included), '\r' goes to the start of the line, '\b' one column
 * back (from the first column to the end of the line above; nothing is
 * erased), '\t' to the next multiple of 8, '\f' clears the screen. Other
 * bytes are ignored. A line that is full wraps at the next character, and
 * the screen scrolls up when a line starts below the last row. The cursor
 * is a block in the current ink at the next character's place (hidden while
 * a full line waits to wrap).
 */
#ifndef KUVO_CONSOLE_H
#define KUVO_CONSOLE_H

#define KUVO_CONSOLE_COLUMNS  50
#define KUVO_CONSOLE_ROWS     30

/* The sixteen colours: palette entries 0-15. */
#define KUVO_BLACK          0
#define KUVO_BLUE           1
#define KUVO_GREEN          2
#define KUVO_CYAN           3
#define KUVO_RED            4
#define KUVO_MAGENTA        5
#define KUVO_BROWN          6
#define KUVO_LIGHT_GREY     7
#define KUVO_GREY           8
#define KUVO_LIGHT_BLUE     9
#define KUVO_LIGHT_GREEN    10
#define KUVO_LIGHT_CYAN     11
#define KUVO_LIGHT_RED      12
#define KUVO_LIGHT_MAGENTA  13
#define KUVO_YELLOW         14
#define KUVO_WHITE          15

/* Sets the screen up as described above: white on black, cleared, the
   cursor at the top left and shown. Call it again after using the display
   for something else. */
void kuvo_console_init(void) __sdcccall(1);
/* Clears the screen in the current background colour; the cursor goes to
   the top left. */
void kuvo_console_clear(void) __sdcccall(1);
/* Moves the cursor to column x (0-49), row y (0-29); larger values stop at
   the last column or row. */
void kuvo_console_goto(unsigned char x, unsigned char y) __sdcccall(1);
/* The cursor's column (0-49, or 50 while a full line waits to wrap) and row. */
unsigned char kuvo_console_x(void) __sdcccall(1);
unsigned char kuvo_console_y(void) __sdcccall(1);
/* The ink and background colours (0-15) of the characters printed from now on. */
void kuvo_console_colour(unsigned char ink, unsigned char background) __sdcccall(1);
/* Shows (1) or hides (0) the cursor. */
void kuvo_console_cursor(unsigned char on) __sdcccall(1);

/* Reads a line from the keyboard into buf with echo on the console: typed
   characters are printed, Backspace takes the last one back, Enter ends the
   line (a new line is printed; the '\n' is not stored). At most size - 1
   characters are kept, the rest are not taken; buf always ends with a 0
   (when size is at least 1). Returns the number of characters. */
int kuvo_console_gets(char *buf, int size) __sdcccall(1);

/* The console's font: 8 bytes for each character 0x20-0x7E (the first at
   index 0), top row first, leftmost pixel in bit 7. */
extern const unsigned char kuvo_font[];

#endif /* KUVO_CONSOLE_H */
