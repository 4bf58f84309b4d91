/* A line editor on the console: getchar with echo (kuvo/console.h). */
#include <stdio.h>
#include <kuvo.h>

int kuvo_console_gets(char *buf, int size) __sdcccall(1)
{
    int n = 0;
    int c;
    if (size < 1)
        return 0;
    for (;;) {
        c = getchar();
        if (c == '\n') {
            putchar('\n');
            break;
        }
        if (c == '\b') {
            if (n > 0) {
                n--;
                /* back, blank the character, back again */
                putchar('\b');
                putchar(' ');
                putchar('\b');
            }
        } else if (c >= 0x20 && c < 0x7F && n < size - 1) {
            buf[n++] = (char)c;
            putchar(c);
        }
    }
    buf[n] = 0;
    return n;
}
