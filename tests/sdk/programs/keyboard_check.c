/*
 * The keyboard decoder, two ways. First scan code sequences handed to
 * kuvo_keyboard_scan(): what each gives and which keys are then held;
 * a line "FAIL ..." for each that goes wrong, then "scan done". Then the
 * typed text (kuvoemu --type) read with getchar and printed back through
 * the debug port, tabs as <TAB>, until a line holding only '.'.
 */
#include <stdio.h>
#include <string.h>
#include <kuvo.h>

struct scan_case {
    const char *name;
    const char *bytes;      /* the bytes from the keyboard */
    const char *typed;      /* the characters it gives */
    unsigned char key;      /* then held (1) or not (0): */
    unsigned char held;
};

static const struct scan_case cases[] = {
    {"letter", "\x1C\xF0\x1C", "a", KUVO_KEY_A, 0},
    {"held until released", "\x1B", "s", KUVO_KEY_S, 1},
    {"released", "\xF0\x1B", "", KUVO_KEY_S, 0},
    {"shift", "\x12\x1C\x16\x26\x52\x61\x0E\xF0\x12\x1C", "A!@|a", KUVO_KEY_SHIFT, 0},
    {"right shift", "\x59\x4A\xF0\x59\x4A", "?/", KUVO_KEY_RIGHT_SHIFT, 0},
    {"caps lock on", "\x58\xF0\x58\x1C\x16\x12\x1C\x16\xF0\x12", "A1a!", KUVO_KEY_CAPS_LOCK, 0},
    {"caps lock repeats", "\x58\x58\x58\xF0\x58\x1C", "a", KUVO_KEY_CAPS_LOCK, 0},
    {"ctrl", "\x14\x21\x16\xF0\x14\x21", "\x03" "1c", KUVO_KEY_CTRL, 0},
    {"right ctrl", "\xE0\x14\x1A\xE0\xF0\x14", "\x1a", KUVO_KEY_CTRL | 0x80, 0},
    {"controls", "\x5A\x66\x0D\x76\x29", "\n\b\t\x1b ", KUVO_KEY_SPACE, 1},
    {"arrow held", "\xF0\x29\xE0\x75", "", KUVO_KEY_UP, 1},
    {"not keypad 8", "", "", 0x75, 0},
    {"arrow released", "\xE0\xF0\x75", "", KUVO_KEY_UP, 0},
    {"keypad", "\x69\x7C\x71\xE0\x4A\xE0\x5A", "1*./\n", 0x69, 1},
    {"keyboard answers", "\xF0\x69\xFA\xAA\xFF\xEE\x1C", "a", 0x69, 0},
    {"no character", "\x05\x12\x26\xF0\x12\xE0\x6B", "", KUVO_KEY_LEFT, 1},
    {"nothing left held", "\xF0\x05\xF0\x26\xE0\xF0\x6B\xF0\x1C", "", KUVO_KEY_LEFT, 0},
};

static char got[40];

static void take_typed(void)
{
    unsigned char n = 0;
    int c;
    while ((c = kuvo_key_poll()) >= 0)
        if (n < sizeof got - 1)
            got[n++] = (char)c;
    got[n] = 0;
}

static void fail(const char *name, const char *what)
{
    kuvo_debug_puts("FAIL ");
    kuvo_debug_puts(name);
    kuvo_debug_puts(": ");
    kuvo_debug_puts(what);
    kuvo_debug_putc('\n');
}

static void scan_cases(void)
{
    unsigned char i, j;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const struct scan_case *c = &cases[i];
        for (j = 0; c->bytes[j]; j++)
            kuvo_keyboard_scan((unsigned char)c->bytes[j]);
        if (kuvo_kbhit() != (c->typed[0] != 0))
            fail(c->name, "kbhit");
        take_typed();
        if (strcmp(got, c->typed) != 0)
            fail(c->name, got);
        if (kuvo_key_held(c->key) != c->held)
            fail(c->name, "held");
    }
    /* 20 letters without reading: the first 15 are kept */
    for (i = 0; i < 20; i++) {
        kuvo_keyboard_scan(0x1C);
        kuvo_keyboard_scan(0xF0);
        kuvo_keyboard_scan(0x1C);
    }
    take_typed();
    if (strcmp(got, "aaaaaaaaaaaaaaa") != 0)
        fail("full queue", got);
    kuvo_debug_puts("scan done\n");
}

int main(void)
{
    int c, last = '\n', before = 0;
    scan_cases();
    for (;;) {
        c = getchar();
        if (c == '\n' && last == '.' && before == '\n')
            break;
        if (c == '\t')
            kuvo_debug_puts("<TAB>");
        else
            kuvo_debug_putc((char)c);
        before = last;
        last = c;
    }
    kuvo_debug_puts("\nend\n");
    return 0;
}
