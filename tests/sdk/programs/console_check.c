/*
 * The console's screen as the tile map holds it, printed through the debug
 * port after each step: a line "row:text" for each row that is not blank
 * (the cursor shows as '#'), followed, when any of its characters is not in
 * the first colour pair, by '|' and a letter per character naming its pair
 * (a: the first pair set up, b: the second...); then the number of blank
 * cells after the rows' text in each pair ("blank a1450 b50"), and "--".
 */
#include <stdio.h>
#include <kuvo.h>

#define MAP ((volatile unsigned char *)0x2000)

static char text[KUVO_CONSOLE_COLUMNS + 1], pairs[KUVO_CONSOLE_COLUMNS + 1];
static unsigned int blanks[4];
static char number[24];

static void dump(const char *step)
{
    unsigned char x, y, lo, hi, end, other;
    unsigned char select = sys_mem_select;
    volatile unsigned char *cell;
    kuvo_debug_puts(step);
    kuvo_debug_putc('\n');
    for (x = 0; x < 4; x++)
        blanks[x] = 0;
    /* the map through the video window, as the console leaves it */
    sys_mem_select = select | SYS_MEM_SELECT_VIDEO_WINDOW;
    for (y = 0; y < KUVO_CONSOLE_ROWS; y++) {
        end = 0;
        other = 0;
        cell = MAP + y * 64;
        for (x = 0; x < KUVO_CONSOLE_COLUMNS; x++, cell++) {
            lo = cell[0];
            hi = cell[0x800];
            text[x] = (lo & 0x7F) == 0x7F ? '#' : (char)(lo & 0x7F);
            /* the colour pair's page: 0x37 for the first, then downwards */
            pairs[x] = (char)('a' + 0x37 - ((hi << 1) | (lo >> 7)));
            if (text[x] != ' ')
                end = x + 1;
        }
        for (x = 0; x < KUVO_CONSOLE_COLUMNS; x++) {
            if (x >= end)
                blanks[(pairs[x] - 'a') & 3]++;
            else if (pairs[x] != 'a')
                other = 1;
        }
        if (!end)
            continue;
        text[end] = 0;
        pairs[end] = 0;
        sprintf(number, "%02u:", y);
        kuvo_debug_puts(number);
        kuvo_debug_puts(text);
        if (other) {
            kuvo_debug_putc('|');
            kuvo_debug_puts(pairs);
        }
        kuvo_debug_putc('\n');
    }
    sys_mem_select = select;
    kuvo_debug_puts("blank");
    for (x = 0; x < 4; x++) {
        if (blanks[x]) {
            sprintf(number, " %c%u", 'a' + x, blanks[x]);
            kuvo_debug_puts(number);
        }
    }
    kuvo_debug_puts("\n--\n");
}

int main(void)
{
    unsigned char i;

    /* more lines than the screen: the first ones scroll away */
    for (i = 1; i <= 33; i++)
        printf("line %u\n", i);
    dump("scrolled");

    /* a full line waits to wrap; a new line then starts only one row */
    printf("\f");
    for (i = 0; i < KUVO_CONSOLE_COLUMNS; i++)
        putchar('0' + i % 10);
    printf("\nnext\n");
    for (i = 0; i < KUVO_CONSOLE_COLUMNS + 3; i++)
        putchar('a' + i % 26);
    dump("wrapped");

    /* control characters, and goto */
    printf("\fabc\rX\na\tb\tc\nabc\b\bZ\n");
    kuvo_console_goto(0, 5);
    printf("\bE");
    kuvo_console_goto(46, 7);
    printf("goto!");
    kuvo_console_goto(200, 200);
    dump("controls");

    /* colours: the second pair set up is b, the first comes back as a;
       a clear, and a line scrolled in, take the background of the moment */
    kuvo_console_colour(KUVO_YELLOW, KUVO_BLUE);
    printf("\fyellow ");
    kuvo_console_colour(KUVO_WHITE, KUVO_BLACK);
    printf("white ");
    kuvo_console_colour(KUVO_YELLOW, KUVO_BLUE);
    printf("yellow");
    kuvo_console_cursor(0);
    dump("colours");
    kuvo_console_goto(0, KUVO_CONSOLE_ROWS - 1);
    kuvo_console_colour(KUVO_BLACK, KUVO_RED);
    printf("\nred\nmore");
    dump("scrolled in colour");

    kuvo_console_clear();
    dump("cleared");
    kuvo_console_colour(KUVO_WHITE, KUVO_BLACK);
    kuvo_console_cursor(1);
    printf("\f");
    dump("empty");
    return 0;
}
