/* The SD card in SPI mode: reset, then 512-byte blocks at byte addresses. */
#include <kuvo.h>

static unsigned char frame[6];

/* Sends frame (the command index already in frame[0]) and returns the
   card's R1, the first byte that is not 0xFF (0xFF when none comes). */
static unsigned char command(void)
{
    unsigned char i, r;

    sd_spi = 0xFF; /* a gap before the frame */
    for (i = 0; i < 6; i++)
        sd_spi = frame[i];
    for (i = 0; i < 16; i++) {
        r = sd_spi;
        if (r != 0xFF)
            return r;
    }
    return 0xFF;
}

/* A command whose argument is 0. */
static unsigned char simple(unsigned char index, unsigned char crc)
{
    frame[0] = SD_CMD(index);
    frame[1] = frame[2] = frame[3] = frame[4] = 0;
    frame[5] = crc;
    return command();
}

/* R1 as a result: 0 done, the error bits, or no answer. */
static unsigned char result(unsigned char r1)
{
    return r1 == 0xFF ? KUVO_SD_NO_ANSWER : r1;
}

unsigned char kuvo_sd_init(void)
{
    unsigned char i, r;
    unsigned int tries;

    for (i = 0; i < 10; i++)
        sd_spi = 0xFF;
    r = simple(SD_CMD_GO_IDLE_STATE, 0x95); /* the one frame whose CRC counts */
    if (r != SD_R1_IDLE)
        return r == 0xFF ? KUVO_SD_NO_ANSWER : KUVO_SD_NOT_IDLE;
    for (tries = 0; tries < 2000; tries++) {
        r = simple(SD_CMD_APP_CMD, 0x65);
        if (r & (unsigned char)~SD_R1_IDLE)
            return result(r);
        r = simple(SD_ACMD_SEND_OP_COND, 0xE5);
        if (r != SD_R1_IDLE)
            return result(r);
    }
    return KUVO_SD_NOT_READY;
}

/* Puts index and the byte address of block (block x 512) in the frame. */
static unsigned char address(unsigned char index, unsigned long block)
{
    const unsigned char *b = (const unsigned char *)&block;

    if (b[3] || (b[2] & 0x80))
        return 1;
    frame[0] = SD_CMD(index);
    frame[1] = (unsigned char)(b[2] << 1 | b[1] >> 7);
    frame[2] = (unsigned char)(b[1] << 1 | b[0] >> 7);
    frame[3] = (unsigned char)(b[0] << 1);
    frame[4] = 0;
    frame[5] = 0xFF; /* CRCs are off in SPI mode */
    return 0;
}

/* 512 bytes in from the card to HL, or out from HL to it. */
static void block_in(void *buffer) __naked
{
    (void)buffer;
    __asm
        ld      bc, #0x000A
        inir
        inir
        ret
    __endasm;
}

static void block_out(const void *buffer) __naked
{
    (void)buffer;
    __asm
        ld      bc, #0x000A
        otir
        otir
        ret
    __endasm;
}

unsigned char kuvo_sd_read_block(unsigned long block, void *buffer)
{
    unsigned char r;
    unsigned int wait;

    if (address(SD_CMD_READ_BLOCK, block))
        return KUVO_SD_RANGE;
    r = command();
    if (r)
        return result(r);
    for (wait = 0; wait < 4096; wait++) {
        r = sd_spi;
        if (r == SD_START_TOKEN) {
            block_in(buffer);
            r = sd_spi; /* the CRC */
            r = sd_spi;
            return 0;
        }
        if (r != 0xFF)
            break; /* an error token */
    }
    return KUVO_SD_NO_DATA;
}

unsigned char kuvo_sd_write_block(unsigned long block, const void *buffer)
{
    unsigned char r;
    unsigned int wait;

    if (address(SD_CMD_WRITE_BLOCK, block))
        return KUVO_SD_RANGE;
    r = command();
    if (r)
        return result(r);
    sd_spi = 0xFF;
    sd_spi = SD_START_TOKEN;
    block_out(buffer);
    sd_spi = 0xFF; /* the CRC */
    sd_spi = 0xFF;
    for (wait = 0; wait < 16; wait++) {
        r = sd_spi;
        if (r != 0xFF)
            break;
    }
    if (!SD_DATA_ACCEPTED(r))
        return KUVO_SD_NOT_WRITTEN;
    /* The card holds its output at 0x00 while it writes. */
    for (wait = 0; wait < 0xFFFF; wait++)
        if (sd_spi == 0xFF)
            return 0;
    return KUVO_SD_BUSY;
}
