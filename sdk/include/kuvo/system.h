/*
 * kuvo/system.h - system ports, paging, interrupts and the debug ports.
 *
 * Naming:
 *   lower_case        a hardware register (an I/O port or a memory-mapped
 *                     register): read and assign it like a variable
 *   UPPER_CASE        a constant: a bit, a mask, a port number or an address
 *   kuvo_lower_case() a helper (a macro, so it costs nothing unless used)
 *
 * I/O ports are decoded by the low 6 bits of the port address, so each port
 * repeats every 0x40. `__sfr __at(n)` compiles to `in a,(n)` / `out (n),a`.
 * Two ports also use the high byte of the port address: the hardware flags
 * (port 0x09, bit number in address bits 11-8) and the sound channel
 * registers (ports 0x10-0x1F, the high byte is the high byte of the value);
 * see kuvo_hw_flag() here and kuvo_audio_write() in kuvo/sound.h.
 *
 * For SDCC's z80 port (sdcc -mz80).
 */
#ifndef KUVO_SYSTEM_H
#define KUVO_SYSTEM_H

/* ------------------------------------------------------------------------
 * Memory map
 * ---------------------------------------------------------------------- */

#define KUVO_ROM_BASE            0x0000  /* boot ROM, 512 bytes (reads) */
#define KUVO_ROM_SIZE            0x0200
#define KUVO_PALETTE_BASE        0x0000  /* palette, 512 bytes (writes) */
#define KUVO_REGS_BASE           0x0200  /* register window 0x0200-0x07FF */
#define KUVO_REGS_END            0x07FF
#define KUVO_SPRITE_WINDOW_BASE  0x1000  /* sprite memory window, 4 KB, write only */
#define KUVO_SPRITE_WINDOW_SIZE  0x1000
#define KUVO_VIDEO_WINDOW_SIZE   0x2000  /* video memory window, 8 KB */
#define KUVO_UPPER_BASE          0x8000  /* the upper page, 32 KB */
#define KUVO_PAGE_SIZE           0x8000UL /* RAM is 16 pages of 32 KB */
#define KUVO_RAM_SIZE            0x80000UL /* 512 KB of system RAM */
#define KUVO_PROGRAM_BASE        0x8000  /* where the boot loader puts programs */

#define KUVO_LINECOP_RAM         0x70000UL /* LineCop program area: RAM page 14 */
#define KUVO_LINECOP_PAGE        14
#define KUVO_AUDIO_RAM           0x20000UL /* sound samples: RAM page 4 and up */
#define KUVO_AUDIO_PAGE          4

/* Interrupt entry points and the mode 2 vector. The board puts 0x01 on the
   data bus, so in IM 2 the handler address is read from I * 0x100 + 0x01. */
#define KUVO_IM1_ENTRY           0x0038
#define KUVO_NMI_ENTRY           0x0066
#define KUVO_IM2_BUS_VALUE       0x01
#define KUVO_IM2_VECTOR          0xFF01  /* crt0 sets I = 0xFF: the handler address is here */

/* ------------------------------------------------------------------------
 * Port numbers (for assembler, sdasz80 .equ, and __sfr __banked)
 * ---------------------------------------------------------------------- */

#define SYS_MEM_SELECT_PORT      0x00
#define SYS_IRQ_ENABLE_PORT      0x01    /* write: enable; read: status */
#define SYS_IRQ_ACK_PORT         0x02    /* write: acknowledge; read: keyboard */
#define PS2_PORT                 0x03    /* write: lines; read: mouse */
#define SD_EXTRA_PORT            0x05
#define SD_CONTROL_PORT          0x06
#define TIMER_SEED_PORT          0x07    /* write: seed; read: video status */
#define AUDIO_PORT               0x08    /* write: enable; read: status */
#define SYS_HW_FLAGS_PORT        0x09
#define SD_SPI_PORT              0x0A
#define SYS_ALT_WRITE_PAGE_PORT  0x0B
#define PIC_PORT                 0x0D
#define AUDIO_CHANNEL_PORT       0x10    /* 0x10-0x1F, see kuvo/sound.h */
#define SYS_LOW_PAGE_PORT        0x20
#define SYS_VRAM_LOCATION_PORT   0x21
#define DEBUG_CONSOLE_PORT       0x3E
#define DEBUG_EXIT_PORT          0x3F

/* ------------------------------------------------------------------------
 * Paging
 * ---------------------------------------------------------------------- */

