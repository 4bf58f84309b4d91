; Memory map check, run from the boot ROM.
;
; Writes distinct bytes through every paging register (low page, upper page
; with pages 0 and 1 and "page 0 allowed", alternate write page, video window,
; registers off, boot ROM off) and reads them back through other mappings.
; Each failed check prints its letter on the console port (0x3E); at the end
; the program prints "paging ok" when all passed, and writes the number of
; failures to the exit port (0x3F).
;
; The stack sits at 0x0FFE, in the low page's always-RAM block, so a call
; returns through the same mapping it was made in. No call is made while the
; boot ROM is off.

CONSOLE         equ 0x3E
EXIT            equ 0x3F
P_MEMSEL        equ 0x00        ; sys_mem_select
P_ALTWR         equ 0x0B        ; sys_alt_write_page
P_LOWPG         equ 0x20        ; sys_low_page
P_VRAMLOC       equ 0x21        ; sys_vram_location
RAMCODE         equ 0x4000      ; where the ROM-off part runs (low page 0)

; Fails with letter unless the byte at addr is val.
CHECK   macro addr, val, letter
        call check
        dw addr
        db val, letter
        endm

; Fails with letter unless A is val.
CHECKA  macro val, letter
        call checka
        db val, letter
        endm

POKE    macro addr, val
        ld a,val
        ld (addr),a
        endm

SETREG  macro port, val
        ld a,val
        out (port),a
        endm

        org 0
        di
        jp main
romsig: db 0xA5                 ; a ROM byte the program knows

main:   ld sp,0x1000
        ld iy,0                 ; failure count

; ---- Low page: 0x1234 of page 0 and of page 11 are different bytes.
        POKE 0x1234, 0x11       ; RAM 0x01234
        SETREG P_LOWPG, 0xFB    ; bits 3-0 only: page 11
lowpage_set:
        in a,(P_LOWPG)
        CHECKA 0x0B, 'a'
        POKE 0x1234, 0xBB       ; RAM 0x59234
        CHECK 0x1234, 0xBB, 'b'
        SETREG P_LOWPG, 0x00
        CHECK 0x1234, 0x11, 'c'

; ---- Upper page: page 11 at 0x8000 shows the same RAM.
        SETREG P_MEMSEL, 0x0B
        CHECK 0x9234, 0xBB, 'd'
        SETREG P_MEMSEL, 0x05
        POKE 0x8000, 0x55       ; RAM 0x28000
        CHECK 0x8000, 0x55, 'e'
; Pages 1 and 0 both show page 1 (RAM 0x08000), which page 5's write missed.
        SETREG P_MEMSEL, 0x01
        CHECK 0x8000, 0x00, 'f'
        POKE 0x8000, 0x11       ; RAM 0x08000
        SETREG P_MEMSEL, 0x00
        CHECK 0x8000, 0x11, 'g'
; "Page 0 allowed": page 0 reads RAM 0x00000-0x07FFF...
        SETREG P_ALTWR, 0x20
        CHECK 0x9234, 0x11, 'h' ; RAM 0x01234
; ...while a write there still lands in page 1.
        POKE 0x9000, 0x77       ; RAM 0x09000
        CHECK 0x9000, 0x00, 'i' ; RAM 0x01000, untouched
        SETREG P_ALTWR, 0x00
        CHECK 0x9000, 0x77, 'j'

; ---- Alternate write page 7: writes go to RAM 0x38000, reads stay put.
        SETREG P_ALTWR, 0x07
        SETREG P_MEMSEL, 0x10
        POKE 0x9000, 0x99       ; RAM 0x39000
        CHECK 0x9000, 0x77, 'k'
        SETREG P_MEMSEL, 0x07
        CHECK 0x9000, 0x99, 'l'
