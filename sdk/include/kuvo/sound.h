/*
 * kuvo/sound.h - the four sound channels.
 *
 * Each channel plays signed 8-bit samples from RAM 0x20000 + 2 * location,
 * 2 * duration bytes long, looping, and sets its end-of-sample flag each
 * time it wraps (duration 0 repeats the one byte at the start, with the flag
 * at every step). Its four 16-bit registers sit on ports 0x10 + 4 * channel
 * + 0..3; a write takes the value's high byte from the high byte of the port
 * address, which `out (n),a` cannot set, so write them with
 * kuvo_audio_write(). Reading a register port gives its low byte.
 * Naming as in kuvo/system.h.
 */
#ifndef KUVO_SOUND_H
#define KUVO_SOUND_H

#include "system.h"

/* Channel enable, write only: bit i set starts channel i (if stopped), clear stops it. */
__sfr __at(0x08) audio_enable;
/* Status, read only: bit i channel i was started, bit 4 + i its end-of-sample flag. */
__sfr __at(0x08) audio_status;
#define AUDIO_CHANNEL(ch)        ((unsigned char)(1 << (ch)))
#define AUDIO_STATUS_STARTED(ch) ((unsigned char)(1 << (ch)))
#define AUDIO_STATUS_LOOPED(ch)  ((unsigned char)(0x10 << (ch))) /* clear with SYS_IRQ_ACK_AUDIO */

/* Register numbers (port addresses' low byte). */
#define AUDIO_REG(ch, r)         ((unsigned char)(0x10 + 4 * (ch) + (r)))
#define AUDIO_LOCATION           0  /* sample start: RAM 0x20000 + 2 * value (latched at start and loop) */
#define AUDIO_DURATION           1  /* sample length in words (latched at start and loop) */
#define AUDIO_PERIOD             2  /* rate = 16000000 / period Hz; below 512 gives 31250 Hz */
#define AUDIO_VOLUME             3  /* 0-64, higher values are taken as 64 */
#define AUDIO_MAX_VOLUME         64
#define AUDIO_MAX_RATE           31250UL
#define KUVO_AUDIO_PERIOD(hz)    ((unsigned int)(16000000UL / (hz)))
#define KUVO_AUDIO_LOCATION(ram) ((unsigned int)(((unsigned long)(ram) - KUVO_AUDIO_RAM) >> 1))

/* Low bytes of the channel registers (reads; writes need kuvo_audio_write). */
__sfr __at(0x10) audio0_location;
__sfr __at(0x11) audio0_duration;
__sfr __at(0x12) audio0_period;
__sfr __at(0x13) audio0_volume;
__sfr __at(0x14) audio1_location;
__sfr __at(0x15) audio1_duration;
__sfr __at(0x16) audio1_period;
__sfr __at(0x17) audio1_volume;
__sfr __at(0x18) audio2_location;
__sfr __at(0x19) audio2_duration;
__sfr __at(0x1A) audio2_period;
__sfr __at(0x1B) audio2_volume;
__sfr __at(0x1C) audio3_location;
__sfr __at(0x1D) audio3_duration;
__sfr __at(0x1E) audio3_period;
__sfr __at(0x1F) audio3_volume;

/* Write the 16-bit value to channel register reg (AUDIO_REG(ch, r)):
   `out (c),e` with B = the value's high byte, C = reg. */
void kuvo_audio_write(unsigned char reg, unsigned int value) __sdcccall(1);

#define kuvo_audio_set(ch, r, value) kuvo_audio_write(AUDIO_REG(ch, r), (value))

/* ------------------------------------------------------------------------
 * Playing sounds (the library's sound module)
 *
 * Samples are signed 8-bit bytes in audio RAM, from KUVO_AUDIO_RAM
 * (0x20000) up; a channel can start one anywhere in 0x20000-0x3FFFE, at an
 * even address. Channels 0 and 2 are panned to the left, 1 and 3 to the right
 * (each is heard on the other side too, quieter).
 * These functions keep their own copy of the enable bits (audio_enable is
 * write only): a program that uses them leaves audio_enable alone.
 * ---------------------------------------------------------------------- */

/* Where kuvo_sound_tone() keeps its wave (18 bytes); keep samples clear of it. */
#define KUVO_SOUND_TONE_RAM      0x3FFE0UL
/* The lowest rate a channel can play (16000000 / 0xFFFF). */
#define KUVO_SOUND_MIN_RATE      245

/* Copies a sample of length bytes from data to audio RAM at ram
   (0x20000-0x7FFFF). Returns 0, or 1 when it does not fit there. */
unsigned char kuvo_sound_load(unsigned long ram, const void *data, unsigned int length);
/* Plays length bytes (2-65534, even) from audio RAM at ram (even,
   0x20000-0x3FFFE) on channel 0-3 at rate_hz samples a second
   (KUVO_SOUND_MIN_RATE-31250; higher plays at 31250) and volume 0-64,
   looping until stopped; a sound already on the channel is cut off. Returns
   0, or 1 for arguments the channel cannot play (nothing changes then). */
unsigned char kuvo_sound_play(unsigned char channel, unsigned long ram, unsigned int length,
                              unsigned int rate_hz, unsigned char volume);
/* Plays a square wave of hz (16-15625) at volume 0-64 on channel 0-3 until
   stopped. Returns 0, or 1 for a channel or frequency out of range. */
unsigned char kuvo_sound_tone(unsigned char channel, unsigned int hz, unsigned char volume);
/* Stops channel 0-3. */
void kuvo_sound_stop(unsigned char channel);
/* Changes a channel's volume (0-64) at once, playing or not. */
#define kuvo_sound_volume(ch, v) kuvo_audio_set((ch), AUDIO_VOLUME, (unsigned char)(v))
/* Channels (bit i = channel i) that reached the end of their sample since
   their flag was last cleared; clear them with kuvo_irq_ack(mask << 4) (the
   audio interrupt handler's dispatcher does that itself). */
#define kuvo_sound_looped()      ((unsigned char)(audio_status >> 4))

#endif /* KUVO_SOUND_H */
