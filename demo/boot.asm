; Boot ROM of the demo board (512 bytes at 0x0000).
;
; Sets up paging and the stack, then loads a program into RAM at 0x8000 and
; jumps to its entry address:
;   - from the SD card: 80 idle clocks, CMD0, then CMD55 + ACMD41 until the
;     card is ready, then CMD17 block by block from block PROGRAM_BLOCK;
;   - when the card does not answer or has no program, from the EEPROM at
;     0x010000 through a databurst of the configuration PIC.
; A program starts with a 16-byte header: "KUVO", its length in 512-byte
; blocks, its entry address, and the 16-bit sum of its bytes after the header.
; A program that fails those checks is not run. When neither source gives
; one, the screen turns red (palette entry 0) and the processor halts.
;
; An NMI (the warm boot) starts it all over again.
;
; The program is entered with A = 0 when it came from the card, 1 when it
; came from the EEPROM, interrupts disabled and the stack at the top of RAM
; page 1.

SPI             equ 0x0A        ; the SD card's data port
P_PIC           equ 0x0D        ; the PIC's clock (bit 1) and data (bit 0) lines
P_MEMSEL        equ 0x00
P_ALTPAGE       equ 0x0B
P_LOWPAGE       equ 0x20
P_HWFLAGS       equ 0x09        ; bit 4: a databurst byte is ready

LOAD            equ 0x8000      ; where programs are loaded (RAM page 1)
PROGRAM_BLOCK   equ 32          ; the program's first block on the card
EEPROM_BANK     equ 0x01        ; the program is at EEPROM 0x010000
MAX_BLOCKS      equ 0x38        ; 0x8000-0xEFFF; the stack lives above

H_BLOCKS        equ LOAD + 4
H_ENTRY         equ LOAD + 6
H_SUM           equ LOAD + 8
HEADER          equ 16

        org 0
        di
        jp start

; Checks the header at LOAD: Z when it is good, with C = its block count.
header: push hl
        call header1
        pop hl
        ret
header1:
        ld hl,LOAD
        ld a,(hl)
        cp 'K'
        ret nz
        inc hl
        ld a,(hl)
        cp 'U'
        ret nz
        inc hl
        ld a,(hl)
        cp 'V'
        ret nz
        inc hl
        ld a,(hl)
        cp 'O'
        ret nz
        ld hl,(H_BLOCKS)
        ld a,h
        or a
        ret nz
        ld a,l
        or a
        jr z,bad
        cp MAX_BLOCKS + 1
        jr nc,bad
        ld c,a
        cp a
        ret
bad:    or 1
        ret

; Sends the 6-byte command frame at HL and returns its R1 response in A (the
; first byte that is not 0xFF; 0xFF when none comes).
sdcmd:  ld bc,6 * 256 + SPI
        otir
r1wait: ld b,16
r1:     in a,(SPI)
        cp 0xFF
        ret nz
        djnz r1
        ret

        include "pic_send.inc"

        if $ > 0x66
        .error The routines run into the NMI entry
        endif

; NMI, the warm boot: load the program again.
        org 0x66
        jp 0

start:  xor a
        out (P_MEMSEL),a        ; upper page 1, no video or sprite windows
        out (P_ALTPAGE),a       ; ROM, palette and registers at the bottom
        out (P_LOWPAGE),a       ; RAM page 0 below 0x8000
        ld sp,0                 ; stack at the top of page 1
        ld hl,0x0444            ; a dark grey screen while loading
        ld (0x0000),hl

; ---- The SD card.
        ld b,10                 ; 80 clocks with the card deselected
        ld a,0xFF
idle:   out (SPI),a
        djnz idle
        ld hl,cmd0
        call sdcmd
        cp 0x01                 ; idle state
        jr nz,eeprom
        ld e,0                  ; up to 256 rounds of ACMD41
acmd:   ld hl,cmd55
        call sdcmd
        ld hl,acmd41
        call sdcmd
        or a
        jr z,cardok
        cp 0x01                 ; still initialising
        jr nz,eeprom
        dec e
        jr nz,acmd
        jr eeprom

