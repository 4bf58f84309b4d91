/*
 * kuvo/irq.h - interrupt handlers written in C, registered at run time.
 *
 *   static void tick(void) { ticks++; }
 *   ...
 *   kuvo_timer_start(KUVO_TIMER_SEED(10000));
 *   kuvo_irq_set(KUVO_IRQ_TIMER, tick);
 *   kuvo_ei();
 *
 * The first kuvo_irq_set() puts the library's dispatcher at the interrupt
 * mode 2 vector (the word at 0xFF01 that crt0 set up) and switches on the
 * board's interrupt enables (master bit included); interrupts reach the
 * processor after kuvo_ei(). A null handler switches the source off again.
 *
 * The dispatcher saves AF, BC, DE, HL and IY (IX is kept by every C
 * function), finds the pending sources that have a handler, acknowledges
 * each and calls its handler, then returns with `ei; reti`. Handlers are
 * plain `void f(void)` functions and run with interrupts disabled; they
 * should be short. The alternate registers (AF', BC', DE', HL') are not
 * saved: SDCC's code never uses them, so a handler written in assembler
 * that does must save them itself.
 *
 * How each source is acknowledged:
 *   raster    through vreg_raster_ctrl, before its handler;
 *   timer     through the acknowledge port, before its handler (an overflow
 *             while the handler runs is not lost);
 *   audio     the end-of-sample flags of the channels that had looped, after
 *             the handler, which finds them in kuvo_irq_audio_channels;
 *   keyboard, the request lasts as long as received bytes wait: the handler
 *   mouse     must read them (ps2_kbd_data, ps2_mouse_data) until
 *             kuvo_key_waiting() is false, or it is called again at once.
 *             A program that reads the keyboard with getchar() leaves the
 *             keyboard source off.
 * When a source is switched on, a request it had left pending from before
 * (a timer overflow, a raster line, a loop flag) is dropped first. The
 * sources are served in this order: raster, timer, keyboard, mouse, audio.
 * Set sys_irq_enable only through kuvo_irq_set() while the dispatcher is in
 * place: a source enabled without a handler is never acknowledged.
 */
#ifndef KUVO_IRQ_H
#define KUVO_IRQ_H

#include "system.h"

/* Interrupt sources for kuvo_irq_set(). */
#define KUVO_IRQ_KEYBOARD  0   /* a keyboard byte is waiting */
#define KUVO_IRQ_MOUSE     1   /* a mouse byte is waiting */
#define KUVO_IRQ_TIMER     2   /* the timer overflowed (kuvo_timer_start) */
#define KUVO_IRQ_RASTER    3   /* the beam reached the line of kuvo_raster_line() */
#define KUVO_IRQ_AUDIO     4   /* a sound channel reached the end of its sample */
#define KUVO_IRQ_SOURCES   5

typedef void (*kuvo_irq_handler)(void);

/* Registers handler for source (NULL switches the source off). Safe to call
   with interrupts enabled, and from a handler. */
void kuvo_irq_set(unsigned char source, kuvo_irq_handler handler);

/* The raster handler runs when line n - 1 has been drawn, that is at the
   start of line n, once a frame; n is 1-312 (0 and 313-511 never come).
   Lines 256-311 are below the picture. With the dispatcher, set the raster
   through this and kuvo_irq_set() only: a raster enabled with
   kuvo_raster_set() and no handler is never acknowledged and interrupts for
   ever. */
void kuvo_raster_line(unsigned int n);

/* For the audio handler: bit i set when channel i had reached the end of its
   sample (the flags that this interrupt acknowledges). */
extern volatile unsigned char kuvo_irq_audio_channels;

/* The interrupt enable bits the dispatcher has set (sys_irq_enable is write
   only): for code that changes sys_irq_enable itself alongside. */
extern unsigned char kuvo_irq_enabled;

#endif /* KUVO_IRQ_H */
