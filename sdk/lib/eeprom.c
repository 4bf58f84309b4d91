/* The EEPROM behind the configuration PIC, read through a databurst. */
#include <kuvo.h>

/* Sends b to the PIC, most significant bit first: each bit is put on the
   data line with the clock low and taken on the rising clock. */
static void send(unsigned char b)
{
    unsigned char i, bit;

    for (i = 0; i < 8; i++) {
        bit = (b & 0x80) ? PIC_LINES_DATA : 0;
        pic_lines = bit;
        pic_lines = bit | PIC_LINES_CLOCK;
        b <<= 1;
    }
}

/* The preamble, the command and its three parameter bytes, low first. */
static void command(unsigned char cmd, unsigned long value)
{
    const unsigned char *v = (const unsigned char *)&value;

    send(PIC_PREAMBLE);
    send(cmd);
    send(v[0]);
    send(v[1]);
    send(v[2]);
}

unsigned char kuvo_eeprom_read(unsigned long address, void *buffer, unsigned int length)
{
    unsigned char *p = buffer;
    unsigned char wait, flags;

    /* A burst of length 0 would never end and leave the PIC deaf. */
    if (!length)
        return 0;
    command(PIC_CMD_BURST_ADDR, address & (KUVO_EEPROM_SIZE - 1));
    command(PIC_CMD_BURST_LEN, length);
    send(PIC_PREAMBLE);
    send(PIC_CMD_DATABURST);
    do {
        /* Each rising clock brings the next byte. */
        pic_lines = 0;
        pic_lines = PIC_LINES_CLOCK;
        wait = 0;
        for (;;) {
            flags = sys_hw_flags;
            if (flags & SYS_HW_FLAGS_PIC_READY)
                break;
            if (!--wait)
                return 1;
        }
        *p++ = pic_data;
    } while (--length);
    return 0;
}
