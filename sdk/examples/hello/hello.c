/*
 * hello: printf on the board's screen, then an echo of typed lines.
 *
 *   sdk/kuvo-cc -o hello sdk/examples/hello/hello.c
 *   kuvoemu --dir hello
 */
#include <stdio.h>
#include <kuvo.h>

static const unsigned char colours[] = {
    KUVO_LIGHT_RED, KUVO_YELLOW, KUVO_LIGHT_GREEN, KUVO_LIGHT_CYAN, KUVO_LIGHT_BLUE, KUVO_LIGHT_MAGENTA,
};
static const char *const names[] = {"red", "yellow", "green", "cyan", "blue", "magenta"};

int main(void)
{
    static char line[KUVO_CONSOLE_COLUMNS];
    unsigned char i;
    int n;

    kuvo_console_colour(KUVO_BLACK, KUVO_LIGHT_CYAN);
    printf("%-50s", " Hello from the KUVO board!");
    kuvo_console_colour(KUVO_WHITE, KUVO_BLACK);
    printf("\nThis is printf on a 50 x 30 text screen in\n");
    for (i = 0; i < sizeof colours; i++) {
        kuvo_console_colour(colours[i], KUVO_BLACK);
        printf("%s ", names[i]);
    }
    kuvo_console_colour(KUVO_BLACK, KUVO_YELLOW);
    printf("and more");
    kuvo_console_colour(KUVO_LIGHT_GREY, KUVO_BLACK);
    printf(".\n\n");
    for (i = 1; i <= 4; i++)
        printf("%u x 1000 = %5u = 0x%04x\n", i, i * 1000u, i * 1000u);
    printf("%ld / 7 = %ld, remainder %d\n\n", 100000L, 100000L / 7, (int)(100000L % 7));

    kuvo_console_colour(KUVO_YELLOW, KUVO_BLACK);
    printf("Type a line and press Enter.\n");
    for (;;) {
        kuvo_console_colour(KUVO_LIGHT_GREEN, KUVO_BLACK);
        printf("> ");
        kuvo_console_colour(KUVO_WHITE, KUVO_BLACK);
        n = kuvo_console_gets(line, sizeof line);
        kuvo_console_colour(KUVO_LIGHT_CYAN, KUVO_BLACK);
        printf("You typed %d characters: %s\n", n, line);
    }
}
