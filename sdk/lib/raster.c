/* The raster bits of vreg_raster_ctrl as last written (see kuvo/video.h). */
unsigned char kuvo_raster_bits;
