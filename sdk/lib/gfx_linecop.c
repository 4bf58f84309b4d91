/* The LineCop: building a program, and copying it into its area, RAM
   0x70000-0x7FFFF (pages 14 and 15). */
#include <kuvo.h>

static unsigned int *lc_start, *lc_next;

void kuvo_lc_begin(unsigned int *buffer)
{
    lc_start = lc_next = buffer;
}

void kuvo_lc_wait(unsigned int line)
{
    *lc_next++ = LINECOP_WAIT(line);
}

void kuvo_lc_reg(unsigned int reg, unsigned char value)
{
    *lc_next++ = LINECOP_POINTER(reg);
    *lc_next++ = LINECOP_WRITE(value);
}

void kuvo_lc_palette(unsigned char n, unsigned int rgb)
{
    *lc_next++ = LINECOP_POINTER(2 * n);
    *lc_next++ = LINECOP_WRITE(rgb) | LINECOP_INC;
    *lc_next++ = LINECOP_WRITE(rgb >> 8);
}

unsigned int kuvo_lc_end(void)
{
    *lc_next++ = LINECOP_END;
    return (unsigned int)(lc_next - lc_start);
}

void kuvo_linecop_load(unsigned int offset, const unsigned int *program, unsigned int words)
{
    unsigned int bytes = words * 2;
    unsigned int room;
    offset &= 0xFFFE;
    room = 0 - offset;  /* to the end of the area; 0 for all of it */
    if (room && bytes > room) {
        /* The program counter wraps to the area's start. */
        kuvo_ram_write(KUVO_LINECOP_RAM + offset, program, room);
        program += room / 2;
        bytes -= room;
        offset = 0;
    }
    kuvo_ram_write(KUVO_LINECOP_RAM + offset, program, bytes);
}

void kuvo_linecop_install(unsigned int offset, const unsigned int *program, unsigned int words)
{
    kuvo_linecop_stop();
    kuvo_linecop_load(offset, program, words);
    kuvo_linecop_start(offset);
}