; Alternate page 0 writes page 1, or page 0 when page 0 is allowed.
        SETREG P_ALTWR, 0x00
        SETREG P_MEMSEL, 0x10
        POKE 0x9200, 0xB0       ; RAM 0x09200
        SETREG P_ALTWR, 0x20
        POKE 0x9100, 0xA0       ; RAM 0x01100
        SETREG P_ALTWR, 0x00
        SETREG P_MEMSEL, 0x00
        CHECK 0x9200, 0xB0, 'm'
        CHECK 0x1100, 0xA0, 'n'
        CHECK 0x9100, 0x00, 'o'

; ---- Registers off: 0x0200-0x07FF is RAM for reads and writes.
        POKE 0x0320, 0x5A       ; a line-draw register, not RAM
        SETREG P_ALTWR, 0x80
        CHECK 0x0320, 0x00, 'p'
        POKE 0x0320, 0xC3       ; RAM 0x00320
        POKE 0x0700, 0x71       ; RAM 0x00700
        CHECK 0x0700, 0x71, 'q' ; not the video status
        SETREG P_ALTWR, 0x00
        CHECK 0x0320, 0xC3, 'r' ; registers read back as RAM

; ---- Video window at 0x2000 (the reset base): video memory both ways.
        SETREG P_MEMSEL, 0x40
        POKE 0x2345, 0x6B       ; video memory 0x00345
        CHECK 0x2345, 0x6B, 's'
        SETREG P_MEMSEL, 0x00
        CHECK 0x2345, 0x00, 't' ; RAM 0x02345, untouched
; At 0x8000 the window answers reads only; writes go to RAM.
        SETREG P_VRAMLOC, 0x0C  ; (0x0C AND 7) x 0x2000
        SETREG P_MEMSEL, 0x40
        CHECK 0x8345, 0x6B, 'u'
        POKE 0x8345, 0x3C       ; RAM 0x08345
        CHECK 0x8345, 0x6B, 'v'
        CHECK 0x2345, 0x00, 'w' ; 0x2000 is RAM again
        SETREG P_VRAMLOC, 0x08  ; (0x08 AND 7) is 0, which means 0x2000
        CHECK 0x2345, 0x6B, 'x'
        SETREG P_MEMSEL, 0x00
        CHECK 0x8345, 0x3C, 'y'

; ---- Boot ROM: a write there reaches the palette, the ROM keeps its byte.
        POKE romsig, 0x5A
        CHECK romsig, 0xA5, 'z'
; ROM off turns 0x0000-0x01FF into RAM, so that part runs from RAM.
        ld hl,romoff
        ld de,RAMCODE
        ld bc,romoff_end - romoff
        ldir
        jp RAMCODE

; Copied to RAMCODE; leaves its readings in B, C and H.
romoff: SETREG P_ALTWR, 0x40
romoff_set:
        ld a,(romsig)
        ld b,a                  ; RAM under the ROM: the palette write missed it
        POKE romsig, 0xE5
        ld a,(romsig)
        ld c,a                  ; RAM has it now
        SETREG P_ALTWR, 0x00
        ld a,(romsig)
        ld h,a                  ; the ROM again
        jp romoff_back
romoff_end:

romoff_back:
        ld a,b
        CHECKA 0x00, 'A'
        ld a,c
        CHECKA 0xE5, 'B'
        ld a,h
        CHECKA 0xA5, 'C'

; ---- Report.
        push iy
        pop bc
        ld a,c
        or a
        jr nz,failed
        ld hl,okmsg
print:  ld a,(hl)
        or a
        jr z,exit
        out (CONSOLE),a
        inc hl
        jr print
failed: ld a,10
        out (CONSOLE),a
exit:   ld a,c
        out (EXIT),a
        halt

okmsg:  db "paging ok", 10, 0

; The checks read their operands from the bytes after the call and return
; past them. They change A, DE and the flags.
check:  ex (sp),hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld a,(de)
        jr compare
checka: ex (sp),hl
compare:
        cp (hl)
        inc hl
        jr z,passed
        ld a,(hl)
        out (CONSOLE),a
        inc iy
passed: inc hl
        ex (sp),hl
        ret

        if $ > 0x200
        .error The program does not fit the 512-byte boot ROM
        endif
