/* Compiles every kind of name in kuvo.h: ports, banked ports, memory-mapped
   registers, arrays and helpers. Built with sdcc -mz80 and no warnings. */
#include <kuvo.h>

static const unsigned int linecop_program[] = {
    LINECOP_POINTER(VREG_PALETTE_CTRL_ADDR),
    LINECOP_WRITE(VREG_PALETTE_CTRL_LIVE(0)),
    LINECOP_WAIT(100),
    LINECOP_WRITE(VREG_PALETTE_CTRL_LIVE(1)) | LINECOP_NEXT_LINE | LINECOP_RESTART,
};

unsigned char check_ports(void)
{
    unsigned char status;
    sys_mem_select = SYS_MEM_SELECT_VIDEO_WINDOW | 2;
    sys_alt_write_page = SYS_ALT_WRITE_PAGE_PAGE0;
    kuvo_set_upper_page(5);
    kuvo_set_low_page(KUVO_LINECOP_PAGE);
    kuvo_irq_enable(SYS_IRQ_TIMER | SYS_IRQ_KEYBOARD);
    kuvo_irq_ack(SYS_IRQ_ACK_TIMER | SYS_IRQ_ACK_AUDIO(2));
    kuvo_timer_seed(KUVO_TIMER_SEED(4096));
    ps2_lines = PS2_LINES_KBD_CLOCK;
    sd_spi = SD_CMD(SD_CMD_GO_IDLE_STATE);
    pic_lines = PIC_LINES_CLOCK | PIC_LINES_DATA;
    audio_enable = AUDIO_CHANNEL(0) | AUDIO_CHANNEL(3);
    status = sys_irq_status;
    if (kuvo_key_waiting())
        status ^= ps2_kbd_data;
    vreg_raster_lo = status;
    return status;
}

unsigned char check_banked(void)
{
    unsigned char flags = sys_hw_flags;
    kuvo_audio_set(1, AUDIO_PERIOD, KUVO_AUDIO_PERIOD(4000));
    kuvo_audio_write(AUDIO_REG(0, AUDIO_VOLUME), AUDIO_MAX_VOLUME);
    if (kuvo_board_id_bit(5))
        flags |= 1;
    return flags;
}

int check_registers(void)
{
    unsigned char i;
    vreg_ext_vidctrl = VREG_EXT_VIDCTRL_EXTENDED;
    vreg_vidctrl = VREG_VIDCTRL_TILE | VREG_VIDCTRL_TILES_8X8;
    vreg_raster_ctrl = VREG_RASTER_CTRL_AXIS_H;
    vreg_window = VREG_WINDOW(6, 14);
    kuvo_raster_set(200);
    kuvo_set_palette(1, KUVO_RGB(15, 15, 0));
    kuvo_palette_target(1);
    kuvo_video_window_on(0x2000, 0x38);
    kuvo_sprite_window_on(3);
    kuvo_sprite_window[0x10] = 7;
    kuvo_sprite_window_off();
    kuvo_sprite_set(4, 300, 100, 257, 32);
    kuvo_sprites_on();
    vreg_plane_addr_hi(1) = 1;
    vreg_plane_modulo = 0xFF;

    blit_src_bank = 1;
    blit_dst_bank = 1;
    blit_src_mod = 0x30;
    blit_misc = BLIT_MISC_ASCENDING | BLIT_MISC_SRC_MOD_HI(0x130) | BLIT_MISC_DST_MOD_HI(0x130);
    blit_height = 7;
    blit_width = 15;

    for (i = 0; i < 4; i++)
        ((volatile unsigned int *)0x3000)[i] = linecop_program[i];
    kuvo_linecop_start(0x1000);

    math_table[0] = KUVO_MATHS_ONE;
    if (vreg_status & VREG_STATUS_VBLANK)
        kuvo_raster_ack();
    return kuvo_maths_mul(0, 0x1234);
}

void check_debug(const char *s)
{
    while (*s)
        kuvo_debug_char(*s++);
    kuvo_debug_exit(0);
}
