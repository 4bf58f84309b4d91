/*
 * Port accesses that need a chosen high byte on the address bus, which
 * `in a,(n)` / `out (n),a` cannot give: `in`/`out (c)` put B there.
 */
#include <kuvo.h>

/* A = bit number; returns A = port 0x09 read with that number in B. */
unsigned char kuvo_hw_flags(unsigned char n) __sdcccall(1) __naked
{
    (void)n;
    __asm
        ld b, a
        ld c, #0x09
        in a, (c)
        ret
    __endasm;
}

/* A = register port, DE = value: the high byte goes out in B. */
void kuvo_audio_write(unsigned char reg, unsigned int value) __sdcccall(1) __naked
{
    (void)reg;
    (void)value;
    __asm
        ld c, a
        ld b, d
        out (c), e
        ret
    __endasm;
}
