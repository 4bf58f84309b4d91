/*
 * The library's device parts on the board, each check reported through the
 * debug port as "ok NAME" or "FAIL NAME: what was seen"; the program exits
 * with the number of failures.
 *
 * Run it with --debug-ports, with "a" typed on the keyboard early on, an
 * EEPROM image that holds eeprom_byte(a) at every address a, and --wav to
 * hear what it plays: first a sawtooth on channel 0 (left) while the
 * interrupts are counted, then a 1000 Hz tone on channel 1 (right). It
 * leaves SAVED_BLOCK on the card holding saved_byte(i) at byte i.
 */
#include <kuvo.h>
#include <stdio.h>
#include <string.h>

#include "check.h"

#define SAVED_BLOCK 0x7F1UL /* its byte address 0xFE200 fills three bytes of the frame */
#define FRAMES 50           /* the interrupts are counted over this many frames */

static char line[80];
static unsigned char block[512], other[512];

static unsigned char eeprom_byte(unsigned long a)
{
    return (unsigned char)(a ^ (a >> 8) ^ (a >> 16) * 3);
}

static unsigned char saved_byte(unsigned int i)
{
    return (unsigned char)(i * 7 + 1);
}

/* A byte of RAM that the program does not see, read through the low page
   with the boot ROM out of the way. */
static unsigned char ram_byte(unsigned long ram)
{
    unsigned char low = sys_low_page, alt = sys_alt_write_page, b;

    sys_alt_write_page = alt | SYS_ALT_WRITE_PAGE_ROM_OFF;
    sys_low_page = KUVO_RAM_PAGE(ram);
    b = *(volatile unsigned char *)KUVO_LOW_ADDRESS(ram);
    sys_low_page = low;
    sys_alt_write_page = alt;
    return b;
}

/* ---- The maths unit. */

static void check_maths(void)
{
    static const int table[6] = {0x4000, -0x4000, 0x7FFF, -32767 - 1, 11585, 0x1234};
    static const struct {
        unsigned char index;
        int multiplier;
        int product;
    } cases[] = {
        {0, 0x1234, 0x1234},                 /* x 1.0 */
        {1, 0x0100, -256},                   /* x -1.0 */
        {2, 0x7FFF, -4},                     /* bits 29-14 of 0x3FFF0001 */
        {3, -32767 - 1, 0},                  /* 0x40000000: bit 30 is dropped */
        {4, 1000, 707},                      /* x cos 45 degrees */
        {255, 0x4000, 0x1234},               /* the last entry */
    };
    unsigned char i, good = 1;
    int r;

    kuvo_maths_load(0, table, 5);
    /* Past the end of the table: entry 255 and nothing wrapped round to 0. */
    kuvo_maths_load(255, table + 5, 4);
    line[0] = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        r = kuvo_maths_mul(cases[i].index, cases[i].multiplier);
        if (r != cases[i].product) {
            sprintf(line, "entry %u x %d = %d", cases[i].index, cases[i].multiplier, r);
            good = 0;
        }
    }
    check("maths unit products", good, line);
}

/* ---- RAM beyond the program's view, and sound samples. */

static void check_ram(void)
{
    unsigned char select = sys_mem_select, alt = sys_alt_write_page;
    unsigned int i;
    unsigned char good = 1;

    for (i = 0; i < 64; i++)
        block[i] = (unsigned char)(0xA0 + i);
    /* Across the end of page 5 into page 6. */
    kuvo_ram_write(0x2FFE0UL, block, 64);
    for (i = 0; i < 64; i++)
        if (ram_byte(0x2FFE0UL + i) != block[i])
            good = 0;
    sprintf(line, "0x2FFE0: %02x, 0x30000: %02x", ram_byte(0x2FFE0UL), ram_byte(0x30000UL));
    check("kuvo_ram_write across a page boundary", good, line);
    sprintf(line, "paging %02x %02x, was %02x %02x", sys_mem_select, sys_alt_write_page, select, alt);
    check("kuvo_ram_write leaves the paging as it was",
          sys_mem_select == select && sys_alt_write_page == alt, line);

    sprintf(line, "%u %u %u %u", kuvo_ram_write(0xFFFFUL, block, 1), kuvo_ram_write(0x7FFC0UL, block, 65),
            kuvo_sound_load(0x1FFFEUL, block, 2), kuvo_ram_write(0x7FFC0UL, block, 64));
    check("writes outside the pages beyond the program are refused", strcmp(line, "1 1 1 0") == 0, line);

    sprintf(line, "%u %u %u %u %u %u %u", kuvo_sound_play(4, 0x20000UL, 64, 8000, 64),
            kuvo_sound_play(0, 0x20001UL, 64, 8000, 64), kuvo_sound_play(0, 0x40000UL, 64, 8000, 64),
            kuvo_sound_play(0, 0x20000UL, 63, 8000, 64), kuvo_sound_play(0, 0x20000UL, 64, 244, 64),
            kuvo_sound_tone(0, 15, 64), kuvo_sound_tone(0, 15626, 64));
    check("sounds a channel cannot play are refused", strcmp(line, "1 1 1 1 1 1 1") == 0, line);
    check("nothing plays after a refused sound", (audio_status & 0x0F) == 0, "a channel started");
}

