; Legacy tile screen: one playfield of 16x16 tiles, map buffer A, tile bank 0,
; a 400 x 240 window (columns 96-495, lines 16-255).
; Four tiles (8-11) are drawn by the processor through the 64 KB video bank;
; the map shows them in diagonal bands: tile 8 + ((row + column) AND 3).

vidctrl     equ 0x0201
window      equ 0x0202
rasterctrl  equ 0x0204

        org 0
        di
        ld hl,palette           ; palette entries 0-15 (writes below 0x200 reach the palette)
        ld de,0x0000
        ld bc,32
        ldir

        ld a,0x20               ; sys_mem_select: writes go to the video bank (bank 0)
        out (0x00),a

        ; tile 8: solid colour 1
        ld hl,0x0800
        ld bc,256
fill8:  ld (hl),1
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,fill8

        ; tile 9: vertical stripes, two pixels of colour 2, two of colour 3
        ld hl,0x0900
        ld b,0                  ; 256 pixels
stripe: ld a,l
        and 2
        rrca
        add a,2
        ld (hl),a
        inc hl
        djnz stripe

        ; tile 10: horizontal bands of colours 4-7, four rows each
        ld hl,0x0A00
        ld b,0
bands:  ld a,l
        rlca
        rlca
        and 3
        add a,4
        ld (hl),a
        inc hl
        djnz bands

        ; tile 11: a frame of colour 9 around colour 10
        ld hl,0x0B00
        ld b,0
frame:  ld a,l
        and 0x0F                ; column
        jr z,edge
        cp 15
        jr z,edge
        ld a,l
        and 0xF0                ; row
        jr z,edge
        cp 0xF0
        jr z,edge
        ld (hl),10
        jr next
edge:   ld (hl),9
next:   inc hl
        djnz frame

        ; map buffer A of playfield 0: 18 rows of 32 entries
        ld hl,0x0000
        ld d,0                  ; row
mrow:   ld e,0                  ; column
mcol:   ld a,d
        add a,e
        and 3
        add a,8
        ld (hl),a
        inc hl
        inc e
        ld a,e
        cp 32
        jr nz,mcol
        inc d
        ld a,d
        cp 18
        jr nz,mrow

        xor a                   ; back to the normal map: the registers are reachable again
        out (0x00),a
        ld a,0x04               ; vreg_window sets left and right
        ld (rasterctrl),a
        ld a,0x6F               ; columns 96-495
        ld (window),a
        xor a                   ; vreg_window sets top and bottom
        ld (rasterctrl),a
        ld a,0x2C               ; lines 16-255
        ld (window),a
        ld a,0x01               ; tile mode, legacy, one playfield
        ld (vidctrl),a
        halt

; 16 colours: low byte green << 4 | blue, high byte red
palette:
        db 0x00,0x00, 0x00,0x0F, 0xF0,0x00, 0xFF,0x00
        db 0x0F,0x0F, 0x8F,0x00, 0xF8,0x0F, 0x44,0x04
        db 0x80,0x08, 0x0F,0x0F, 0xF0,0x0F, 0x48,0x0C
        db 0x84,0x04, 0xC0,0x0C, 0x0C,0x00, 0xFF,0x0F
