/*
 * kuvo/debug.h - output and exit for programs under test.
 *
 * Ports 0x3E and 0x3F are the headless runner's debug ports (kuvoemu
 * --headless --debug-ports): a byte written to 0x3E is printed on its
 * standard output, a byte written to 0x3F ends the run with that exit
 * status. On a board without them the writes do nothing, and kuvo_exit()
 * still stops the program.
 */
#ifndef KUVO_DEBUG_H
#define KUVO_DEBUG_H

/* Prints c through port 0x3E. */
void kuvo_debug_putc(char c) __sdcccall(1);
/* Prints the string s through port 0x3E (no newline added). */
void kuvo_debug_puts(const char *s) __sdcccall(1);
/* Ends the program as returning from main does: board interrupts and sound
   off, code written to port 0x3F, the processor halted. */
void kuvo_exit(unsigned char code) __sdcccall(1);

#endif /* KUVO_DEBUG_H */
