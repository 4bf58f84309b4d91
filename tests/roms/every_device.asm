; Every device of the board kept busy, frame after frame, for runs that are
; compared byte for byte (the same run straight through, and split by saving
; and loading the machine).
;
; The boot ROM (the first 512 bytes) loads the program from the EEPROM through
; a databurst of the configuration PIC: the whole assembled file is also the
; EEPROM image (config.txt: "bootrom every_device.bin" and
; "eeprom 0 every_device.bin"), so the program at 0x8000 comes from EEPROM
; 0x8000. The program then runs with interrupts in mode 2 from every source:
;   - the raster interrupt at line 200 counts the frames;
;   - the timer interrupt (seed 0x00) counts its periods;
;   - the keyboard interrupt reads the scan codes of the keys typed;
;   - the sound channels' end-of-sample interrupts count the loops of a
;     square wave played on channels 0 and 1 (and 2, now and then);
;   - an NMI is counted.
; Every frame it moves a sprite, blits an 8 x 8 block one step further over
; a chunky screen, changes a colour that the LineCop writes into the palette
; in the middle of the frame, and multiplies with the maths unit; every 16
; frames it writes an SD card block and reads the one before back; every 32
; frames it sums 16 EEPROM bytes from a databurst; every 64 frames it retunes
; channel 1 and switches channel 2 on or off. Every 16 frames it prints a
; summary on the console port (0x3E):
;   "F0010 T004C K00:00 A49 SFF00 PBA M0008 N00" (hexadecimal)
; frames, timer interrupts, key bytes and the last one, sound loops, the sum
; of the block read back, the sum of the burst, the product, NMIs.

CONSOLE         equ 0x3E
P_MEMSEL        equ 0x00
P_IRQ           equ 0x01        ; write: sys_irq_enable; read: status
P_ACK           equ 0x02        ; write: acknowledge; read: keyboard byte
P_KBDATA        equ 0x02
P_TIMER         equ 0x07
P_AUDIO         equ 0x08        ; write: channel enable; read: status
P_HWFLAGS       equ 0x09        ; bit 4: a databurst byte is ready
SPI             equ 0x0A
P_PIC           equ 0x0D        ; write: clock (bit 1) and data (bit 0); read: burst byte
P_LOWPAGE       equ 0x20

vidctrl         equ 0x0201
window          equ 0x0202
rasterctrl      equ 0x0204
rasterlo        equ 0x0205
vpage           equ 0x0206
sprctrl         equ 0x0207
mul_lo          equ 0x0208
mul_hi          equ 0x0209
mul_index       equ 0x020A
lc_lo           equ 0x020D
lc_hi           equ 0x020E
blit_src        equ 0x0210
blit_dst        equ 0x0212
blit_mod        equ 0x0214          ; source, destination
blit_height     equ 0x0216
blit_width      equ 0x0217          ; writing it runs the blit
blit_misc       equ 0x0218          ; misc, source bank, destination bank
planes          equ 0x0240
sprites         equ 0x0400
maths_table     equ 0x0600
result_lo       equ 0x0704
result_hi       equ 0x0705

VECTORS         equ 0xFD00          ; I = 0xFD; the bus value is 1
STACK           equ 0xFD00
LINECOP         equ 0x2000          ; its program: RAM 0x72000 (page 14)
SAMPLE          equ 0x2000          ; the square wave: RAM 0x22000 (page 4)
SAMPLE_WORDS    equ 16
RASTER_LINE     equ 200

; ---- The boot ROM ---------------------------------------------------------

        org 0
        di
        ld sp,STACK
        jp boot

        org 0x66
        jp nmi

boot:   xor a
        out (P_MEMSEL),a
        out (P_LOWPAGE),a
        ld a,0xD4               ; burst address 0x008000
        call picmd
        ld hl,0x8000
        call pic24
        ld a,0xE2               ; burst length
        call picmd
        ld hl,PROGRAM_END - 0x8000
        call pic24
        ld a,0xC9
        call picmd
        ld hl,0x8000
        ld de,PROGRAM_END - 0x8000
