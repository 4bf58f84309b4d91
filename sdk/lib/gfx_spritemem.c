/* Sprite memory through the 4 KB sprite window at 0x1000-0x1FFF (writes only). */
#include <string.h>
#include <kuvo.h>

/* Copies len bytes from src, or fills them with value when src is null, split at each 4 KB
   boundary because the window shows one page at a time. For example, addr 0x0F80 with len 0x100
   writes 0x80 bytes at offset 0xF80 of page 0, then 0x80 bytes from offset 0 of page 1. */
static void sprite_move(unsigned long addr, const unsigned char *src, unsigned char value, unsigned int len)
{
    unsigned char saved = sys_mem_select;
    /* Without the bank write, which would take these writes. */
    sys_mem_select = (saved & (unsigned char)~SYS_MEM_SELECT_VIDEO_BANK) | SYS_MEM_SELECT_SPRITE_WINDOW;
    while (len) {
        unsigned int offset = (unsigned int)addr & 0x0FFF;
        unsigned int n = 0x1000 - offset;
        unsigned char *window = (unsigned char *)(KUVO_SPRITE_WINDOW_BASE + offset);
        if (n > len)
            n = len;
        vreg_page = VREG_PAGE_SPRITE | ((unsigned char)(addr >> 12) & VREG_PAGE_SPRITE_MASK);
        if (src) {
            memcpy(window, src, n);
            src += n;
        } else {
            memset(window, value, n);
        }
        addr += n;
        len -= n;
    }
    /* Puts back the caller's select, bank write bit included. */
    sys_mem_select = saved;
}

void kuvo_sprite_mem_write(unsigned long dst, const void *src, unsigned int len)
{
    sprite_move(dst, (const unsigned char *)src, 0, len);
}

void kuvo_sprite_mem_fill(unsigned long dst, unsigned char value, unsigned int len)
{
    sprite_move(dst, 0, value, len);
}

void kuvo_sprite_define(unsigned int def, const unsigned char *pixels, unsigned char lines)
{
    sprite_move((unsigned long)def << 8, pixels, 0, (unsigned int)lines << 4);
}
