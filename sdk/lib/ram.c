/* Writes to RAM pages that the program does not see, through the alternate
   write page. */
#include <kuvo.h>

static unsigned char copy_page, old_select, old_alt;
static unsigned int copy_to, copy_from, copy_count;

/* Copies copy_count (1-0x8000) bytes from copy_from to copy_to (0x8000 and
   up) of page copy_page. While the alternate write page is on, every write
   to 0x8000-0xFFFF lands in that page, the stack included: interrupts are
   off and only ldir writes. */
static void alt_copy(void) __naked
{
    __asm
        in      a, (0x00)
        ld      (_old_select), a
        in      a, (0x0B)
        ld      (_old_alt), a
        and     a, #0xF0
        ld      hl, #_copy_page
        or      a, (hl)
        out     (0x0B), a
        ld      a, (_old_select)
        and     a, #0xDF                ; no video bank writes
        or      a, #0x10                ; writes to the alternate page
        ld      hl, (_copy_from)
        ld      de, (_copy_to)
        ld      bc, (_copy_count)
        out     (0x00), a
        ldir
        ld      a, (_old_select)
        out     (0x00), a
        ld      a, (_old_alt)
        out     (0x0B), a
        ret
    __endasm;
}

unsigned char kuvo_ram_write(unsigned long ram, const void *data, unsigned int length)
{
    unsigned int offset, chunk;

    if (ram < 0x10000UL || ram > KUVO_RAM_SIZE || length > KUVO_RAM_SIZE - ram)
        return 1;
    copy_from = (unsigned int)data;
    while (length) {
        offset = (unsigned int)ram & 0x7FFF;
        chunk = 0x8000 - offset;
        if (chunk > length)
            chunk = length;
        copy_page = KUVO_RAM_PAGE(ram);
        copy_to = 0x8000 | offset;
        copy_count = chunk;
        __critical {
            alt_copy();
        }
        copy_from += chunk;
        ram += chunk;
        length -= chunk;
    }
    return 0;
}
