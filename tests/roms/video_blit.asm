; Chunky screen (400 x 240, one byte per pixel, 400 bytes a line from video
; 0x00000) put together by the blitter from a few source blocks that the
; program first draws into bank 4:
;
;   0x40000  a 16x16 tile: dark blue frame, light grey inside, red diagonals
;   0x40100  a 16x16 checkerboard of 4x4 squares: white and 0 (transparent)
;   0x40200  one 400-byte line of 16 colour bands, 25 pixels each (16-31)
;   0x40400  four bytes of colour 15
;
; The blits, in order:
;   - the background: every line a copy of the band line, in two halves of 200
;     bytes with a source modulo of -200 (the same 200 bytes for every line)
;     and a destination modulo of 200 (skipping the other half);
;   - 12 tiles at lines 24-39, columns 8 + 32 n (destination modulo 384);
;   - 12 small tiles at lines 68-75, columns 12 + 32 n: the middle 8x8 of the
;     tile, cut out with a source modulo of 8;
;   - 12 tiles at lines 112-127;
;   - 12 checkerboards, transparent, at lines 120-135, columns 16 + 32 n: over
;     the lower half of those tiles and the bands under them;
;   - 12 checkerboards, opaque, at lines 160-175 (their holes come out black;
;     each blit runs from bank 0 into bank 1 on the way);
;   - a magenta bar, lines 200-203, columns 40-296: a one-byte-wide column of
;     four, then spread to the right by an overlapping copy one byte ahead of
;     its source;
;   - a tile at lines 200-215, columns 330-345 asked for as a descending blit:
;     refused, so the bands show there.
;
; Everything fits in the 512-byte boot ROM.

page        equ 0x0206
vidctrl     equ 0x0201
window      equ 0x0202
rasterctrl  equ 0x0204
planes      equ 0x0240
blit_first  equ 0x0210          ; blit_src_lo ... blit_height
blit_dst    equ 0x0212          ; blit_dst_lo, blit_dst_hi
blit_width  equ 0x0217
blit_misc   equ 0x0218          ; blit_misc, blit_src_bank, blit_dst_bank

ASC         equ 0x40            ; blit_misc bit 6: ascending
TRANSP      equ 0x80            ; blit_misc bit 7: skip zero source bytes

; A run of `count` blits whose destinations are `step` bytes apart: the
; register values in the order the loop below writes them (blit_width last,
; since writing it runs the copy). Addresses are 16 bits within their 64 KB
; bank; modulos are -512 to 511, their bits 9-8 going into blit_misc.
BLIT    macro count, step, sbank, src, dbank, dst, wid, hgt, smod, dmod, flags
        db count
        db (src) and 0xFF, (src) shr 8, (dst) and 0xFF, (dst) shr 8
        db (smod) and 0xFF, (dmod) and 0xFF, hgt
        db flags or (((smod) shr 8) and 3) or ((((dmod) shr 8) and 3) shl 2), sbank, dbank
        db wid, step
        endm

        org 0
        di
        ld hl,palette           ; colours 0-15
        ld de,0x0000
        ld bc,32
        ldir
        ex de,hl                ; colours 16-31: blue, through grey, to yellow
        ld a,0x0F
        ld b,0
ramp:   ld (hl),a               ; green and blue
        inc hl
        ld (hl),b               ; red
        inc hl
        add a,15
        inc b
        bit 4,b
        jr z,ramp

        ; the source blocks, through the 64 KB bank window onto bank 4
        ld a,0x20               ; vreg_page bits 5-3 = 4
        ld (page),a
        out (0x00),a            ; bit 5: video bank writes
        ; No stack use while the bank is on: pushes would land in video memory.
        ld hl,0x0000
gen:    ld a,l
        and 15
        ld e,a                  ; x
        xor l
        rrca
        rrca
        rrca
        rrca
        ld d,a                  ; y
        xor e                   ; checkerboard: (x xor y) bit 2
        and 4
        jr z,hole
        ld a,12
