/* Palette entries written as a block at 0x0000 (entry n at 2n). */
#include <string.h>
#include <kuvo.h>

void kuvo_palette_load(unsigned char first, const unsigned int *colours, unsigned int count)
{
    unsigned char select = sys_mem_select;
    unsigned char alt = sys_alt_write_page;
    if (count > 256 - first)
        count = 256 - first;    /* past entry 255 lie the video registers */
    /* The palette takes writes while the ROM is on and no bank write covers it. */
    sys_alt_write_page = alt & (unsigned char)~SYS_ALT_WRITE_PAGE_ROM_OFF;
    sys_mem_select = select & (unsigned char)~SYS_MEM_SELECT_VIDEO_BANK;
    memcpy((void *)(KUVO_PALETTE_BASE + 2 * first), colours, 2 * count);
    sys_mem_select = select;
    sys_alt_write_page = alt;
}
