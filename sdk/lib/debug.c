/* Output and exit through the headless runner's debug ports. */
#include <kuvo.h>

void kuvo_debug_putc(char c) __sdcccall(1)
{
    debug_console = (unsigned char)c;
}

void kuvo_debug_puts(const char *s) __sdcccall(1)
{
    while (*s)
        debug_console = (unsigned char)*s++;
}

/* crt0.s: ends the program with the exit status in A. */
void kuvo_exit(unsigned char code) __sdcccall(1) __naked
{
    (void)code;
    __asm
        jp      _kuvo_halt_forever
    __endasm;
}
