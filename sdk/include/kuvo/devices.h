/*
 * kuvo/devices.h - keyboard and mouse (PS/2), timer, SD card, configuration
 * PIC. Naming as in kuvo/system.h.
 */
#ifndef KUVO_DEVICES_H
#define KUVO_DEVICES_H

#include "system.h"

/* ------------------------------------------------------------------------
 * PS/2 keyboard and mouse
 * ---------------------------------------------------------------------- */

/* Oldest received keyboard byte (scan code set 2), 0x00 when none; read only. */
__sfr __at(0x02) ps2_kbd_data;
/* Oldest received mouse byte; read only. */
__sfr __at(0x03) ps2_mouse_data;
/* Host line control, write only: a 1 pulls the line low, a 0 releases it. */
__sfr __at(0x03) ps2_lines;
#define PS2_LINES_KBD_CLOCK      0x10
#define PS2_LINES_KBD_DATA       0x20
#define PS2_LINES_MOUSE_CLOCK    0x40
#define PS2_LINES_MOUSE_DATA     0x80

#define kuvo_key_waiting()       ((sys_irq_status & SYS_IRQ_STATUS_KEYBOARD) != 0)

#define PS2_EXTENDED             0xE0  /* prefix of extended keys */
#define PS2_BREAK                0xF0  /* prefix of a key release */

/* ------------------------------------------------------------------------
 * Timer: counts up every 256 CPU cycles from the seed; the interrupt comes
 * every (256 - seed) * 256 cycles.
 * ---------------------------------------------------------------------- */

/* Seed, write only: also restarts the count from it. */
__sfr __at(0x07) timer_seed;
#define KUVO_TIMER_SEED(cycles)  ((unsigned char)(256 - ((cycles) >> 8))) /* cycles: 256-65536 */
#define kuvo_timer_seed(s)       (timer_seed = (unsigned char)(s))
#define kuvo_timer_ack()         (sys_irq_ack = SYS_IRQ_ACK_TIMER)

/* ------------------------------------------------------------------------
 * SD card (SPI mode, standard capacity: byte addresses)
 * ---------------------------------------------------------------------- */

/* SPI data, read and write: each write sends a byte, each read takes the next answer byte. */
__sfr __at(0x0A) sd_spi;
/* Control bits 2 and 3, read and write; stored and read back, the card ignores them. */
__sfr __at(0x06) sd_control;
#define SD_CONTROL_BIT2          0x04
#define SD_CONTROL_BIT3          0x08
/* Extra bits 6 and 7, write only; stored, nothing reads them. */
__sfr __at(0x05) sd_extra;
#define SD_EXTRA_BIT6            0x40
#define SD_EXTRA_BIT7            0x80

#define SD_BLOCK_SIZE            512
#define SD_CMD(n)                ((unsigned char)(0x40 | (n)))  /* first byte of a command frame */
#define SD_CMD_GO_IDLE_STATE     0
#define SD_CMD_SEND_CSD          9
#define SD_CMD_SEND_CID          10
#define SD_CMD_READ_BLOCK        17
#define SD_CMD_WRITE_BLOCK       24
#define SD_CMD_APP_CMD           55
#define SD_ACMD_SEND_OP_COND     41
#define SD_START_TOKEN           0xFE  /* data block start */
#define SD_R1_IDLE               0x01

/* ------------------------------------------------------------------------
 * Configuration PIC and its 512 KB EEPROM
 * ---------------------------------------------------------------------- */

/* Lines, write only: bit 1 clock, bit 0 data; bits are taken on a rising clock, MSB first. */
__sfr __at(0x0D) pic_lines;
/* Databurst byte, read only; SYS_HW_FLAGS_PIC_READY says one is waiting. */
__sfr __at(0x0D) pic_data;
#define PIC_LINES_DATA           0x01
#define PIC_LINES_CLOCK          0x02
#define PIC_PREAMBLE             0x88  /* starts every command */
#define PIC_CMD_RECONFIGURE      0xA1
#define PIC_CMD_DATABURST        0xC9  /* stream the burst */
#define PIC_CMD_CONFIG_ADDR      0xB8  /* + 3 address bytes, low first */
#define PIC_CMD_BURST_ADDR       0xD4  /* + 3 address bytes, low first */
#define PIC_CMD_BURST_LEN        0xE2  /* + 3 length bytes, low first */
#define PIC_CMD_ERASE_64K        0xF5  /* + 3 address bytes */
#define PIC_CMD_PROGRAM          0x98  /* + 3 address bytes */
#define KUVO_EEPROM_SIZE         0x80000UL

#endif /* KUVO_DEVICES_H */
