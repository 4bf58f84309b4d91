; Raster colour bars made by the LineCop.
; A planar screen of one bit plane, 400 x 240: colour 0 everywhere except a
; white (colour 1) vertical stripe 16 pixels wide at x 192-207. The LineCop
; program, written to system RAM 0x70000, rewrites palette entry 0 every
; eight lines from line 16 on: 30 bars, ramps of red, then green, then blue.
; The stripe keeps its colour; only the background changes.

page        equ 0x0206
vidctrl     equ 0x0201
window      equ 0x0202
modeparam   equ 0x0203
rasterctrl  equ 0x0204
lc_lo       equ 0x020D
lc_hi       equ 0x020E
planes      equ 0x0240

bars        equ 30
firstline   equ 16
barlines    equ 8

        org 0
        di
        ld hl,0x0FFF            ; palette entry 1: white
        ld (0x0002),hl

        ld hl,planeregs         ; plane 0 at video 0x10000, modulo 0
        ld de,planes
        ld bc,8
        ldir
        xor a                   ; one plane
        ld (modeparam),a

        ; The stripe: bytes 24 and 25 of every 50-byte line. No stack use
        ; while the video bank is on.
        ld a,0x08               ; vreg_page: bank 1 for the video bank writes
        ld (page),a
        ld a,0x20
        out (0x00),a
        ld hl,24
        ld de,50
        ld b,240
        ld a,0xFF
stripe: ld (hl),a
        inc hl
        ld (hl),a
        dec hl
        add hl,de
        djnz stripe
        xor a
        out (0x00),a

        ld a,0x04
        ld (rasterctrl),a
        ld a,0x6F               ; columns 96-495
        ld (window),a
        xor a
        ld (rasterctrl),a
        ld a,0x2C               ; lines 16-255
        ld (window),a
        xor a                   ; planar mode
        ld (vidctrl),a

        ; The LineCop program, through RAM page 14 at 0x8000 (RAM 0x70000).
        ld a,0x0E
        out (0x00),a
        ld hl,0x8000
        ld (hl),firstline       ; wait for the first bar
        inc hl
        ld (hl),0xC0
        inc hl
        ld ix,colours
        ld c,firstline+barlines ; the line after this bar
        ld b,bars
bar:    ld (hl),0x00            ; pointer := palette byte 0
        inc hl
        ld (hl),0x80
        inc hl
        ld a,(ix+0)             ; green and blue, pointer + 1
        ld (hl),a
        inc hl
        ld (hl),0x40
        inc hl
        ld a,(ix+1)             ; red
        ld (hl),a
        inc hl
        ld (hl),0x00
        inc hl
        ld (hl),c               ; wait for the next bar
        inc hl
        ld (hl),0xC0
        inc hl
        inc ix
        inc ix
        ld a,c
        add a,barlines
        ld c,a
        djnz bar
        dec hl                  ; after the last bar: wait for line 0x1FF,
        ld (hl),0xC1            ; which never comes
        dec hl
        ld (hl),0xFF

        xor a
        out (0x00),a
        ld (lc_hi),a
        inc a
        ld (lc_lo),a            ; start 0x70000, running
        halt

planeregs:
        db 0x00,0x00,0x01,0x00  ; slot 0: 0x10000; byte 3 resets the plane counter
        db 0x00,0x40,0x01,0x00  ; slot 1: byte 3 sets modulo 0

colours:                        ; green << 4 | blue, red
        db 0x00,0x02, 0x00,0x05, 0x00,0x08, 0x00,0x0B, 0x00,0x0E
        db 0x00,0x0E, 0x00,0x0B, 0x00,0x08, 0x00,0x05, 0x00,0x02
        db 0x20,0x00, 0x50,0x00, 0x80,0x00, 0xB0,0x00, 0xE0,0x00
        db 0xE0,0x00, 0xB0,0x00, 0x80,0x00, 0x50,0x00, 0x20,0x00
        db 0x02,0x00, 0x05,0x00, 0x08,0x00, 0x0B,0x00, 0x0E,0x00
        db 0x0E,0x00, 0x0B,0x00, 0x08,0x00, 0x05,0x00, 0x02,0x00

        if $ > 0x200
        error "boot ROM larger than 512 bytes"
        endif