hole:   inc h
        ld (hl),a
        dec h
        ld c,2                  ; tile: the frame...
        ld a,e
        or a
        jr z,put
        cp 15
        jr z,put
        ld a,d
        or a
        jr z,put
        cp 15
        jr z,put
        ld c,4                  ; ...the diagonals...
        ld a,e
        cp d
        jr z,put
        add a,d
        cp 15
        jr z,put
        ld c,3                  ; ...and the inside
put:    ld (hl),c
        inc l
        jr nz,gen
        ld hl,0x0200            ; the band line: colours 16-31, 25 bytes each
        ld c,16
bands:  ld b,25
band:   ld (hl),c
        inc hl
        djnz band
        inc c
        bit 5,c
        jr z,bands
        ld hl,0x0400
        ld b,4
bar:    ld (hl),15
        inc hl
        djnz bar
        xor a
        out (0x00),a

        ; the blits
        ld sp,0x1000
        ld hl,blits
entry:  ld a,(hl)               ; count; 0 ends the list
        or a
        jr z,show
        inc hl
        push af
        inc hl
        inc hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        dec hl
        dec hl
        dec hl
        push de                 ; the first destination
        ld de,blit_first
        ld bc,7
        ldir
        ld de,blit_misc
        ld bc,3
        ldir
        ld c,(hl)               ; width
        inc hl
        ld e,(hl)               ; step
        inc hl
        ld d,0
        ex (sp),hl
        pop ix                  ; the next entry
        pop af
        ld b,a
again:  ld (blit_dst),hl        ; the other registers keep their values
        ld a,c
        ld (blit_width),a       ; runs the blit
        add hl,de
        djnz again
        push ix
        pop hl
        jr entry

        ; chunky mode from video 0x00000 (plane slot 0), modulo 0, 400 x 240 window
show:   ld hl,planes
        ld b,8
plane:  ld (hl),a
        inc hl
        djnz plane
        ld a,0x04
        ld (rasterctrl),a
        ld a,0x6F               ; columns 96-495
        ld (window),a
        xor a
        ld (rasterctrl),a
        ld a,0x2C               ; lines 16-255
        ld (window),a
        ld a,0x80               ; chunky mode
        ld (vidctrl),a
        halt

blits:
        ; the background (lines 0-239) in two halves
        BLIT 1, 0, 4, 0x0200, 0, 0, 199, 239, -200, 200, ASC
        BLIT 1, 0, 4, 0x02C8, 0, 200, 199, 239, -200, 200, ASC
        BLIT 12, 32, 4, 0x0000, 0, 24 * 400 + 8, 15, 15, 0, 384, ASC
        BLIT 12, 32, 4, 0x0044, 0, 68 * 400 + 12, 7, 7, 8, 392, ASC
        BLIT 12, 32, 4, 0x0000, 0, 112 * 400 + 8, 15, 15, 0, 384, ASC
        BLIT 12, 32, 4, 0x0100, 0, 120 * 400 + 16, 15, 15, 0, 384, ASC or TRANSP
        BLIT 12, 32, 4, 0x0100, 0, 160 * 400 + 16, 15, 15, 0, 384, ASC
        ; the bar: line 200 starts at video 0x13880, in bank 1
        BLIT 1, 0, 4, 0x0400, 1, 0x3880 + 40, 0, 3, 0, 399, ASC
        BLIT 1, 0, 1, 0x3880 + 40, 1, 0x3880 + 41, 255, 3, 144, 144, ASC
        ; refused: descending
        BLIT 1, 0, 4, 0x0000, 1, 0x3880 + 330, 15, 15, 0, 384, 0
        db 0

; 12-bit colours: low byte green (7-4) and blue (3-0), high byte red.
palette:
        db 0x00,0x00, 0x00,0x00, 0x06,0x00, 0xCC,0x0C     ; 0 black, 2 dark blue, 3 light grey
        db 0x00,0x0F, 0x00,0x00, 0x00,0x00, 0x00,0x00     ; 4 red
        db 0x00,0x00, 0x00,0x00, 0x00,0x00, 0x00,0x00
        db 0xFF,0x0F, 0x00,0x00, 0x00,0x00, 0x0F,0x0F     ; 12 white, 15 magenta
palette_end:

        if palette_end > 0x200
        .error The program must fit in the boot ROM
        endif