/* Memory select: upper page and the video/sprite windows (read and write). */
__sfr __at(0x00) sys_mem_select;
#define SYS_MEM_SELECT_PAGE          0x0F  /* RAM page seen at 0x8000-0xFFFF */
#define SYS_MEM_SELECT_ALT_WRITE     0x10  /* writes to 0x8000+ go to sys_alt_write_page's page */
#define SYS_MEM_SELECT_VIDEO_BANK    0x20  /* writes go to a 64 KB block of video memory */
#define SYS_MEM_SELECT_VIDEO_WINDOW  0x40  /* 8 KB video window at sys_vram_location (writes only below 0x8000) */
#define SYS_MEM_SELECT_SPRITE_WINDOW 0x80  /* writes to 0x1000-0x1FFF go to sprite memory */

/* Alternate write page and the ROM/register switches (read and write). */
__sfr __at(0x0B) sys_alt_write_page;
#define SYS_ALT_WRITE_PAGE_PAGE      0x0F  /* page written when SYS_MEM_SELECT_ALT_WRITE is set */
#define SYS_ALT_WRITE_PAGE_PAGE0     0x20  /* let page 0 be seen at 0x8000 (otherwise 0 reads page 1) */
#define SYS_ALT_WRITE_PAGE_ROM_OFF   0x40  /* 0x0000-0x01FF is RAM: no boot ROM, no palette writes */
#define SYS_ALT_WRITE_PAGE_REGS_OFF  0x80  /* 0x0200-0x07FF is RAM: no register window */

/* RAM page seen at 0x0000-0x7FFF where no ROM, register or window covers it
   (bits 3-0; read and write). */
__sfr __at(0x20) sys_low_page;
#define SYS_LOW_PAGE_PAGE            0x0F

/* Video window base, write only: (value AND 7) * 0x2000, where 0 means 0x2000. */
__sfr __at(0x21) sys_vram_location;
#define SYS_VRAM_LOCATION_MASK       0x07
#define KUVO_VRAM_LOCATION(base)     ((unsigned char)(((base) >> 13) & 7)) /* base 0x2000..0xE000 */

/* See the RAM page p at 0x8000-0xFFFF (pages 0 and 1 both read page 1 unless
   SYS_ALT_WRITE_PAGE_PAGE0 is set; writes to either go to page 1). */
#define kuvo_set_upper_page(p) \
    (sys_mem_select = (unsigned char)((sys_mem_select & 0xF0) | ((p) & 0x0F)))
/* Send writes to 0x8000-0xFFFF to page p while reads still see the upper page.
   The stack and the C program's variables are up there too: while it is on,
   no interrupt may come and no call or local variable may write memory
   (kuvo_ram_write() does the whole job). */
#define kuvo_alt_write_on(p) \
    (sys_alt_write_page = (unsigned char)((sys_alt_write_page & 0xF0) | ((p) & 0x0F)), \
     sys_mem_select |= SYS_MEM_SELECT_ALT_WRITE)
#define kuvo_alt_write_off()    (sys_mem_select &= (unsigned char)~SYS_MEM_SELECT_ALT_WRITE)
/* See the RAM page p at 0x0000-0x7FFF. */
#define kuvo_set_low_page(p)    (sys_low_page = (unsigned char)(p))
/* The CPU address of RAM address r when its page is mapped low or high. */
#define KUVO_LOW_ADDRESS(r)     ((unsigned int)((r) & 0x7FFF))
#define KUVO_UPPER_ADDRESS(r)   ((unsigned int)(((r) & 0x7FFF) | 0x8000))
#define KUVO_RAM_PAGE(r)        ((unsigned char)((unsigned long)(r) >> 15))

/* Copies length bytes from data to RAM address ram (0x10000-0x7FFFF, pages
   2-15, which a program does not see: sound samples, the LineCop's program),
   through the alternate write page with interrupts held off; the paging is
   as before afterwards. Returns 0, or 1 (nothing copied) when the range does
   not lie within 0x10000-0x7FFFF. */
unsigned char kuvo_ram_write(unsigned long ram, const void *data, unsigned int length);

/* ------------------------------------------------------------------------
 * Interrupts
 * ---------------------------------------------------------------------- */

/* Interrupt enable, write only. The raster request has no bit here: its
   enable is vreg_raster_ctrl; only the master bit gates it. */