/* ---- Interrupts: timer, raster and audio counted over FRAMES frames. */

static volatile unsigned int timer_count, raster_count, audio_count;
static volatile unsigned char audio_channels;

static void on_timer(void)
{
    timer_count++;
}

static void on_raster(void)
{
    raster_count++;
}

static void on_audio(void)
{
    audio_count++;
    audio_channels |= kuvo_irq_audio_channels;
}

/* Waits for the start of the vertical blank, by the beam. */
static void next_vblank(void)
{
    while (sys_video_status & VREG_STATUS_VBLANK)
        ;
    while (!(sys_video_status & VREG_STATUS_VBLANK))
        ;
}

static void check_interrupts(void)
{
    signed char saw[64];
    unsigned char i, frames;
    unsigned int timer, raster, audio;

    for (i = 0; i < 64; i++)
        saw[i] = (signed char)(4 * i - 128);
    kuvo_sound_load(0x20000UL, saw, sizeof saw);
    /* 125 loops a second: about 60 in 50 frames of 319488 cycles. */
    kuvo_sound_play(0, 0x20000UL, sizeof saw, 8000, 64);

    kuvo_timer_start(KUVO_TIMER_SEED(16384));
    kuvo_raster_line(100);
    kuvo_irq_set(KUVO_IRQ_TIMER, on_timer);
    kuvo_irq_set(KUVO_IRQ_RASTER, on_raster);
    kuvo_irq_set(KUVO_IRQ_AUDIO, on_audio);
    next_vblank();
    kuvo_di();
    timer_count = raster_count = audio_count = 0;
    kuvo_ei();
    for (frames = 0; frames < FRAMES; frames++)
        next_vblank();
    kuvo_di();
    timer = timer_count;
    raster = raster_count;
    audio = audio_count;
    kuvo_ei();
    kuvo_sound_stop(0);

    sprintf(line, "%u in %u frames", raster, FRAMES);
    check("one raster interrupt a frame", raster == FRAMES, line);
    /* 50 x 319488 / 16384 = 975 */
    sprintf(line, "%u in %u frames", timer, FRAMES);
    check("timer interrupts every 16384 cycles", timer >= 974 && timer <= 976, line);
    sprintf(line, "%u loops, channels %02x", audio, audio_channels);
    check("audio interrupts at the end of the sample", audio >= 57 && audio <= 63 && audio_channels == 1, line);

    /* Off again: nothing more is counted. */
    kuvo_irq_set(KUVO_IRQ_TIMER, 0);
    kuvo_irq_set(KUVO_IRQ_RASTER, 0);
    kuvo_irq_set(KUVO_IRQ_AUDIO, 0);
    timer = timer_count;
    raster = raster_count;
    for (frames = 0; frames < 3; frames++)
        next_vblank();
    sprintf(line, "%u timer, %u raster, enables %02x", timer_count - timer, raster_count - raster,
            kuvo_irq_enabled);
    check("a null handler switches its source off",
          timer_count == timer && raster_count == raster && kuvo_irq_enabled == 0, line);

    /* The display window shares its register with the raster's enable:
       setting the window leaves the raster on. */
    kuvo_irq_set(KUVO_IRQ_RASTER, on_raster);
    kuvo_display_fullscreen();
    raster = raster_count;
    for (frames = 0; frames < 5; frames++)
        next_vblank();
    kuvo_irq_set(KUVO_IRQ_RASTER, 0);
    sprintf(line, "%u in 5 frames", raster_count - raster);
    check("setting the display window leaves the raster on", raster_count - raster == 5, line);
}

