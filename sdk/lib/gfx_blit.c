/* The blitter: copies of up to 256 x 256 bytes, run by the write of
   blit_width. Wider rectangles go in strips of 256 columns; a row step
   that the 10-bit modulos (-512..511) cannot give goes row by row. */
#include <kuvo.h>

static void blit_run(unsigned long dst, int dst_mod, unsigned long src, int src_mod, unsigned char width,
                     unsigned char height, unsigned char misc)
{
    blit_src_lo = (unsigned char)src;
    blit_src_hi = (unsigned char)(src >> 8);
    blit_src_bank = (unsigned char)(src >> 16) & 7;
    blit_dst_lo = (unsigned char)dst;
    blit_dst_hi = (unsigned char)(dst >> 8);
    blit_dst_bank = (unsigned char)(dst >> 16) & 7;
    blit_src_mod = (unsigned char)src_mod;
    blit_dst_mod = (unsigned char)dst_mod;
    blit_misc = misc | BLIT_MISC_ASCENDING | BLIT_MISC_SRC_MOD_HI(src_mod) | BLIT_MISC_DST_MOD_HI(dst_mod);
    blit_height = height;
    blit_width = width;
}

/* pitch - width as a modulo of -512..511, or 0x8000 when it is out of reach. */
static int modulo(unsigned int pitch, unsigned int width)
{
    if (pitch < width)
        return width - pitch <= 512 ? (int)(pitch - width) : 0x8000;
    return pitch - width <= 511 ? (int)(pitch - width) : 0x8000;
}

void kuvo_blit_copy(unsigned long dst, unsigned int dst_pitch, unsigned long src, unsigned int src_pitch,
                    unsigned int width, unsigned int height, unsigned char mode)
{
    unsigned int y, strip, rows, step;
    int src_mod, dst_mod;
    mode &= KUVO_BLIT_TRANSPARENT;
    for (; width; width -= strip, dst += strip, src += strip) {
        unsigned long d = dst, s = src;
        strip = width > 256 ? 256 : width;
        src_mod = modulo(src_pitch, strip);
        dst_mod = modulo(dst_pitch, strip);
        step = (src_mod == 0x8000 || dst_mod == 0x8000) ? 1 : 256;
        for (y = 0; y < height; y += rows) {
            rows = height - y > step ? step : height - y;
            blit_run(d, dst_mod, s, src_mod, (unsigned char)(strip - 1), (unsigned char)(rows - 1), mode);
            d += (unsigned long)rows * dst_pitch;
            s += (unsigned long)rows * src_pitch;
        }
    }
}

void kuvo_blit_fill(unsigned long dst, unsigned int pitch, unsigned int width, unsigned int height,
                    unsigned char value)
{
    if (!width || !height)
        return;
    /* The first row by the processor, then copies of it. */
    kuvo_vram_fill(dst, value, width);
    kuvo_blit_copy(dst + pitch, pitch, dst, 0, width, height - 1, KUVO_BLIT_COPY);
}