cardok: ld de,PROGRAM_BLOCK
        ld hl,LOAD
        call sdblock            ; the first block holds the header
        jr nz,eeprom
        call header
        jr nz,eeprom
sdnext: dec c                   ; C: blocks still to read
        jr z,sddone
        inc de
        call sdblock
        jr nz,eeprom
        jr sdnext
sddone: call checksum
        jr nz,eeprom
        xor a                   ; came from the card
        jr run

; ---- The EEPROM, through a databurst of the header and then the rest.
eeprom: ld hl,LOAD
        ld de,HEADER
        ld bc,0x0000
        call burst
        jr nz,fail
        call header
        jr nz,fail
        ld b,c                  ; the remaining bytes: blocks x 512 - HEADER
        ld c,0
        sla b
        ld hl,-HEADER
        add hl,bc
        ex de,hl
        ld hl,LOAD + HEADER
        ld bc,HEADER
        call burst
        jr nz,fail
        call checksum
        jr nz,fail
        ld a,1                  ; came from the EEPROM
run:    ld hl,(H_ENTRY)
        jp (hl)

; Neither source: a red screen, for good.
fail:   ld hl,0x0F00
        ld (0x0000),hl
        halt
        jr fail

; Z when the sum of the loaded bytes after the header matches the header's.
checksum:
        ld a,(H_BLOCKS)
        add a,a
        ld b,a
        ld c,0                  ; BC: blocks x 512
        ld hl,-HEADER
        add hl,bc
        ld b,h
        ld c,l                  ; the bytes after the header
        ld hl,LOAD + HEADER
        ld de,0
sum:    ld a,e
        add a,(hl)
        ld e,a
        jr nc,sum1
        inc d
sum1:   inc hl
        dec bc
        ld a,b
        or c
        jr nz,sum
        ld hl,(H_SUM)
        or a
        sbc hl,de
        ret

; Reads block DE of the card to HL (HL advances by 512). NZ on failure.
; DE and C are kept.
sdblock:
        push bc
        ld a,0x51               ; CMD17 with the byte address DE x 512
        out (SPI),a
        ld a,d
        rlca
        and 1
        out (SPI),a
        ld a,e
        rlca
        and 1
        ld b,a
        ld a,d
        add a,a
        or b
        out (SPI),a
        ld a,e
        add a,a
        out (SPI),a
        xor a
        out (SPI),a
        dec a
        out (SPI),a             ; the CRC, not checked in SPI mode
        call r1wait
        or a
        jr nz,sdfail
        ld b,0                  ; up to 256 bytes before the start token
token:  in a,(SPI)
        cp 0xFE
        jr z,data
        djnz token
        jr sdfail
data:   ld bc,SPI               ; B = 0: 256 bytes, twice
        inir
        inir
        in a,(SPI)              ; the two CRC bytes
        in a,(SPI)
        pop bc
        cp a
        ret
sdfail: pop bc
        or 1
        ret

; A databurst of DE bytes (1-65535) from EEPROM address 0x01:BC to HL.
; NZ when a byte does not arrive.
burst:  push bc
        ld a,0xD4               ; burst address, low byte first
        call picmd
        pop bc
        ld a,c
        call picbyte
        ld a,b
        call picbyte
        ld a,EEPROM_BANK
        call picbyte
        ld a,0xE2               ; burst length
        call picmd
        ld a,e
        call picbyte
        ld a,d
        call picbyte
        xor a
        call picbyte
        ld a,0xC9               ; begin
        call picmd
pnext:  xor a                   ; a rising clock edge brings the next byte
        out (P_PIC),a
        ld a,2
        out (P_PIC),a
        ld b,0
pwait:  in a,(P_HWFLAGS)
        and 0x10
        jr nz,pready
        djnz pwait
        or 1                    ; nothing came
        ret
pready: in a,(P_PIC)
        ld (hl),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,pnext
        ret                     ; Z

cmd0:   db 0x40, 0x00, 0x00, 0x00, 0x00, 0x95
cmd55:  db 0x77, 0x00, 0x00, 0x00, 0x00, 0x65
acmd41: db 0x69, 0x40, 0x00, 0x00, 0x00, 0x77

        if $ > 0x200
        .error The boot ROM is larger than 512 bytes
        endif
