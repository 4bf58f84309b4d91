/*
 * The PS/2 keyboard (kuvo/keyboard.h): scan code set 2 from port 0x02 into
 * a table of held keys and a queue of typed characters.
 */
#include <stdio.h>
#include <kuvo.h>

#define EXTENDED  0x80  /* flags: 0xE0 came first (also added to the key) */
#define RELEASE   0x01  /* flags: 0xF0 came first */
#define QUEUE     16

static unsigned char held[32];  /* a bit for each key code 0-255 */
static unsigned char flags;
static unsigned char caps;
static char queue[QUEUE];
static unsigned char head, tail;

/* Plain and shifted character of each scan code below 0x80 (UK layout;
   0: none). Letters are given plain only: Shift and Caps Lock decide. */
static const char keymap[0x80][2] = {
    [0x1C] = {'a', 0}, [0x32] = {'b', 0}, [0x21] = {'c', 0}, [0x23] = {'d', 0},
    [0x24] = {'e', 0}, [0x2B] = {'f', 0}, [0x34] = {'g', 0}, [0x33] = {'h', 0},
    [0x43] = {'i', 0}, [0x3B] = {'j', 0}, [0x42] = {'k', 0}, [0x4B] = {'l', 0},
    [0x3A] = {'m', 0}, [0x31] = {'n', 0}, [0x44] = {'o', 0}, [0x4D] = {'p', 0},
    [0x15] = {'q', 0}, [0x2D] = {'r', 0}, [0x1B] = {'s', 0}, [0x2C] = {'t', 0},
    [0x3C] = {'u', 0}, [0x2A] = {'v', 0}, [0x1D] = {'w', 0}, [0x22] = {'x', 0},
    [0x35] = {'y', 0}, [0x1A] = {'z', 0},
    [0x45] = {'0', ')'}, [0x16] = {'1', '!'}, [0x1E] = {'2', '"'}, [0x26] = {'3', 0},
    [0x25] = {'4', '$'}, [0x2E] = {'5', '%'}, [0x36] = {'6', '^'}, [0x3D] = {'7', '&'},
    [0x3E] = {'8', '*'}, [0x46] = {'9', '('},
    [0x4C] = {';', ':'}, [0x55] = {'=', '+'}, [0x41] = {',', '<'}, [0x4E] = {'-', '_'},
    [0x49] = {'.', '>'}, [0x4A] = {'/', '?'}, [0x52] = {'\'', '@'}, [0x54] = {'[', '{'},
    [0x5B] = {']', '}'}, [0x5D] = {'#', '~'}, [0x61] = {'\\', '|'}, [0x0E] = {'`', 0},
    [0x29] = {' ', ' '}, [0x5A] = {'\n', '\n'}, [0x66] = {'\b', '\b'}, [0x0D] = {'\t', '\t'},
    [0x76] = {0x1B, 0x1B},
    /* the numeric keypad, as with Num Lock on */
    [0x70] = {'0', '0'}, [0x69] = {'1', '1'}, [0x72] = {'2', '2'}, [0x7A] = {'3', '3'},
    [0x6B] = {'4', '4'}, [0x73] = {'5', '5'}, [0x74] = {'6', '6'}, [0x6C] = {'7', '7'},
    [0x75] = {'8', '8'}, [0x7D] = {'9', '9'}, [0x7C] = {'*', '*'}, [0x79] = {'+', '+'},
    [0x7B] = {'-', '-'}, [0x71] = {'.', '.'},
};

unsigned char kuvo_key_held(unsigned char key) __sdcccall(1)
{
    return (held[key >> 3] >> (key & 7)) & 1;
}

/* The character of a key pressed now, or 0. */
static char translate(unsigned char key)
{
    unsigned char shift = kuvo_key_held(KUVO_KEY_SHIFT) | kuvo_key_held(KUVO_KEY_RIGHT_SHIFT);
    char c;
    if (key == (EXTENDED | 0x4A))  /* keypad / */
        return '/';
    if (key == (EXTENDED | 0x5A))  /* keypad Enter */
        return '\n';
    if (key & EXTENDED)
        return 0;
    c = keymap[key][0];
    if (c >= 'a' && c <= 'z') {
        if (kuvo_key_held(KUVO_KEY_CTRL) | kuvo_key_held(EXTENDED | KUVO_KEY_CTRL))
            return c & 0x1F;
        return (shift ^ caps) ? c - ('a' - 'A') : c;
    }
    return shift ? keymap[key][1] : c;
}

void kuvo_keyboard_scan(unsigned char b) __sdcccall(1)
{
    unsigned char key, mask, release;
    unsigned char *h;
    char c;
    if (b == PS2_EXTENDED) {
        flags |= EXTENDED;
        return;
    }
    if (b == PS2_BREAK) {
        flags |= RELEASE;
        return;
    }
    key = b | (flags & EXTENDED);
    release = flags & RELEASE;
    flags = 0;
    /* not keys: the keyboard's answers (0xAA, 0xFA, 0xFE...) and 0x00 */
    if (b == 0 || b > 0x83)
        return;
    h = &held[key >> 3];
    mask = (unsigned char)(1 << (key & 7));
    if (release) {
        *h &= (unsigned char)~mask;
        return;
    }
    /* Caps Lock toggles when pressed, not when the host repeats it */
    if (key == KUVO_KEY_CAPS_LOCK && !(*h & mask))
        caps ^= 1;
    *h |= mask;
    c = translate(key);
    if (c && ((tail + 1) & (QUEUE - 1)) != head) {
        queue[tail] = c;
        tail = (tail + 1) & (QUEUE - 1);
    }
}

void kuvo_keyboard_update(void) __sdcccall(1)
{
    while (sys_irq_status & SYS_IRQ_STATUS_KEYBOARD)
        kuvo_keyboard_scan(ps2_kbd_data);
}

int kuvo_key_poll(void) __sdcccall(1)
{
    unsigned char c;
    kuvo_keyboard_update();
    if (head == tail)
        return -1;
    c = (unsigned char)queue[head];
    head = (head + 1) & (QUEUE - 1);
    return c;
}

unsigned char kuvo_kbhit(void) __sdcccall(1)
{
    kuvo_keyboard_update();
    return head != tail;
}

int getchar(void)
{
    int c;
    while ((c = kuvo_key_poll()) < 0)
        ;
    return c;
}
