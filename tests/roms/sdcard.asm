; The SD card through its SPI port and the EEPROM through the configuration
; PIC, run from the boot ROM.
;
; Initialises the card (CMD0, then CMD55 + ACMD41), reads its CSD and CID,
; reads block 1 (byte address 0x200), writes block 2 (byte address 0x400)
; with the bytes 0x5A, 0x61, 0x68, ... (adding 7 each time), then reads
; block 2 back. Then it asks the PIC for a databurst of 8 EEPROM bytes from
; 0x001000. Every byte the card answers is printed on the console port
; (0x3E) as two hexadecimal digits, one line per command, and the EEPROM
; bytes on a last line:
;
;   CMD0            2 bytes     FF 01
;   CMD55           2 bytes     FF 00
;   ACMD41          2 bytes     FF 00
;   CMD9           21 bytes     FF 00 FE, the CSD, FF FF
;   CMD10          21 bytes     FF 00 FE, the CID, FF FF
;   CMD17 0x200   516 bytes     00 FE, the block, FF FF
;   CMD24 0x400     2 bytes     FF 00
;   the block       2 bytes     the data response and FF
;   CMD17 0x400   516 bytes     00 FE, the block, FF FF
;   databurst       8 bytes     EEPROM 0x001000-0x001007
;
; and the run ends through the exit port (0x3F) with status 0.

CONSOLE         equ 0x3E
EXIT            equ 0x3F
SPI             equ 0x0A        ; the card's data port
PIC             equ 0x0D        ; the configuration PIC's clock and data lines

        org 0
        di
        ld sp,0                 ; stack at the top of page 1
        ld hl,frames            ; cmd walks through the frames in order

        call cmd                ; CMD0
        ld de,2
        call rdhex
        call cmd                ; CMD55
        ld de,2
        call rdhex
        call cmd                ; ACMD41
        ld de,2
        call rdhex
        call cmd                ; CMD9
        ld de,21
        call rdhex
        call cmd                ; CMD10
        ld de,21
        call rdhex
        call cmd                ; CMD17, block 1
        ld de,516
        call rdhex
        call cmd                ; CMD24, block 2
        ld de,2
        call rdhex

        ld a,0xFF               ; an idle byte before the start token
        out (SPI),a
        ld a,0xFE               ; the start token
        out (SPI),a
        ld de,512
        ld b,0x5A
wrloop: ld a,b
        out (SPI),a
        add a,7
        ld b,a
        dec de
        ld a,d
        or e
        jr nz,wrloop
        ld a,0xFF               ; two CRC bytes, not checked
        out (SPI),a
        out (SPI),a
        ld de,2
        call rdhex

        call cmd                ; CMD17, block 2
        ld de,516
        call rdhex

        ; The PIC takes one bit per rising clock edge on port 0x0D (bit 1
        ; clock, bit 0 data), most significant bit first; every command
        ; has its own 0x88 preamble.
        ld hl,burst
        ld e,burstend - burst
pbyte:  ld c,(hl)
        inc hl
        ld b,8
pbit:   xor a
        rl c
        adc a,0                 ; the bit
        out (PIC),a             ; clock low
        or 2
        out (PIC),a             ; clock high: the bit is taken
        djnz pbit
        dec e
        jr nz,pbyte
        ld e,8                  ; each rising edge brings the next EEPROM byte
pread:  xor a
        out (PIC),a
        ld a,2
        out (PIC),a
pwait:  in a,(0x09)             ; bit 4: a byte is ready
        bit 4,a
        jr z,pwait
        in a,(PIC)
        call hex
        dec e
        jr nz,pread
        ld a,10
        out (CONSOLE),a

        xor a
        out (EXIT),a
        halt

; Sends the 6-byte frame at HL; HL then points at the next one.
cmd:    ld bc,6 * 256 + SPI
        otir
        ret

; Reads DE bytes from the card and prints them in hex, then a line end.
rdhex:  in a,(SPI)
        call hex
        dec de
        ld a,d
        or e
        jr nz,rdhex
        ld a,10
        out (CONSOLE),a
        ret

; Prints A as two hexadecimal digits.
hex:    push af
        rrca
        rrca
        rrca
        rrca
        call digit
        pop af
digit:  and 0x0F
        add a,0x90
        daa
        adc a,0x40
        daa
        out (CONSOLE),a
        ret

frames: db 0x40, 0x00, 0x00, 0x00, 0x00, 0x95     ; CMD0
        db 0x77, 0x00, 0x00, 0x00, 0x00, 0xFF     ; CMD55
        db 0x69, 0x40, 0x00, 0x00, 0x00, 0xFF     ; ACMD41
        db 0x49, 0x00, 0x00, 0x00, 0x00, 0xFF     ; CMD9
        db 0x4A, 0x00, 0x00, 0x00, 0x00, 0xFF     ; CMD10
        db 0x51, 0x00, 0x00, 0x02, 0x00, 0xFF     ; CMD17 0x200
        db 0x58, 0x00, 0x00, 0x04, 0x00, 0xFF     ; CMD24 0x400
        db 0x51, 0x00, 0x00, 0x04, 0x00, 0xFF     ; CMD17 0x400

burst:  db 0x88, 0xD4, 0x00, 0x10, 0x00           ; burst address 0x001000, low byte first
        db 0x88, 0xE2, 0x08, 0x00, 0x00           ; burst length 8
        db 0x88, 0xC9                             ; begin
burstend:

        if $ > 0x200
        error "the program does not fit in the boot ROM"
        endif