__sfr __at(0x01) sys_irq_enable;
#define SYS_IRQ_KEYBOARD             0x01  /* keyboard: a received byte is waiting */
#define SYS_IRQ_MOUSE                0x02  /* mouse: a received byte is waiting */
#define SYS_IRQ_TIMER                0x04  /* timer overflow */
#define SYS_IRQ_AUDIO                0x08  /* a sound channel reached the end of its sample */
#define SYS_IRQ_MASTER               0x80  /* no maskable interrupt while clear */

/* Interrupt and PS/2 status, read only (same port as sys_irq_enable). */
__sfr __at(0x01) sys_irq_status;
#define SYS_IRQ_STATUS_KEYBOARD      0x01  /* a keyboard byte is waiting */
#define SYS_IRQ_STATUS_MOUSE         0x02  /* a mouse byte is waiting */
#define SYS_IRQ_STATUS_TIMER         0x04  /* the timer flag */
#define SYS_IRQ_STATUS_RASTER        0x08  /* raster pending, enabled or not */
#define SYS_IRQ_STATUS_KBD_CLOCK     0x10  /* keyboard clock line as the device drives it */
#define SYS_IRQ_STATUS_KBD_DATA      0x20  /* keyboard data line */
#define SYS_IRQ_STATUS_MOUSE_CLOCK   0x40  /* mouse clock line */
#define SYS_IRQ_STATUS_MOUSE_DATA    0x80  /* mouse data line */

/* Interrupt acknowledge, write only: each set bit clears its source. The
   keyboard's request lasts until its bytes are read; the raster is
   acknowledged through vreg_raster_ctrl. */
__sfr __at(0x02) sys_irq_ack;
#define SYS_IRQ_ACK_KEYBOARD         0x01
#define SYS_IRQ_ACK_MOUSE            0x02
#define SYS_IRQ_ACK_TIMER            0x04
#define SYS_IRQ_ACK_AUDIO(ch)        ((unsigned char)(0x10 << (ch))) /* channel 0-3 end of sample */
#define SYS_IRQ_ACK_AUDIO_ALL        0xF0

/* For programs with their own handler; kuvo_irq_set() (kuvo/irq.h) sets
   the enables itself. */
#define kuvo_irq_enable(mask)   (sys_irq_enable = (unsigned char)(SYS_IRQ_MASTER | (mask)))
#define kuvo_irq_disable()      (sys_irq_enable = 0)
#define kuvo_irq_ack(mask)      (sys_irq_ack = (unsigned char)(mask))
/* The Z80's own interrupt flip-flop and mode. */
#define kuvo_ei()               __asm__("ei")
#define kuvo_di()               __asm__("di")
#define kuvo_halt()             __asm__("halt")
#define kuvo_im2()              __asm__("im 2")

/* ------------------------------------------------------------------------
 * Hardware flags (port 0x09, read only)
 * ---------------------------------------------------------------------- */

/* Read with the high address byte 0, i.e. board ID bit 0 in bit 7. SDCC 4.2
   stops with an internal error when an expression reads a banked port and
   another port together: read sys_hw_flags in a statement of its own. */
__sfr __banked __at(0x0009) sys_hw_flags;
#define SYS_HW_FLAGS_KEYBOARD        0x01  /* a keyboard byte is waiting */
#define SYS_HW_FLAGS_MOUSE           0x02  /* a mouse byte is waiting */
#define SYS_HW_FLAGS_TIMER           0x04  /* the timer flag */
#define SYS_HW_FLAGS_PIC_READY       0x10  /* a databurst byte is ready in pic_data */
#define SYS_HW_FLAGS_ONE             0x20  /* always 1 */
#define SYS_HW_FLAGS_SD_BUSY         0x40  /* SD card busy (never set) */
#define SYS_HW_FLAGS_ID              0x80  /* bit n of the board ID, n = address bits 11-8 */
#define KUVO_BOARD_ID                0x0664

/* Port 0x09 read with bit number n (0-15) in the high address byte. */
unsigned char kuvo_hw_flags(unsigned char n) __sdcccall(1);
#define kuvo_board_id_bit(n)    ((kuvo_hw_flags(n) & SYS_HW_FLAGS_ID) != 0)

/* ------------------------------------------------------------------------
 * Debug ports of the headless runner (--debug-ports)
 * ---------------------------------------------------------------------- */

__sfr __at(0x3E) debug_console;  /* write: print the byte as a character */
__sfr __at(0x3F) debug_exit;     /* write: end the run, the byte is the exit status */

#define kuvo_debug_char(c)      (debug_console = (unsigned char)(c))
#define kuvo_debug_exit(code)   (debug_exit = (unsigned char)(code))

#endif /* KUVO_SYSTEM_H */
