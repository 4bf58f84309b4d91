/* Interrupt handlers in C: the mode 2 dispatcher and its registration. */
#include <kuvo.h>

volatile unsigned char kuvo_irq_audio_channels;
unsigned char kuvo_irq_enabled;

static kuvo_irq_handler handlers[KUVO_IRQ_SOURCES];
static unsigned int raster_target;

/* The raster control byte: enable while a handler is set, target bit 8. */
static void raster_write_ctrl(void)
{
    kuvo_raster_bits = (unsigned char)((handlers[KUVO_IRQ_RASTER] ? VREG_RASTER_CTRL_ENABLE : 0) |
                                       ((raster_target >> 8) & VREG_RASTER_CTRL_TARGET8));
    vreg_raster_ctrl = kuvo_raster_bits;
}

/* Called by the entry below with the registers saved and interrupts off. */
static void dispatch(void)
{
    unsigned char status = sys_irq_status;
    unsigned char looped;

    if ((status & SYS_IRQ_STATUS_RASTER) && handlers[KUVO_IRQ_RASTER]) {
        vreg_raster_ctrl = VREG_RASTER_CTRL_ACK;
        handlers[KUVO_IRQ_RASTER]();
    }
    if ((status & SYS_IRQ_STATUS_TIMER) && handlers[KUVO_IRQ_TIMER]) {
        sys_irq_ack = SYS_IRQ_ACK_TIMER;
        handlers[KUVO_IRQ_TIMER]();
    }
    if ((status & SYS_IRQ_STATUS_KEYBOARD) && handlers[KUVO_IRQ_KEYBOARD])
        handlers[KUVO_IRQ_KEYBOARD]();
    if ((status & SYS_IRQ_STATUS_MOUSE) && handlers[KUVO_IRQ_MOUSE])
        handlers[KUVO_IRQ_MOUSE]();
    /* Last: SDCC 4.2 turns a handler call that ends the function into a
       conditional jp (hl), which the Z80 does not have. */
    if (handlers[KUVO_IRQ_AUDIO]) {
        looped = audio_status & SYS_IRQ_ACK_AUDIO_ALL;
        if (looped) {
            kuvo_irq_audio_channels = looped >> 4;
            handlers[KUVO_IRQ_AUDIO]();
            /* Only these: a channel that loops meanwhile asks again. */
            sys_irq_ack = looped;
        }
    }
}

/* The interrupt entry: its address goes into the mode 2 vector word. */
static void entry(void) __naked
{
    __asm
        push    af
        push    bc
        push    de
        push    hl
        push    iy
        call    _dispatch
        pop     iy
        pop     hl
        pop     de
        pop     bc
        pop     af
        ei
        reti
    __endasm;
}

/* The board's enable bit of each source (the raster has none: only the
   master bit gates it). */
static const unsigned char enable_bits[KUVO_IRQ_SOURCES] = {
    SYS_IRQ_KEYBOARD, SYS_IRQ_MOUSE, SYS_IRQ_TIMER, 0, SYS_IRQ_AUDIO};

void kuvo_irq_set(unsigned char source, kuvo_irq_handler handler)
{
    unsigned char i, bits = 0, any = 0;

    if (source >= KUVO_IRQ_SOURCES)
        return;
    __critical {
        if (handler && !handlers[source]) {
            /* Drop a request left over from before. */
            if (source == KUVO_IRQ_TIMER)
                sys_irq_ack = SYS_IRQ_ACK_TIMER;
            else if (source == KUVO_IRQ_RASTER)
                vreg_raster_ctrl = VREG_RASTER_CTRL_ACK;
            else if (source == KUVO_IRQ_AUDIO)
                sys_irq_ack = SYS_IRQ_ACK_AUDIO_ALL;
        }
        handlers[source] = handler;
        *(kuvo_irq_handler *)KUVO_IM2_VECTOR = entry;
        for (i = 0; i < KUVO_IRQ_SOURCES; i++) {
            if (handlers[i]) {
                bits |= enable_bits[i];
                any = 1;
            }
        }
        if (any)
            bits |= SYS_IRQ_MASTER;
        kuvo_irq_enabled = bits;
        sys_irq_enable = bits;
        if (source == KUVO_IRQ_RASTER)
            raster_write_ctrl();
    }
}

void kuvo_raster_line(unsigned int n)
{
    __critical {
        raster_target = n;
        vreg_raster_lo = (unsigned char)n;
        raster_write_ctrl();
    }
}
