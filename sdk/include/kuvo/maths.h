/*
 * kuvo/maths.h - the maths unit: a table of 256 signed 2.14 fixed-point
 * factors (0x4000 is 1.0) and a multiplier, giving
 *     (multiplier x table[index]) >> 14, cut to 16 bits,
 * so a table of sines and cosines scales and rotates without a multiply on
 * the processor. Its registers are in kuvo/video.h (math_...); the table is
 * write only, and the register window must be on (SYS_ALT_WRITE_PAGE_REGS_OFF
 * clear). The unit holds one selection: code that also uses it from an
 * interrupt handler must keep its own calls with interrupts off.
 */
#ifndef KUVO_MATHS_H
#define KUVO_MATHS_H

#define KUVO_MATHS_ONE      0x4000   /* 1.0 as a table entry */
#define KUVO_MATHS_ENTRIES  256

/* Writes count entries (first + count <= 256) from values into the table,
   starting at entry first. A cold reset empties the table. */
void kuvo_maths_load(unsigned char first, const int *values, unsigned int count);
/* (multiplier x table[index]) >> 14 as a signed 16-bit value: bits 29-14 of
   the product, so multiplier x 1.0 is the multiplier and -32768 x -1.0
   wraps to 0. */
int kuvo_maths_mul(unsigned char index, int multiplier);

#endif /* KUVO_MATHS_H */