load:   xor a                   ; each rising clock edge gives a byte
        out (P_PIC),a
        ld a,2
        out (P_PIC),a
        in a,(P_PIC)
        ld (hl),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,load
        jp main

; Sends HL as a 24-bit parameter (low byte first, the top byte 0).
pic24:  ld a,l
        call picbyte
        ld a,h
        call picbyte
        xor a
        jr picbyte

; Sends the preamble 0x88 and then the command byte A.
picmd:  push af
        ld a,0x88
        call picbyte
        pop af
; Sends A, most significant bit first, one rising clock edge a bit.
picbyte:
        push bc
        ld c,a
        ld b,8
pbit:   xor a
        rl c
        adc a,0                 ; the bit on the data line, clock low
        out (P_PIC),a
        or 2                    ; clock high: the PIC takes the bit
        out (P_PIC),a
        djnz pbit
        pop bc
        ret

        if $ > 0x200
        .error The boot code does not fit the 512-byte boot ROM
        endif

; ---- The program, loaded to 0x8000 ----------------------------------------

        org 0x8000
main:   ld sp,STACK
        ld hl,palette           ; colours 0-7
        ld de,0x0000
        ld bc,16
        ldir

; The sprite's definition (sprite 0: 16 x 16 of colour 5, a colour 6 frame),
; through the sprite window.
        ld a,0x80
        out (P_MEMSEL),a
        ld hl,0x1000
sdef:   ld (hl),5
        ld a,l
        and 0x0F
        jr z,sedge
        cp 0x0F
        jr z,sedge
        ld a,l
        and 0xF0
        jr z,sedge
        cp 0xF0
        jr nz,snext
sedge:  ld (hl),6
snext:  inc l
        jr nz,sdef

; The blitter's source: an 8 x 8 block in video bank 4, colours 1-4 in
; diagonal stripes. Nothing may touch the stack while the bank takes writes.
        ld a,0x20               ; vreg_page bits 5-3: bank 4
        ld (vpage),a
        out (P_MEMSEL),a
        ld hl,0x0000
block:  ld a,l
        ld b,a
        rrca
        rrca
        rrca
        add a,b
        and 3
        inc a
        ld (hl),a
        inc l
        ld a,l
        cp 64
        jr nz,block
        xor a
        out (P_MEMSEL),a

; The square wave, 16 samples up and 16 down, in RAM page 4.
        ld a,4
        out (P_LOWPAGE),a
        ld hl,SAMPLE
        ld b,2 * SAMPLE_WORDS
wave:   ld a,b
        cp SAMPLE_WORDS + 1
        ld a,0x40
        jr nc,wave1
        ld a,0xC0
wave1:  ld (hl),a
        inc hl
        djnz wave

; The LineCop's program in RAM page 14: palette entry 0 from line 0, from
; line 60 (the colour the program changes each frame) and from line 140.
        ld a,14
        out (P_LOWPAGE),a
        ld hl,linecop
        ld de,LINECOP
        ld bc,linecop_end - linecop
        ldir
        xor a
        out (P_LOWPAGE),a
        ld a,LINECOP / 256      ; start 0x2000 (RAM 0x72000), running
        ld (lc_hi),a
        ld a,0x01
        ld (lc_lo),a

; A chunky screen of 400 x 240 from video 0x00000, and the sprite.
        ld hl,planes
        ld b,8
        xor a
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
        ld a,0x80
        ld (vidctrl),a
        ld hl,sprite0
        ld de,sprites
        ld bc,4
        ldir
        ld a,0x01
        ld (sprctrl),a

; The blitter's fixed registers: 8 x 8 from bank 4 at 0, source modulo 0,
; destination modulo 392, ascending.
        ld hl,0
        ld (blit_src),hl
        ld a,0
        ld (blit_mod),a
        ld a,392 - 256
        ld (blit_mod + 1),a
        ld a,7
        ld (blit_height),a
        ld a,0x44               ; ascending, destination modulo bit 8
        ld (blit_misc),a
        ld a,4
        ld (blit_misc + 1),a
        xor a
        ld (blit_misc + 2),a

