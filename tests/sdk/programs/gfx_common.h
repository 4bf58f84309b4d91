/* Shared by the graphics test programs: their colours, a wait for whole
   frames, and checks reported through the debug port. */
#include <string.h>
#include <kuvo.h>

static const unsigned int colours[16] = {
    KUVO_RGB(0, 0, 0),    KUVO_RGB(15, 0, 0),   KUVO_RGB(0, 15, 0),  KUVO_RGB(0, 0, 15),
    KUVO_RGB(15, 15, 15), KUVO_RGB(15, 15, 0),  KUVO_RGB(15, 0, 15), KUVO_RGB(0, 15, 15),
    KUVO_RGB(8, 0, 0),    KUVO_RGB(0, 8, 0),    KUVO_RGB(0, 0, 8),   KUVO_RGB(8, 8, 0),
    KUVO_RGB(8, 0, 8),    KUVO_RGB(0, 8, 8),    KUVO_RGB(8, 8, 8),   KUVO_RGB(4, 4, 4),
};

static unsigned char failures;

static void check(unsigned char ok, const char *what)
{
    kuvo_debug_puts(ok ? "ok " : "FAILED ");
    kuvo_debug_puts(what);
    kuvo_debug_putc('\n');
    if (!ok)
        failures++;
}

/* Returns once n frames have begun, so that the last one was drawn whole
   with everything set up before the call. */
static void wait_frames(unsigned char n)
{
    while (n--) {
        while (vreg_status & VREG_STATUS_VBLANK)
            ;
        while (!(vreg_status & VREG_STATUS_VBLANK))
            ;
    }
}
