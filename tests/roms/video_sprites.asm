; Sprites over a legacy tile screen: a checkerboard of dark blue and dark grey
; 16x16 tiles in a 400 x 240 window (columns 96-495, lines 16-255), and seven
; sprites drawn from three definitions made through the sprite window:
;   definition 0: a red diamond with a yellow centre
;   definition 1: a green ring two pixels thick, transparent inside
;   definitions 2-3: a 32-line bar, columns 4-11, white and magenta stripes
;                    of four lines
; Three sprites move during the first six vertical blanks (polling vreg_status
; bit 0), then the program halts, so the picture after that is fixed:
;   sprite 0 diamond  x 110 -> 134 (+4 a frame), y 40
;   sprite 1 ring     x 200,        y 60 -> 78 (+3 a frame)
;   sprite 2 bar      x 150 -> 162, y 100 -> 112 (+2, +2)
; and four stand still: sprite 3, a diamond over the ring's final place (it
; lies over the ring: higher numbers are drawn later); sprite 4, a ring half
; past the right edge (x 488); sprite 5, a diamond half past the left edge
; (x 88); sprite 6, a bar cut off by the bottom (y 236).

vidctrl     equ 0x0201
window      equ 0x0202
rasterctrl  equ 0x0204
sprctrl     equ 0x0207
sprites     equ 0x0400
status      equ 0x0700

        org 0
        di
        ld sp,0x8000
        ld hl,palette           ; palette entries 0-8
        ld de,0x0000
        ld bc,18
        ldir

        ; ---- sprite definitions, through the sprite window (sprite page 0)
        ld a,0x80
        out (0x00),a

        ld hl,0x1000            ; definition 0: the diamond
diam:   ld a,l
        and 0x0F
        call fold
        ld c,a
        ld a,l
        rrca
        rrca
        rrca
        rrca
        and 0x0F
        call fold
        add a,c                 ; distance from the centre, 0-14
        ld b,4                  ; yellow inside 4
        cp 4
        jr c,dput
        ld b,3                  ; red inside 8
        cp 8
        jr c,dput
        ld b,0
dput:   ld (hl),b
        inc l
        jr nz,diam

        inc h                   ; definition 1: the ring (columns and rows 0, 1, 14, 15)
ring:   ld a,l
        add a,2
        and 0x0C
        jr z,redge
        ld a,l
        add a,0x20
        and 0xC0
        jr nz,rnext
redge:  ld (hl),5
rnext:  inc l
        jr nz,ring

        inc h                   ; definitions 2-3: the bar
bar:    ld a,l
        and 0x0F
        sub 4
        cp 8
        jr nc,bnext             ; columns 0-3 and 12-15 stay transparent
        ld (hl),6
        bit 6,l
        jr z,bnext
        ld (hl),8
bnext:  inc hl
        ld a,h
        cp 0x14
        jr nz,bar

        ; ---- tiles 8 (colour 1) and 9 (colour 2) and the map, through the video bank
        ld a,0x20
        out (0x00),a
        ld hl,0x0800
tfill:  ld a,h
        sub 7
        ld (hl),a
        inc hl
        ld a,h
        cp 0x0A
        jr nz,tfill

        ld hl,0x0000            ; map buffer A: 18 rows of 32 entries
        ld d,0
mrow:   ld e,0
mcol:   ld a,d
        add a,e
        and 1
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

        xor a                   ; the normal map again: registers reachable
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

        ld hl,sprtab            ; seven sprites, four registers each
        ld de,sprites
        ld bc,28
        ldir
        ld a,0x01               ; sprites on, height mode 0
        ld (sprctrl),a

        ; ---- six frames of movement, each in the vertical blank
        ld d,110                ; sprite 0 x
        ld e,60                 ; sprite 1 y
        ld hl,150*256+100       ; sprite 2 x, y
        ld b,6
frame:
wactive:
        ld a,(status)
        and 1
        jr nz,wactive
wblank: ld a,(status)
        and 1
        jr z,wblank
        ld a,d
        add a,4
        ld d,a
        ld (sprites+0),a
        ld a,e
        add a,3
        ld e,a
        ld (sprites+6),a
        inc h
        inc h
        ld a,h
        ld (sprites+8),a
        inc l
        inc l
        ld a,l
        ld (sprites+10),a
        djnz frame
        halt

; A column or row 0-15 folded to its distance from the middle line: 7-0, 0-7.
fold:   bit 3,a
        jr nz,fold8
        xor 7
        ret
fold8:  xor 8
        ret

; x low, register 1 (height 16 = 0x10, 32 = 0x20; bit 0 = x bit 8), y, definition
sprtab:
        db 110, 0x10,  40, 0
        db 200, 0x10,  60, 1
        db 150, 0x20, 100, 2
        db 208, 0x10,  74, 0
        db 0xE8, 0x11, 200, 1
        db  88, 0x10, 200, 0
        db  44, 0x21, 236, 2    ; x 300

; low byte green << 4 | blue, high byte red
palette:
        db 0x00,0x00            ; 0 black
        db 0x06,0x00            ; 1 dark blue
        db 0x33,0x03            ; 2 dark grey
        db 0x00,0x0F            ; 3 red
        db 0xF0,0x0F            ; 4 yellow
        db 0xF0,0x00            ; 5 green
        db 0xFF,0x0F            ; 6 white
        db 0xFF,0x00            ; 7 cyan
        db 0x0F,0x0F            ; 8 magenta