; The maths unit: entry 0 is 0.5 (0x2000).
        xor a
        ld (maths_table),a
        ld a,0x20
        ld (maths_table + 1),a
        xor a
        ld (mul_index),a

; The sound: channels 0, 1 and 2 loop the square wave.
        ld hl,audio_setup       ; (port, high byte, low byte) until port 0
aregs:  ld c,(hl)
        inc c
        dec c
        jr z,aregs_done
        inc hl
        ld b,(hl)
        inc hl
        ld a,(hl)
        inc hl
        out (c),a
        jr aregs
aregs_done:
        ld a,0x03
        ld (channels),a
        out (P_AUDIO),a

; The SD card: idle clocks, CMD0, then CMD55 + ACMD41 until it is ready.
        ld b,10
        ld a,0xFF
idle:   out (SPI),a
        djnz idle
        ld hl,cmd0
        call sdcmd
        ld b,0
acmd:   push bc
        ld hl,cmd55
        call sdcmd
        ld hl,acmd41
        call sdcmd
        pop bc
        or a
        jr z,card_ready
        djnz acmd
card_ready:

; The raster interrupt at line 200, the timer, and every source enabled.
        ld a,RASTER_LINE
        ld (rasterlo),a
        ld a,0x02               ; enabled, target bit 8 clear
        ld (rasterctrl),a
        xor a
        out (P_TIMER),a
        ld hl,isr
        ld (VECTORS + 1),hl
        ld a,VECTORS / 256
        ld i,a
        im 2
        ld a,0x8D               ; master, audio, timer, keyboard
        out (P_IRQ),a
        ei

; ---- The main loop: once a frame, when the raster interrupt has counted it.
mainloop:
        di
        in a,(P_IRQ)            ; with interrupts held off a request may wait here
        ld (lastirq),a
        ld a,(frames)
        ei
        ld hl,seen
        cp (hl)
        jr z,mainloop
        ld (hl),a
        call perframe
        jr mainloop

perframe:
        ld a,(frames)           ; the sprite: two pixels to the right a frame
        add a,a
        ld (sprites),a

        ld hl,(dest)            ; the block: one line down, three pixels on
        ld de,403
        add hl,de
        ld a,h
        cp 0xE0
        jr c,blit1
        ld hl,0x0810
blit1:  ld (dest),hl
        ld (blit_dst),hl
        ld a,7
        ld (blit_width),a

        ld a,14                 ; the LineCop's colour from line 60
        out (P_LOWPAGE),a
        ld a,(frames)
        ld (LINECOP + lc_colour - linecop),a
        xor a
        out (P_LOWPAGE),a

        ld a,(frames)           ; the maths unit: frames x 0.5
        ld (mul_lo),a
        ld a,(frames + 1)
        ld (mul_hi),a
        ld a,(result_lo)
        ld (product),a
        ld a,(result_hi)
        ld (product + 1),a

        ld a,(frames)
        and 63
        cp 32
        call z,retune
        ld a,(frames)
        and 31
        cp 8
        call z,burst
        ld a,(frames)
        and 15
        ret nz
        call sdcard
        jp summary

; Channel 1 a little lower each time; channel 2 on or off.
retune: ld hl,(period1)
        ld de,100
        add hl,de
        ld (period1),hl
        ld b,h
        ld c,0x16
        out (c),l
        ld a,(channels)
        xor 0x04
        ld (channels),a
        out (P_AUDIO),a
        ret

; 16 EEPROM bytes from 0x8000 + a step of 16 that moves on each time.
burst:  ld a,0xD4
        call picmd
        ld hl,(burst_at)
        call pic24
        ld hl,(burst_at)
        ld de,16
        add hl,de
        res 2,h                 ; within 0x8000-0x83FF
        ld (burst_at),hl
        ld a,0xE2
        call picmd
        ld hl,16
        call pic24
        ld a,0xC9
        call picmd
        ld b,16
        ld c,0