/* ---- The keyboard's interrupt: its handler reads the bytes. */

static volatile unsigned char keys[8], key_count;

static void on_key(void)
{
    while (kuvo_key_waiting()) {
        unsigned char b = ps2_kbd_data;
        if (key_count < sizeof keys)
            keys[key_count++] = b;
    }
}

static void check_keyboard(void)
{
    unsigned char frames;

    kuvo_irq_set(KUVO_IRQ_KEYBOARD, on_key);
    for (frames = 0; frames < 100 && key_count < 3; frames++)
        next_vblank();
    kuvo_irq_set(KUVO_IRQ_KEYBOARD, 0);
    sprintf(line, "%u bytes: %02x %02x %02x", key_count, keys[0], keys[1], keys[2]);
    check("the keyboard handler reads 'a' pressed and released",
          key_count == 3 && keys[0] == 0x1C && keys[1] == 0xF0 && keys[2] == 0x1C, line);
}

/* ---- A tone for the recording. */

static void play_tone(void)
{
    unsigned char frames;

    kuvo_sound_tone(1, 1000, 64);
    for (frames = 0; frames < 20; frames++)
        next_vblank();
    kuvo_sound_stop(1);
    /* The recording runs about 125 ms behind: let the tone and some silence
       after it reach it. */
    for (frames = 0; frames < 30; frames++)
        next_vblank();
}

/* ---- The SD card. */

static void check_sd(void)
{
    unsigned int i;
    unsigned char r, w1, w2, r1, r2, good;

    r = kuvo_sd_init();
    sprintf(line, "%02x", r);
    check("the SD card starts", r == 0, line);

    r = kuvo_sd_read_block(32, block);
    check("the program's first block reads back", r == 0 && memcmp(block, "KUVO", 4) == 0, (char *)block);

    for (i = 0; i < 512; i++) {
        block[i] = saved_byte(i);
        other[i] = (unsigned char)~i;
    }
    w1 = kuvo_sd_write_block(SAVED_BLOCK, block);
    w2 = kuvo_sd_write_block(SAVED_BLOCK + 1, other);
    memset(block, 0, sizeof block);
    memset(other, 0, sizeof other);
    r1 = kuvo_sd_read_block(SAVED_BLOCK, block);
    r2 = kuvo_sd_read_block(SAVED_BLOCK + 1, other);
    good = w1 == 0 && w2 == 0 && r1 == 0 && r2 == 0;
    for (i = 0; i < 512; i++)
        if (block[i] != saved_byte(i) || other[i] != (unsigned char)~i)
            good = 0;
    sprintf(line, "%02x %02x %02x %02x, %02x %02x", w1, w2, r1, r2, block[0], other[0]);
    check("written blocks read back", good, line);

    sprintf(line, "%02x %02x", kuvo_sd_read_block(0x800000UL, block), kuvo_sd_write_block(0x800000UL, block));
    check("blocks beyond byte addressing are refused", strcmp(line, "86 86") == 0, line);
}

/* ---- The EEPROM. */

static void check_eeprom(void)
{
    static const struct {
        unsigned long address;
        unsigned int length;
    } reads[] = {
        {0x12345UL, 300},
        {0x7FFFEUL, 4},  /* wraps to 0 */
        {0x40000UL, 0},  /* nothing, and the PIC still listens */
        {0x00100UL, 1},
    };
    char name[40];
    unsigned char i, r, good;
    unsigned int n;

    for (i = 0; i < sizeof reads / sizeof reads[0]; i++) {
        memset(block, 0xEE, sizeof block);
        r = kuvo_eeprom_read(reads[i].address, block, reads[i].length);
        good = r == 0 && block[reads[i].length] == 0xEE;
        for (n = 0; n < reads[i].length; n++)
            if (block[n] != eeprom_byte((reads[i].address + n) & 0x7FFFF))
                good = 0;
        sprintf(name, "EEPROM read of %u bytes at 0x%05lx", reads[i].length, reads[i].address);
        sprintf(line, "result %u, %02x %02x ...", r, block[0], block[1]);
        check(name, good, line);
    }
}

int main(void)
{
    check_maths();
    check_ram();
    check_sd();
    check_eeprom();
    check_interrupts();
    check_keyboard();
    play_tone();
    return failures;
}
