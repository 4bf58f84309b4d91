/* The four sound channels: samples in audio RAM, tones. */
#include <kuvo.h>

/* audio_enable is write only: the channels switched on. */
static unsigned char playing;

/* A square wave: one cycle of 16 samples, then one of 2 for high tones. */
static const signed char tone_wave[18] = {
    127, 127, 127, 127, 127, 127, 127, 127, -127, -127, -127, -127, -127, -127, -127, -127, 127, -127};

unsigned char kuvo_sound_load(unsigned long ram, const void *data, unsigned int length)
{
    if (ram < KUVO_AUDIO_RAM)
        return 1;
    return kuvo_ram_write(ram, data, length);
}

/* Restarts channel (0-3) on the sample at location and duration: the two
   are latched when a channel starts, so a playing channel is stopped first. */
static void start(unsigned char channel, unsigned int location, unsigned int duration, unsigned int period,
                  unsigned char volume)
{
    unsigned char bit = AUDIO_CHANNEL(channel);

    playing &= (unsigned char)~bit;
    audio_enable = playing;
    kuvo_audio_set(channel, AUDIO_LOCATION, location);
    kuvo_audio_set(channel, AUDIO_DURATION, duration);
    kuvo_audio_set(channel, AUDIO_PERIOD, period);
    kuvo_audio_set(channel, AUDIO_VOLUME, volume);
    playing |= bit;
    audio_enable = playing;
}

unsigned char kuvo_sound_play(unsigned char channel, unsigned long ram, unsigned int length,
                              unsigned int rate_hz, unsigned char volume)
{
    if (channel > 3 || (ram & 1) || ram < KUVO_AUDIO_RAM || ram > KUVO_AUDIO_RAM + 0x1FFFEUL || length < 2 ||
        (length & 1) || rate_hz < KUVO_SOUND_MIN_RATE)
        return 1;
    start(channel, KUVO_AUDIO_LOCATION(ram), length >> 1, KUVO_AUDIO_PERIOD(rate_hz), volume);
    return 0;
}

unsigned char kuvo_sound_tone(unsigned char channel, unsigned int hz, unsigned char volume)
{
    if (channel > 3 || hz < 16 || hz > 15625)
        return 1;
    /* Written every time: a sample loaded over it must not leave it broken. */
    kuvo_ram_write(KUVO_SOUND_TONE_RAM, tone_wave, sizeof tone_wave);
    if (hz <= 1953) /* 16 samples a cycle, up to 31250 samples a second */
        start(channel, KUVO_AUDIO_LOCATION(KUVO_SOUND_TONE_RAM), 8, (unsigned int)(1000000UL / hz), volume);
    else
        start(channel, KUVO_AUDIO_LOCATION(KUVO_SOUND_TONE_RAM + 16), 1, (unsigned int)(8000000UL / hz),
              volume);
    return 0;
}

void kuvo_sound_stop(unsigned char channel)
{
    playing &= (unsigned char)~AUDIO_CHANNEL(channel & 3);
    audio_enable = playing;
}