burst1: xor a
        out (P_PIC),a
        ld a,2
        out (P_PIC),a
bready: in a,(P_HWFLAGS)
        and 0x10
        jr z,bready
        in a,(P_PIC)
        add a,c
        ld c,a
        djnz burst1
        ld a,c
        ld (burst_sum),a
        ret

; Writes block (n AND 15) + 32 with the bytes n, n + 1, ... n + 255 and
; then 256 times n, and reads block ((n - 1) AND 15) + 32 back, summing its
; bytes: n counts the calls.
sdcard: ld a,(sd_count)
        inc a
        ld (sd_count),a
        and 15
        call blockaddr
        ld (cmd24 + 2),hl
        ld hl,cmd24
        call sdcmd
        ld a,0xFF
        out (SPI),a
        ld a,0xFE               ; the start token
        out (SPI),a
        ld a,(sd_count)
        ld c,a
        ld b,0
sdw:    out (SPI),a             ; n, n + 1, ... n + 255
        inc a
        djnz sdw
        ld a,c
sdw2:   out (SPI),a             ; and 256 times n
        djnz sdw2
        ld a,0xFF               ; the CRC, not checked
        out (SPI),a
        out (SPI),a
        in a,(SPI)              ; the data response
        in a,(SPI)
        ld a,(sd_count)
        dec a
        and 15
        call blockaddr
        ld (cmd17 + 2),hl
        ld hl,cmd17
        ld bc,6 * 256 + SPI
        otir
        in a,(SPI)              ; R1
        in a,(SPI)              ; the data token
        ld hl,0
        ld de,512
sdr:    in a,(SPI)
        add a,l
        ld l,a
        jr nc,sdr1
        inc h
sdr1:   dec de
        ld a,d
        or e
        jr nz,sdr
        in a,(SPI)              ; the CRC
        in a,(SPI)
        ld (sd_sum),hl
        ret

; HL: bytes 2 and 3 of the command frame for block A + 32 (the byte address
; A x 512 + 0x4000): L its bits 23-16, H its bits 15-8.
blockaddr:
        add a,a
        add a,0x40
        ld h,a
        ld l,0
        ret

; Sends the 6-byte command frame at HL and returns its R1 response in A.
sdcmd:  ld bc,6 * 256 + SPI
        otir
        ld b,16
sdr1w:  in a,(SPI)
        cp 0xFF
        ret nz
        djnz sdr1w
        ret

summary:
        ld a,'F'
        ld hl,(frames)
        call printword
        ld a,'T'
        ld hl,(timer_count)
        call printword
        ld a,'K'
        out (CONSOLE),a
        ld a,(key_count)
        call printhex
        ld a,':'
        out (CONSOLE),a
        ld a,(last_key)
        call printhex
        ld a,' '
        out (CONSOLE),a
        ld a,'A'
        out (CONSOLE),a
        ld a,(audio_loops)
        call printhex
        ld a,'S'
        ld hl,(sd_sum)
        call printword0
        ld a,'P'
        out (CONSOLE),a
        ld a,(burst_sum)
        call printhex
        ld a,'M'
        ld hl,(product)
        call printword0
        ld a,'N'
        out (CONSOLE),a
        ld a,(nmi_count)
        call printhex
        ld a,10
        out (CONSOLE),a
        ret

; Prints A (a letter), HL as four hex digits and a space.
printword0:
        push af
        ld a,' '
        out (CONSOLE),a
        pop af
printword:
        out (CONSOLE),a
        ld a,h
        call printhex
        ld a,l
        call printhex
        ld a,' '
        out (CONSOLE),a
        ret

; Prints A as two hex digits.
printhex:
        push af
        rrca
        rrca
        rrca
        rrca
        call printdigit
        pop af
printdigit:
        and 0x0F
        add a,'0'
        cp '9' + 1
        jr c,printdigit1
        add a,'A' - '9' - 1
