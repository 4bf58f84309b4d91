; Planar screen: four bit planes (16 colours), 400 x 240 window, modulo 0.
; Plane 0 = 0xAA, plane 1 = 0xCC, plane 2 = 0xF0 in every byte; bit 7 is the
; leftmost pixel, so every group of eight pixels shows colours 7,6,5,4,3,2,1,0.
; Plane 3 is 0x00 or 0xFF in bands of eight lines, adding 8 to the colour on
; every other band.
; The planes lie at video 0x10000, 0x14000, 0x18000 and 0x1C000 (bank 1).

page        equ 0x0206
vidctrl     equ 0x0201
window      equ 0x0202
modeparam   equ 0x0203
rasterctrl  equ 0x0204
planes      equ 0x0240

bytes       equ 50 * 240            ; one plane: 50 bytes per line, 240 lines

        org 0
        di
        ld hl,palette
        ld de,0x0000
        ld bc,32
        ldir

        ; plane registers: slots 0-3 at 0x240 + 4 * slot (bytes 0-2 = address)
        ld hl,planeregs
        ld de,planes
        ld bc,16
        ldir                    ; byte 3 of slot 0 resets the plane counter, of slot 1 sets modulo 0
        ld a,0x03               ; planar mode: four planes
        ld (modeparam),a

        ld a,0x08               ; vreg_page: bank 1 for the video bank writes
        ld (page),a
        ld a,0x20
        out (0x00),a

        ; No stack use while the bank is on: pushes would land in video memory.
        ld hl,0x0000
        ld e,0xAA
        ld bc,bytes
fill0:  ld (hl),e
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,fill0
        ld hl,0x4000
        ld e,0xCC
        ld bc,bytes
fill1:  ld (hl),e
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,fill1
        ld hl,0x8000
        ld e,0xF0
        ld bc,bytes
fill2:  ld (hl),e
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,fill2

        ; plane 3: 30 bands of 8 lines (400 bytes), alternating 0x00 and 0xFF
        ld hl,0xC000
        ld e,0
        ld d,30
band:   ld bc,400
bandb:  ld (hl),e
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,bandb
        ld a,e
        cpl
        ld e,a
        dec d
        jr nz,band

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
        halt

planeregs:
        db 0x00,0x00,0x01,0x00  ; slot 0: 0x10000; byte 3 resets the plane counter
        db 0x00,0x40,0x01,0x00  ; slot 1: 0x14000; byte 3: modulo 0
        db 0x00,0x80,0x01,0x00  ; slot 2: 0x18000
        db 0x00,0xC0,0x01,0x00  ; slot 3: 0x1C000

palette:
        db 0x00,0x00, 0x00,0x0F, 0xF0,0x00, 0xFF,0x00
        db 0x0F,0x0F, 0x8F,0x00, 0xF8,0x0F, 0x44,0x04
        db 0x80,0x08, 0x0F,0x0F, 0xF0,0x0F, 0x48,0x0C
        db 0x84,0x04, 0xC0,0x0C, 0x0C,0x00, 0xFF,0x0F
