/* Video memory through the 8 KB video window, opened at 0x2000-0x3FFF. */
#include <string.h>
#include <kuvo.h>

#define WINDOW_BASE 0x2000

static unsigned char opened;   /* the window is open; saved holds the old select */
static unsigned char saved;

volatile unsigned char *kuvo_vram_at(unsigned long addr)
{
    if (!opened) {
        saved = sys_mem_select;
        opened = 1;
    }
    sys_vram_location = KUVO_VRAM_LOCATION(WINDOW_BASE);
    vreg_page = (unsigned char)(addr >> 13) & VREG_PAGE_VIDEO_MASK;
    /* The bank write would take the window's writes. */
    sys_mem_select = (saved & (unsigned char)~SYS_MEM_SELECT_VIDEO_BANK) | SYS_MEM_SELECT_VIDEO_WINDOW;
    return (volatile unsigned char *)(WINDOW_BASE + ((unsigned int)addr & 0x1FFF));
}

void kuvo_vram_close(void)
{
    if (opened) {
        sys_mem_select = saved;
        opened = 0;
    }
}

#define TO_VRAM   0
#define FROM_VRAM 1
#define FILL      2

/* Walks len bytes from addr one window page at a time. */
static void vram_move(unsigned long addr, unsigned char *mem, unsigned int len, unsigned char op)
{
    while (len) {
        unsigned char *window = (unsigned char *)kuvo_vram_at(addr);
        unsigned int n = 0x2000 - ((unsigned int)addr & 0x1FFF);
        if (n > len)
            n = len;
        if (op == TO_VRAM)
            memcpy(window, mem, n);
        else if (op == FROM_VRAM)
            memcpy(mem, window, n);
        else
            memset(window, (unsigned char)(unsigned int)mem, n);
        if (op != FILL)
            mem += n;
        addr += n;
        len -= n;
    }
    kuvo_vram_close();
}

void kuvo_vram_write(unsigned long dst, const void *src, unsigned int len)
{
    vram_move(dst, (unsigned char *)src, len, TO_VRAM);
}

void kuvo_vram_read(void *dst, unsigned long src, unsigned int len)
{
    vram_move(src, (unsigned char *)dst, len, FROM_VRAM);
}

void kuvo_vram_fill(unsigned long dst, unsigned char value, unsigned int len)
{
    vram_move(dst, (unsigned char *)(unsigned int)value, len, FILL);
}
