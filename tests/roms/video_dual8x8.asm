; Extended 8x8 tile screen with two playfields, 400 x 240 window.
; Bottom layer (playfield 0): a checkerboard of tiles 1 and 2.
; Top layer (playfield 1): tile 3, an "L" of colour 12 on a transparent
; background, placed on every other tile in the four flip variants
; (none, mirrored, upside down, both), cycling along each row.

page        equ 0x0206
vidctrl     equ 0x0201
window      equ 0x0202
rasterctrl  equ 0x0204
extctrl     equ 0x020C

        org 0
        di
        ld hl,palette
        ld de,0x0000
        ld bc,32
        ldir

        ; tiles 1-3 at video 0x0040-0x00FF (bank 0)
        ld a,0x20
        out (0x00),a
        ld hl,0x0040
        ld bc,64
t1:     ld (hl),5               ; tile 1: colour 5
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,t1
        ld bc,64
t2:     ld (hl),8               ; tile 2: colour 8
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,t2
        ld b,64                 ; tile 3: the L, rows 0-7 of column 1, row 6 of columns 1-6
t3:     ld a,l
        and 7                   ; column
        ld c,a
        ld a,l
        rrca
        rrca
        rrca
        and 7                   ; row
        ld e,0
        cp 6
        jr nz,t3col
        ld a,c
        cp 1
        jr c,t3put
        cp 7
        jr nc,t3put
        ld e,12
        jr t3put
t3col:  ld a,c
        cp 1
        jr nz,t3put
        ld e,12
t3put:  ld (hl),e
        inc hl
        djnz t3

        ; the maps live in bank 7 (video 0x70000): vreg_page bits 5-3 = 7
        xor a
        out (0x00),a
        ld a,0x38
        ld (page),a
        ld a,0x20
        out (0x00),a

        ; playfield 0: low bytes at 0x0000, high bytes (all 0) at 0x0800; 30 rows of 64.
        ; No stack use from here on: with the bank on, pushes would land in video memory.
        ld hl,0x0000
        ld ix,0x0800
        ld d,0
p0row:  ld e,0
p0col:  ld a,d
        xor e
        and 1
        inc a                   ; tile 1 or 2
        ld (hl),a
        ld (ix+0),0
        inc hl
        inc ix
        inc e
        ld a,e
        cp 64
        jr nz,p0col
        inc d
        ld a,d
        cp 30
        jr nz,p0row

        ; playfield 1 at 0x2000 (high bytes at 0x2800): tile 3 on even columns,
        ; flipped by (column / 2) AND 3; odd columns tile 0, all transparent
        ld hl,0x2000
        ld ix,0x2800
        ld d,0
p1row:  ld e,0
p1col:  ld a,e
        and 1
        ld a,0
        ld c,0
        jr nz,p1put
        ld a,e
        rrca
        rrca
        rrca
        and 0xC0                ; column bits 2-1 become flip bits 7-6 of the high byte
        ld c,a
        ld a,3
p1put:  ld (hl),a
        ld (ix+0),c
        inc hl
        inc ix
        inc e
        ld a,e
        cp 64
        jr nz,p1col
        inc d
        ld a,d
        cp 30
        jr nz,p1row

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
        ld a,0x01               ; extended tile mode, decoded by the vreg_vidctrl write that follows
        ld (extctrl),a
        ld a,0x89               ; tile mode, 8x8 tiles, two playfields
        ld (vidctrl),a
        halt

palette:
        db 0x00,0x00, 0x00,0x0F, 0xF0,0x00, 0xFF,0x00
        db 0x0F,0x0F, 0x8F,0x00, 0xF8,0x0F, 0x44,0x04
        db 0x80,0x08, 0x0F,0x0F, 0xF0,0x0F, 0x48,0x0C
        db 0xFF,0x0F, 0xC0,0x0C, 0x0C,0x00, 0xFF,0x0F