printdigit1:
        out (CONSOLE),a
        ret

; ---- Interrupts -------------------------------------------------------------

isr:    push af
        push bc
        push hl
        in a,(P_IRQ)
        ld b,a
        bit 0,b                 ; keyboard bytes
        jr z,isr_timer
kbd:    in a,(P_KBDATA)
        ld (last_key),a
        ld hl,key_count
        inc (hl)
        in a,(P_IRQ)
        rrca
        jr c,kbd
        ld a,0x01
        out (P_ACK),a
isr_timer:
        bit 2,b
        jr z,isr_raster
        ld hl,(timer_count)
        inc hl
        ld (timer_count),hl
        ld a,0x04
        out (P_ACK),a
isr_raster:
        bit 3,b
        jr z,isr_audio
        ld a,0x80               ; acknowledge
        ld (rasterctrl),a
        ld hl,(frames)
        inc hl
        ld (frames),hl
isr_audio:
        in a,(P_AUDIO)
        and 0xF0
        jr z,isr_done
        out (P_ACK),a           ; the loop flags
        ld hl,audio_loops
        inc (hl)
isr_done:
        pop hl
        pop bc
        pop af
        ei
        reti

nmi:    push hl
        ld hl,nmi_count
        inc (hl)
        pop hl
        retn

; ---- Data -------------------------------------------------------------------

; 12-bit colours: low byte green (7-4) and blue (3-0), high byte red.
palette:
        db 0x04,0x00, 0xF0,0x0F, 0x0F,0x00, 0xF0,0x00
        db 0x00,0x0F, 0x80,0x0F, 0xFF,0x0F, 0x88,0x08

; Palette entry 0 from lines 0, 60 and 140; the word at lc_colour is the
; low byte the program changes.
linecop:
        dw 0x8000               ; pointer: palette byte 0
        dw 0x4004               ; dark blue
        dw 0x0000
        dw 0xC000 + 60
        dw 0x8000
lc_colour:
        dw 0x4000
        dw 0x0003
        dw 0xC000 + 140
        dw 0x8000
        dw 0x4040
        dw 0x0000
        dw 0xC1FF               ; a line that never comes
linecop_end:

sprite0:
        db 0, 0x10, 100, 0      ; x, height 16, y, definition 0

audio_setup:
        db 0x10, 0x10, 0x00     ; channel 0: location 0x1000 (RAM 0x22000)
        db 0x11, 0x00, SAMPLE_WORDS
        db 0x12, 0x07, 0xD0     ; period 2000: 8000 Hz
        db 0x13, 0x00, 0x30     ; volume 48
        db 0x14, 0x10, 0x00     ; channel 1: the same wave
        db 0x15, 0x00, SAMPLE_WORDS
        db 0x16, 0x03, 0xE8     ; period 1000: 16000 Hz
        db 0x17, 0x00, 0x20     ; volume 32
        db 0x18, 0x10, 0x00     ; channel 2: the same wave, an octave lower
        db 0x19, 0x00, SAMPLE_WORDS
        db 0x1A, 0x0F, 0xA0     ; period 4000
        db 0x1B, 0x00, 0x18     ; volume 24
        db 0

cmd0:   db 0x40, 0, 0, 0, 0, 0x95
cmd55:  db 0x77, 0, 0, 0, 0, 0x65
acmd41: db 0x69, 0, 0, 0, 0, 0xE5
cmd17:  db 0x51, 0, 0, 0, 0, 0xFF
cmd24:  db 0x58, 0, 0, 0, 0, 0xFF

period1:        dw 1000
burst_at:       dw 0x8000
dest:           dw 0x0810
frames:         dw 0
seen:           db 0
timer_count:    dw 0
key_count:      db 0
last_key:       db 0
audio_loops:    db 0
sd_count:       db 0
sd_sum:         dw 0
burst_sum:      db 0
product:        dw 0
nmi_count:      db 0
channels:       db 0
lastirq:        db 0

PROGRAM_END:
