; One of each thing the video's event log records, in the second frame after
; the reset (the log starts with a frame). In the first frame the program puts
; a LineCop program at 0x70000 and starts it, then waits a little more than a
; frame. The LineCop, from then on every frame:
;   wait for line 120; pointer := palette byte 0x12; write 0x34; wait for 0x1FF
; In the second frame, from about line 26 on, the processor writes (each at
; its label):
;   ev_reg      vreg_page 0x05                      a register
;   ev_pal      palette byte 0x10 := 0x5A           the target palette (0)
;   ev_spr      sprite register 0x400 := 0x21
;   ev_sprctrl  vreg_sprctrl 0x01                   a register
;   ev_rlo      vreg_raster_lo 200
;   ev_rctrl    vreg_raster_ctrl 0x02               raster enabled, line 200
; then polls vreg_status bit 3 (interrupts stay off) until the request is
; raised at line 200, and
;   ev_ack      vreg_raster_ctrl 0x80               acknowledges it
;   ev_misc     blit_misc 0x40                      ascending
;   ev_dst      blit_dst_lo 0x00, blit_dst_hi 0x10  (one LD of HL, two writes)
;   ev_hgt      blit_height 1
;   ev_wid      blit_width 15                       copies 16 x 2 bytes from
;                                                   video 0x00000 to 0x01000
; and halts.

page        equ 0x0206
sprctrl     equ 0x0207
rasterctrl  equ 0x0204
raster_lo   equ 0x0205
lc_lo       equ 0x020D
lc_hi       equ 0x020E
blit_dst    equ 0x0212
blit_height equ 0x0216
blit_width  equ 0x0217
blit_misc   equ 0x0218
status      equ 0x0700

        org 0
        di
        ld a,0x0E               ; RAM page 14 (0x70000) at 0x8000
        out (0x00),a
        ld hl,linecop
        ld de,0x8000
        ld bc,8
        ldir
        xor a
        out (0x00),a
        ld (lc_hi),a
        inc a
        ld (lc_lo),a            ; start 0x70000, running

        ld bc,0x3400            ; 13312 x 26 T-states: into the next frame
delay:  dec bc
        ld a,b
        or c
        jr nz,delay

        ld a,0x05
ev_reg: ld (page),a
        ld a,0x5A
ev_pal: ld (0x0010),a
        ld a,0x21
ev_spr: ld (0x0400),a
        ld a,0x01
ev_sprctrl:
        ld (sprctrl),a
        ld a,200
ev_rlo: ld (raster_lo),a
        ld a,0x02
ev_rctrl:
        ld (rasterctrl),a
wait:   ld a,(status)
        and 0x08
        jr z,wait
        ld a,0x80
ev_ack: ld (rasterctrl),a

        ld a,0x40
ev_misc:
        ld (blit_misc),a
        ld hl,0x1000
ev_dst: ld (blit_dst),hl
        ld a,1
ev_hgt: ld (blit_height),a
        ld a,15
ev_wid: ld (blit_width),a
        halt

linecop:
        dw 0xC000 + 120         ; wait for line 120
        dw 0x8000 + 0x012       ; pointer := palette byte 0x12
        dw 0x0034               ; write 0x34
        dw 0xC1FF               ; wait for a line that never comes

        if $ > 0x200
        error "boot ROM larger than 512 bytes"
        endif
