/*
 * One line per check through the debug port: "ok NAME", or "FAIL NAME: what
 * was seen". A test program returns `failures` from main.
 */
#ifndef CHECK_H
#define CHECK_H

#include <kuvo.h>

static unsigned char failures;

static void check(const char *name, unsigned char good, const char *seen)
{
    kuvo_debug_puts(good ? "ok " : "FAIL ");
    kuvo_debug_puts(name);
    if (!good) {
        kuvo_debug_puts(": ");
        kuvo_debug_puts(seen);
        failures++;
    }
    kuvo_debug_putc('\n');
}

#endif /* CHECK_H */
