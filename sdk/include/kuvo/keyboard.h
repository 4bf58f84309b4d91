/*
 * kuvo/keyboard.h - the PS/2 keyboard: getchar, and the keys held down.
 *
 * The keyboard sends scan codes (set 2) by itself from power-on; it needs no
 * command first. The library reads them from port 0x02 whenever one of the
 * functions below is called (it does not use the keyboard interrupt; leave
 * SYS_IRQ_KEYBOARD off, or have your handler call kuvo_keyboard_update()
 * while main does not). The board keeps at most 31 bytes waiting, about ten
 * key strokes: a program busy elsewhere should call kuvo_keyboard_update()
 * now and then, once a frame for a game.
 *
 * Characters are ASCII for a UK keyboard: Shift and Caps Lock (letters
 * only), Ctrl with a letter gives 1-26, Enter is '\n', Backspace '\b',
 * Tab '\t', Escape 0x1B; keys without an ASCII character (the arrows,
 * Shift-3, function keys) give none. Up to 15 characters wait in the
 * library until they are read; more are dropped.
 */
#ifndef KUVO_KEYBOARD_H
#define KUVO_KEYBOARD_H

/* Reads what the keyboard has sent: updates the keys held and queues the
   characters typed. */
void kuvo_keyboard_update(void) __sdcccall(1);
/* Hands one byte received from the keyboard to the decoder, as
   kuvo_keyboard_update() does with each byte it reads (for a program that
   reads port 0x02 itself). Not to be called while another keyboard function
   runs, e.g. from an interrupt handler that interrupts one. */
void kuvo_keyboard_scan(unsigned char b) __sdcccall(1);
/* The next character typed, or -1 when there is none (does not wait). */
int kuvo_key_poll(void) __sdcccall(1);
/* 1 when a character is waiting, else 0. */
unsigned char kuvo_kbhit(void) __sdcccall(1);
/* 1 while the key is held down, else 0, as of the last update; key is a
   KUVO_KEY_... code: the set-2 scan code, with 0x80 added for the keys
   whose codes come after the 0xE0 prefix. */
unsigned char kuvo_key_held(unsigned char key) __sdcccall(1);
/* getchar() (stdio.h) waits for the next character and returns it; it does
   not echo (kuvo_console_gets() in kuvo/console.h does). */

#define KUVO_KEY_A          0x1C
#define KUVO_KEY_B          0x32
#define KUVO_KEY_C          0x21
#define KUVO_KEY_D          0x23
#define KUVO_KEY_E          0x24
#define KUVO_KEY_F          0x2B
#define KUVO_KEY_G          0x34
#define KUVO_KEY_H          0x33
#define KUVO_KEY_I          0x43
#define KUVO_KEY_J          0x3B
#define KUVO_KEY_K          0x42
#define KUVO_KEY_L          0x4B
#define KUVO_KEY_M          0x3A
#define KUVO_KEY_N          0x31
#define KUVO_KEY_O          0x44
#define KUVO_KEY_P          0x4D
#define KUVO_KEY_Q          0x15
#define KUVO_KEY_R          0x2D
#define KUVO_KEY_S          0x1B
#define KUVO_KEY_T          0x2C
#define KUVO_KEY_U          0x3C
#define KUVO_KEY_V          0x2A
#define KUVO_KEY_W          0x1D
#define KUVO_KEY_X          0x22
#define KUVO_KEY_Y          0x35
#define KUVO_KEY_Z          0x1A
#define KUVO_KEY_0          0x45
#define KUVO_KEY_1          0x16
#define KUVO_KEY_2          0x1E
#define KUVO_KEY_3          0x26
#define KUVO_KEY_4          0x25
#define KUVO_KEY_5          0x2E
#define KUVO_KEY_6          0x36
#define KUVO_KEY_7          0x3D
#define KUVO_KEY_8          0x3E
#define KUVO_KEY_9          0x46
#define KUVO_KEY_SPACE      0x29
#define KUVO_KEY_ENTER      0x5A
#define KUVO_KEY_ESCAPE     0x76
#define KUVO_KEY_BACKSPACE  0x66
#define KUVO_KEY_TAB        0x0D
#define KUVO_KEY_SHIFT      0x12    /* left Shift; on the emulator either Shift */
#define KUVO_KEY_RIGHT_SHIFT 0x59
#define KUVO_KEY_CTRL       0x14
#define KUVO_KEY_ALT        0x11
#define KUVO_KEY_CAPS_LOCK  0x58
#define KUVO_KEY_UP         0xF5    /* E0 75 */
#define KUVO_KEY_DOWN       0xF2    /* E0 72 */
#define KUVO_KEY_LEFT       0xEB    /* E0 6B */
#define KUVO_KEY_RIGHT      0xF4    /* E0 74 */

#endif /* KUVO_KEYBOARD_H */
