; The demo program: a tour of the board that doubles as a system check.
;
; Loaded by the boot ROM into RAM at 0x8000 (from the SD card, or from the
; EEPROM when there is no card) and entered with A = 0 (card) or 1 (EEPROM).
;
; The screen is an extended 8x8 tile mode, 50 columns by 30 rows, whose tiles
; are the characters of a console font in five colours. At the top a banner
; sits on colour bars that the LineCop paints line by line; below it one line
; per device says what the program found: the card's name and size (CID and
; CSD), the first bytes of the EEPROM (a databurst of the configuration PIC),
; the timer and raster interrupts counted, a product of the maths unit, the
; keyboard's self-test and the sound channels. Typed keys (PS/2 scan codes,
; UK layout) are echoed in a small console that the blitter scrolls, and each
; key plays a short tone on two sound channels. Four balls, hardware sprites,
; bounce along the bottom of the screen.
;
; Memory: the program from 0x8000, its variables at VARS, the stack below
; 0x0000 (top of RAM page 1). The video window at 0x2000-0x3FFF stays open
; onto the tile map (video 0x70000) once the tiles are made. The LineCop's
; program and the sound sample live in other RAM pages, written through
; sys_low_page.

; ---- Ports
P_MEMSEL        equ 0x00        ; sys_mem_select
P_IRQ           equ 0x01        ; write: sys_irq_enable; read: interrupt status
P_ACK           equ 0x02        ; write: interrupt acknowledge; read: keyboard byte
P_KBDATA        equ 0x02
P_PS2           equ 0x03        ; PS/2 lines, a 1 pulls the line low
P_SEED          equ 0x07        ; timer seed
P_AUDIO         equ 0x08        ; channel enable
P_HWFLAGS       equ 0x09
P_SPI           equ 0x0A
P_PIC           equ 0x0D
P_CHANNEL       equ 0x10        ; + 4 x channel + register (location, duration, period, volume)
P_LOWPAGE       equ 0x20

MS_VIDEO        equ 0x40        ; sys_mem_select: the video window at 0x2000
MS_SPRITE       equ 0x80        ; sys_mem_select: the sprite window at 0x1000

IRQ_KEYBOARD    equ 0x01
IRQ_TIMER       equ 0x04
IRQ_RASTER      equ 0x08        ; status only: the raster has no enable bit here
IRQ_MASTER      equ 0x80

; ---- Registers (memory-mapped writes)
VIDCTRL         equ 0x0201
WINDOW          equ 0x0202
RASTERCTRL      equ 0x0204
RASTERLO        equ 0x0205
VPAGE           equ 0x0206
SPRCTRL         equ 0x0207
MUL_LO          equ 0x0208
MUL_HI          equ 0x0209
MATH_INDEX      equ 0x020A
EXTCTRL         equ 0x020C
LC_LO           equ 0x020D
LC_HI           equ 0x020E
BLIT            equ 0x0210      ; blit_src_lo ... blit_dst_bank
BLIT_WIDTH      equ 0x0217      ; writing it runs the blit
BLIT_MISC       equ 0x0218
SPRITES         equ 0x0400
MATH_TABLE      equ 0x0600
MATH_RESULT     equ 0x0704

; ---- Screen
MAP             equ 0x2000      ; the map's low bytes through the video window
MAP_HIGH        equ MAP + 0x800
MAP_PAGE        equ 0x38        ; video page of the map (0x70000)
COLUMNS         equ 50
CON_TOP         equ 18          ; the console's rows
CON_BOTTOM      equ 23
CON_LEFT        equ 2
BALL_TOP        equ 16 + 8 * 25 ; the balls' playground, in scan lines
BALL_BOTTOM     equ 240
BALL_LEFT       equ 96          ; and in columns
BALL_RIGHT      equ 480
BALLS           equ 4

; Colour sets of the font tiles: tile number = set x 128 + character.
WHITE           equ 1
YELLOW          equ 2
GREEN           equ 3
RED             equ 4
CYAN            equ 5
AT              equ 0x10        ; in texts: AT, row, column

; ---- RAM outside the program
LINECOP_PAGE    equ 14          ; RAM 0x70000: the LineCop's program area
LINECOP_AT      equ 0x1000      ; ... at 0x71000, seen through sys_low_page
SAMPLE_PAGE     equ 4           ; RAM 0x20000: where the sound channels play from
SAMPLE_AT       equ 0x1000      ; ... the tone at 0x21000
SAMPLE_LOCATION equ SAMPLE_AT / 2
SAMPLE_WORDS    equ 8
BARS            equ 16          ; colour bars, two lines each, from line 16
TONE_FRAMES     equ 8

VECTOR_PAGE     equ 0xF0        ; I: the mode 2 vector is read from 0xF001
VARS            equ 0xF100

        org 0x8000
; The header the boot ROM checks; the image builder fills in the block count
; and the sum.
        db "KUVO"
        dw 0                    ; blocks
        dw start                ; entry
        dw 0                    ; sum
        ds 6

start:  di
        ld sp,0
        push af                 ; where the program came from
        xor a
        out (P_MEMSEL),a
        out (P_LOWPAGE),a
        out (P_AUDIO),a         ; a warm boot may find the channels playing
        out (P_IRQ),a
        ld (LC_LO),a            ; and the LineCop running
        ld (SPRCTRL),a
        ld (RASTERCTRL),a
        ld a,0x80               ; acknowledge a raster interrupt left pending
        ld (RASTERCTRL),a
        ld hl,VARS              ; clear the variables
        ld de,VARS + 1
        ld bc,VARS_SIZE - 1
        ld (hl),0
        ldir
        pop af
        ld (bootsource),a
        ld hl,0xF001            ; interrupt mode 2, one handler for every source
        ld de,isr
        ld (hl),e
        inc hl
        ld (hl),d
        ld a,VECTOR_PAGE
        ld i,a
        im 2
        ld a,CON_TOP
        ld (conrow),a
        ld a,CON_LEFT
        ld (concolumn),a

        ld hl,palette           ; colours 0-15
        ld de,0x0000
        ld bc,32
        ldir

        call maketiles
        call clearscreen
        ld a,0x04               ; the display window: columns 96-495...
        ld (RASTERCTRL),a
        ld a,0x6F
        ld (WINDOW),a
        xor a                   ; ... lines 16-255
        ld (RASTERCTRL),a
        ld a,0x2C
        ld (WINDOW),a
        ld a,0x01               ; extended tiles, decoded by the next vreg_vidctrl write
        ld (EXTCTRL),a
        ld a,0x09               ; tile mode, 8x8 tiles, one playfield
        ld (VIDCTRL),a

        call makelinecop
        ld hl,screen
        call print
        call makesprites
        call makesound

        call checkboot
        call checkcard
        call checkeeprom
        call checkmaths
        call checkkeyboard

        ld hl,contitle
        call print
        call drawcursor

        xor a                   ; the timer: an interrupt every 65536 T-states
        out (P_SEED),a
        ld a,0x03               ; the raster interrupt after line 256: enable, target bit 8...
        ld (RASTERCTRL),a
        ld a,0x01               ; ... target 0x101
        ld (RASTERLO),a
        ld a,IRQ_MASTER | IRQ_TIMER | IRQ_KEYBOARD
        out (P_IRQ),a
        ei

; ---- Once a frame, in the lines below the picture.
main:   ld hl,frameflag
wait:   bit 0,(hl)              ; the raster interrupt sets it
        jr z,wait
        xor a
        ld (frameflag),a
        call moveballs
        call movebars
        call showcounts
        call keys
        ld a,(tonetime)
        or a
        jr z,main
        dec a
        ld (tonetime),a
        jr nz,main
        out (P_AUDIO),a         ; the tone is over
        jr main

; ---- Interrupts: raster (a frame), timer (counted), keyboard (bytes queued).
isr:    push af
        push hl
        in a,(P_IRQ)
        bit 3,a
        jr z,isr_timer
        push af
        ld a,0x80               ; acknowledge the raster interrupt
        ld (RASTERCTRL),a
        ld a,1
        ld (frameflag),a
        ld hl,rastercount
        call bcdinc
        pop af
isr_timer:
        bit 2,a
        jr z,isr_keys
        ld a,IRQ_TIMER
        out (P_ACK),a
        ld hl,timercount
        call bcdinc
isr_keys:
        in a,(P_IRQ)
        rrca
        jr nc,isr_done
        in a,(P_KBDATA)
        push de
        ld hl,kbwrite
        ld e,(hl)
        ld d,kbuf / 256
        ld (de),a
        ld a,e
        inc a
        and 31
        ld (hl),a
        pop de
        jr isr_keys
isr_done:
        pop hl
        pop af
        ei
        reti

; Adds one to the six-digit BCD counter at HL (lowest byte first).
bcdinc: ld a,(hl)
        add a,1
        daa
        ld (hl),a
        inc hl
        ld a,(hl)
        adc a,0
        daa
        ld (hl),a
        inc hl
        ld a,(hl)
        adc a,0
        daa
        ld (hl),a
        ret

; ---- Tiles: the font in five colours. Colour set s (colour index s + 1)
; fills video page s: character c is tile s x 128 + c at s x 0x2000 + c x 64.
maketiles:
        ld a,MS_VIDEO
        out (P_MEMSEL),a
        ld c,0                  ; set
mt_set: ld a,c
        ld (VPAGE),a
        inc a
        ld (fontcolour),a
        push bc
        ld hl,font
        ld de,MAP + 0x20 * 64
        ld bc,95 * 8            ; rows of all the characters
mt_row: push bc
        ld c,(hl)
        inc hl
        ld b,8
mt_px:  xor a
        sla c
        jr nc,mt_put
        ld a,(fontcolour)
mt_put: ld (de),a
        inc de
        djnz mt_px
        pop bc
        dec bc
        ld a,b
        or c
        jr nz,mt_row
        pop bc
        inc c
        ld a,c
        cp 5
        jr nz,mt_set
        ld a,MAP_PAGE           ; from here on the window shows the map
        ld (VPAGE),a
        ret

; Clears the map with the blitter: one blank row copied over all 30, low and
; high bytes (rows 31 and 63 of the map area are never shown).
clearscreen:
        ld hl,MAP + 31 * 64
        ld b,64
cs_row: ld (hl),0
        inc hl
        djnz cs_row
        ld hl,MAP_HIGH + 31 * 64
        ld b,64
cs_high:
        ld (hl),0
        inc hl
        djnz cs_high
        ld hl,blit_clear
        call blit
        ld hl,blit_clearhigh
        jp blit

; Scrolls the console up one row with the blitter and clears its last row.
scroll: ld hl,blit_scroll
        call blit
        ld hl,blit_scrollhigh
        call blit
        ld hl,MAP + CON_BOTTOM * 64
        ld de,MAP_HIGH + CON_BOTTOM * 64
        ld b,64
sc_clr: xor a
        ld (hl),a
        ld (de),a
        inc hl
        inc de
        djnz sc_clr
        ret

; Runs the blit whose eleven register values are at HL: source and
; destination addresses, modulos, height, misc, banks, and the width, which
; goes last because writing it starts the copy.
blit:   ld de,BLIT
        ld bc,7
        ldir
        ld de,BLIT_MISC
        ld bc,3
        ldir
        ld a,(hl)
        ld (BLIT_WIDTH),a
        ret

; src, dst, src mod, dst mod, height - 1, misc, src bank, dst bank, width - 1
BLITROW macro src, dst, smod, dmod, rows, width
        dw src, dst
        db (smod) and 0xFF, (dmod) and 0xFF, rows - 1
        db 0x40 or (((smod) shr 8) and 3) or ((((dmod) shr 8) and 3) shl 2), 7, 7
        db width - 1
        endm

blit_clear:
        BLITROW 31 * 64, 0, -64, 0, 30, 64
blit_clearhigh:
        BLITROW 0x800 + 31 * 64, 0x800, -64, 0, 30, 64
blit_scroll:
        BLITROW (CON_TOP + 1) * 64, CON_TOP * 64, 0, 0, CON_BOTTOM - CON_TOP, 64
blit_scrollhigh:
        BLITROW 0x800 + (CON_TOP + 1) * 64, 0x800 + CON_TOP * 64, 0, 0, CON_BOTTOM - CON_TOP, 64

; ---- Text.
; Puts character A at the cursor in the current colour and moves right.
putc:   push af
        push de
        push hl
        ld e,a
        ld a,(row)
        ld l,a
        ld h,0
        add hl,hl
        add hl,hl
        add hl,hl
        add hl,hl
        add hl,hl
        add hl,hl
        ld a,(column)
        add a,l
        ld l,a
        ld a,h
        adc a,MAP / 256
        ld h,a
        ld a,(colour)
        dec a                   ; the colour set
        rrca                    ; its bit 0 becomes bit 7 of the tile number...
        ld d,a
        and 0x80
        or e
        ld (hl),a
        ld a,d                  ; ... and bits 2-1 its bits 9-8
        rlca
        srl a
        set 3,h                 ; + 0x800: the high bytes
        ld (hl),a
        ld hl,column
        inc (hl)
        pop hl
        pop de
        pop af
        ret

; Prints the zero-ended text at HL: bytes 1-5 choose the colour, AT moves the
; cursor to the row and column that follow it. HL ends after the zero.
print:  ld a,(hl)
        inc hl
        or a
        ret z
        cp AT
        jr z,pr_at
        cp CYAN + 1
        jr c,pr_colour
        call putc
        jr print
pr_colour:
        ld (colour),a
        jr print
pr_at:  ld a,(hl)
        ld (row),a
        inc hl
        ld a,(hl)
        ld (column),a
        inc hl
        jr print

; Prints A as two hexadecimal digits.
phex:   push af
        rrca
        rrca
        rrca
        rrca
        call phex1
        pop af
phex1:  and 0x0F
        add a,0x90
        daa
        adc a,0x40
        daa
        jp putc

; Prints the six-digit BCD counter at HL right-aligned, leading zeros as spaces.
pbcd:   inc hl
        inc hl
        ld b,3
        ld c,0                  ; a digit other than 0 has been printed
pb_byte:
        ld a,(hl)
        rrca
        rrca
        rrca
        rrca
        call pb_digit
        ld a,b
        dec a                   ; the last byte's low digit is always printed
        jr nz,pb_low
        ld c,1
pb_low: ld a,(hl)
        call pb_digit
        dec hl
        djnz pb_byte
        ret
pb_digit:
        and 0x0F
        jr nz,pb_show
        bit 0,c
        jr nz,pb_show
        ld a,' '
        jp putc
pb_show:
        ld c,1
        add a,'0'
        jp putc

; Prints the 24-bit number at number (lowest byte first) in decimal.
pdec:   ld ix,powers
        ld b,8
        ld c,0                  ; a digit has been printed
pd_digit:
        ld e,'0'
pd_sub: ld hl,number
        ld a,(hl)
        sub (ix+0)
        ld (hl),a
        inc hl
        ld a,(hl)
        sbc a,(ix+1)
        ld (hl),a
        inc hl
        ld a,(hl)
        sbc a,(ix+2)
        ld (hl),a
        jr c,pd_back
        inc e
        jr pd_sub
pd_back:
        ld hl,number
        ld a,(hl)
        add a,(ix+0)
        ld (hl),a
        inc hl
        ld a,(hl)
        adc a,(ix+1)
        ld (hl),a
        inc hl
        ld a,(hl)
        adc a,(ix+2)
        ld (hl),a
        ld a,e
        cp '0'
        jr nz,pd_put
        ld a,c
        or a
        jr nz,pd_zero
        ld a,b
        dec a
        jr nz,pd_next           ; a leading zero
pd_zero:
        ld a,e
pd_put: ld c,1
        call putc
pd_next:
        inc ix
        inc ix
        inc ix
        djnz pd_digit
        ret

powers: db 0x80, 0x96, 0x98     ; 10000000
        db 0x40, 0x42, 0x0F     ; 1000000
        db 0xA0, 0x86, 0x01     ; 100000
        db 0x10, 0x27, 0x00     ; 10000
        db 0xE8, 0x03, 0x00     ; 1000
        db 0x64, 0x00, 0x00     ; 100
        db 0x0A, 0x00, 0x00     ; 10
        db 0x01, 0x00, 0x00     ; 1

; Prints HL in decimal.
pdec16: ld (number),hl
        xor a
        ld (number + 2),a
        jp pdec

; ---- The LineCop: colour bars behind the banner. For each bar it waits for
; the bar's first line, points at palette entry 0 and writes its two bytes;
; after the last bar it puts the background back and waits for a line that
; never comes. The colours are changed every frame by movebars.
makelinecop:
        ld a,LINECOP_PAGE
        out (P_LOWPAGE),a
        ld hl,LINECOP_AT
        ld c,16                 ; the first bar's line
        ld b,BARS
ml_bar: ld (hl),c               ; wait for line C
        inc hl
        ld (hl),0xC0
        inc hl
        ld (hl),0x00            ; pointer := palette byte 0
        inc hl
        ld (hl),0x80
        inc hl
        ld (hl),0               ; green and blue, pointer + 1 (set by movebars)
        inc hl
        ld (hl),0x40
        inc hl
        ld (hl),0               ; red
        inc hl
        ld (hl),0x00
        inc hl
        inc c
        inc c
        djnz ml_bar
        ex de,hl
        ld hl,lc_tail
        ld bc,lc_tail_end - lc_tail
        ldir
        xor a
        out (P_LOWPAGE),a
        call movebars
        ld a,LINECOP_AT / 256   ; start 0x1000, then running (the low write reloads the PC)
        ld (LC_HI),a
        ld a,1 + (LINECOP_AT and 0xFF)
        ld (LC_LO),a
        ret

lc_tail:
        dw 0xC000 + 16 + 2 * BARS               ; after the bars...
        dw 0x8000                               ; ... palette entry 0 ...
        dw 0x4000 + (BACKGROUND and 0xFF)       ; ... back to the background
        dw 0x0000 + (BACKGROUND shr 8)
        dw 0xC1FF                               ; and wait for the next frame
lc_tail_end:

; Rewrites the bars' colours from the gradient, one step further each frame.
movebars:
        ld a,(barphase)
        inc a
        ld (barphase),a
        ld c,a
        ld a,LINECOP_PAGE
        out (P_LOWPAGE),a
        ld hl,LINECOP_AT + 4
        ld b,BARS
mb_bar: ld a,c
        and 31
        add a,a
        ld e,a
        ld d,0
        push hl
        ld hl,gradient
        add hl,de
        ld e,(hl)
        inc hl
        ld d,(hl)
        pop hl
        ld (hl),e
        inc hl
        inc hl
        ld (hl),d
        ld de,6
        add hl,de
        inc c
        djnz mb_bar
        xor a
        out (P_LOWPAGE),a
        ret

; ---- Sprites: four balls, each its own definition in two colours with a
; white highlight, made through the sprite window from a 2-bit picture.
makesprites:
        ld a,0x80               ; sprite page 0
        ld (VPAGE),a
        ld a,MS_VIDEO | MS_SPRITE
        out (P_MEMSEL),a
        ld de,0x1000            ; definition 0
        ld iy,ballcolours
        ld c,BALLS
ms_def: ld ix,ballpicture
        ld b,64
ms_byte:
        push bc
        ld c,(ix+0)
        inc ix
        ld b,4
ms_px:  xor a
        sla c
        rla
        sla c
        rla
        or a
        jr z,ms_put
        dec a
        push hl                 ; 1 edge, 2 body, 3 highlight
        push iy
        pop hl
        add a,l
        ld l,a
        jr nc,ms_col
        inc h
ms_col: ld a,(hl)
        pop hl
ms_put: ld (de),a
        inc de
        djnz ms_px
        pop bc
        djnz ms_byte
        inc iy
        inc iy
        inc iy
        dec c
        jr nz,ms_def
        ld a,MS_VIDEO
        out (P_MEMSEL),a

        ld hl,ballstart         ; positions and speeds
        ld de,balls
        ld bc,BALLS * 5
        ldir
        ld a,0x01               ; sprites on, height mode 0
        ld (SPRCTRL),a
        jp moveballs0

; Moves each ball by its speed, bouncing off the playground's edges, and
; writes its sprite registers.
moveballs:
        ld ix,balls
        ld b,BALLS
mv_ball:
        ld l,(ix+0)             ; x += dx
        ld h,(ix+1)
        ld a,(ix+3)
        ld e,a
        rlca
        sbc a,a
        ld d,a
        add hl,de
        ld de,BALL_LEFT
        or a
        sbc hl,de
        add hl,de
        jr nc,mv_xhi
        ex de,hl                ; off the left: x := left, dx := -dx
        jr mv_xflip
mv_xhi: ld de,BALL_RIGHT + 1
        or a
        sbc hl,de
        add hl,de
        jr c,mv_xok
        ld hl,BALL_RIGHT
mv_xflip:
        ld a,(ix+3)
        neg
        ld (ix+3),a
mv_xok: ld (ix+0),l
        ld (ix+1),h
        ld a,(ix+2)             ; y += dy
        add a,(ix+4)
        cp BALL_TOP
        jr c,mv_yflip
        cp BALL_BOTTOM + 1
        jr c,mv_yok
mv_yflip:
        ld a,(ix+4)
        neg
        ld (ix+4),a
        ld a,(ix+2)
mv_yok: ld (ix+2),a
        ld de,5
        add ix,de
        djnz mv_ball
; Writes the sprite registers of every ball: x, height and x bit 8, y, definition.
moveballs0:
        ld ix,balls
        ld hl,SPRITES
        ld b,BALLS
        ld c,0                  ; definition
mw_ball:
        ld a,(ix+0)
        ld (hl),a
        inc hl
        ld a,(ix+1)
        and 1
        or 0x10                 ; 16 lines
        ld (hl),a
        inc hl
        ld a,(ix+2)
        ld (hl),a
        inc hl
        ld (hl),c
        inc hl
        inc c
        ld de,5
        add ix,de
        djnz mw_ball
        ret

; ---- Sound: a square wave of 16 samples in RAM that channels 0 and 1 play,
; an octave apart, when a key is pressed.
makesound:
        ld a,SAMPLE_PAGE
        out (P_LOWPAGE),a
        ld hl,SAMPLE_AT
        ld b,SAMPLE_WORDS
sq_hi:  ld (hl),0x30
        inc hl
        djnz sq_hi
        ld b,SAMPLE_WORDS
sq_lo:  ld (hl),0xD0
        inc hl
        djnz sq_lo
        xor a
        out (P_LOWPAGE),a
        ld hl,soundregs
snd_reg:
        ld c,(hl)               ; port, then the value's low and high bytes
        inc c
        dec c
        ret z
        inc hl
        ld a,(hl)
        inc hl
        ld b,(hl)
        inc hl
        out (c),a               ; the high byte travels on the address bus
        jr snd_reg

soundregs:
        db P_CHANNEL + 0
        dw SAMPLE_LOCATION
        db P_CHANNEL + 1
        dw SAMPLE_WORDS
        db P_CHANNEL + 3
        dw 40
        db P_CHANNEL + 4
        dw SAMPLE_LOCATION
        db P_CHANNEL + 5
        dw SAMPLE_WORDS
        db P_CHANNEL + 7
        dw 28
        db 0

; Plays the note for character A (one of eight by its low bits).
tone:   and 7
        add a,a
        ld e,a
        ld d,0
        ld hl,notes
        add hl,de
        ld e,(hl)
        inc hl
        ld d,(hl)
        ld b,d
        ld c,P_CHANNEL + 2
        out (c),e
        ex de,hl
        add hl,hl               ; channel 1 an octave lower
        ld b,h
        ld c,P_CHANNEL + 6
        out (c),l
        ld a,0x03
        out (P_AUDIO),a
        ld a,TONE_FRAMES
        ld (tonetime),a
        ret

; Periods for a pentatonic scale: 16 samples a cycle, rate 16 MHz / period.
notes:  dw 1912, 1703, 1517, 1276, 1136, 956, 851, 758

; ---- The device lines.
checkboot:
        ld hl,bootline
        call print
        ld a,(bootsource)
        or a
        ld hl,fromcard
        jr z,cb_card
        ld hl,fromeeprom
cb_card:
        call print
        ld hl,(0x8004)          ; the header's block count
        jp pdec16

; The card: initialise it, read block 0, its CID (name) and CSD (size).
checkcard:
        ld hl,cardline
        call print
        ld b,10
        ld a,0xFF
cc_idle:
        out (P_SPI),a
        djnz cc_idle
        ld hl,f_cmd0
        call sdcmd
        cp 0x01
        jp nz,cc_none
        ld b,0
cc_init:
        push bc
        ld hl,f_cmd55
        call sdcmd
        ld hl,f_acmd41
        call sdcmd
        pop bc
        or a
        jr z,cc_ready
        djnz cc_init
        jp cc_none
cc_ready:
        ld hl,f_cmd17
        call sdcmd
        or a
        jp nz,cc_noimage
        ld hl,cardblock
        ld de,512
        call sddata
        jp nz,cc_none
        ld hl,f_cmd10
        call sdcmd
        ld hl,cid
        ld de,16
        call sddata
        jp nz,cc_none
        ld hl,f_cmd9
        call sdcmd
        ld hl,csd
        ld de,16
        call sddata
        jp nz,cc_none

        ld a,GREEN
        ld (colour),a
        ld hl,cid + 1           ; the OEM and product name, seven characters
        ld b,7
cc_name:
        ld a,(hl)
        call printable
        inc hl
        djnz cc_name
        ld a,' '
        call putc
        ld a,' '
        call putc
        ; Size in KB = (C_SIZE + 1) x 2^(C_SIZE_MULT + 2 + READ_BL_LEN - 10)
        ld a,(csd + 6)
        and 3
        ld h,a
        ld a,(csd + 7)
        ld l,a
        ld a,(csd + 8)
        rla
        adc hl,hl
        rla
        adc hl,hl               ; C_SIZE
        ld (csize),hl
        inc hl
        ld (number),hl
        xor a
        ld (number + 2),a
        ld a,(csd + 9)
        and 3
        ld b,a
        ld a,(csd + 10)
        rla
        rl b                    ; C_SIZE_MULT
        ld a,(csd + 5)
        and 0x0F                ; READ_BL_LEN
        add a,b
        sub 8
        jr c,cc_shifted
        jr z,cc_shifted
        ld b,a
cc_shift:
        ld hl,number
        sla (hl)
        inc hl
        rl (hl)
        inc hl
        rl (hl)
        djnz cc_shift
cc_shifted:
        call pdec
        ld hl,kbtext
        call print
        ld hl,(csize)
        call pdec16
        ld a,')'
        jp putc
cc_noimage:
        push af
        ld hl,noimage
        call print
        pop af
        call phex
        ld a,')'
        jp putc
cc_none:
        ld hl,nocard
        jp print

; Puts A, or a dot when it is not printable.
printable:
        cp 0x20
        jr c,pa_dot
        cp 0x7F
        jp c,putc
pa_dot: ld a,'.'
        jp putc

; Sends the command frame at HL; returns R1 in A (0xFF when none came).
sdcmd:  ld bc,6 * 256 + P_SPI
        otir
        ld b,16
sd_r1:  in a,(P_SPI)
        cp 0xFF
        ret nz
        djnz sd_r1
        ret

; Waits for the start token and reads DE bytes to HL, then the two CRC bytes.
; NZ when the token does not come.
sddata: ld b,0
sd_tok: in a,(P_SPI)
        cp 0xFE
        jr z,sd_read
        djnz sd_tok
        or 1
        ret
sd_read:
        in a,(P_SPI)
        ld (hl),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,sd_read
        in a,(P_SPI)
        in a,(P_SPI)
        cp a
        ret

; The first 16 bytes of the EEPROM, through a databurst from address 0.
checkeeprom:
        ld hl,eepromline
        call print
        ld a,0xD4               ; burst address 0x000000
        call picmd
        xor a
        call picbyte
        xor a
        call picbyte
        xor a
        call picbyte
        ld a,0xE2               ; burst length 16
        call picmd
        ld a,16
        call picbyte
        xor a
        call picbyte
        xor a
        call picbyte
        ld a,0xC9               ; begin
        call picmd
        ld hl,eeprombytes
        ld e,16
ce_byte:
        xor a                   ; each rising clock edge brings a byte
        out (P_PIC),a
        ld a,2
        out (P_PIC),a
        ld b,0
ce_wait:
        in a,(P_HWFLAGS)
        and 0x10
        jr nz,ce_ready
        djnz ce_wait
        ld hl,noanswer
        jp print
ce_ready:
        in a,(P_PIC)
        ld (hl),a
        inc hl
        dec e
        jr nz,ce_byte
        ld a,GREEN
        ld (colour),a
        ld hl,eeprombytes
        ld b,4
ce_hex: ld a,(hl)
        call phex
        ld a,' '
        call putc
        inc hl
        djnz ce_hex
        ld a,'"'
        call putc
        ld hl,eeprombytes
        ld b,16
ce_text:
        ld a,(hl)
        call printable
        inc hl
        djnz ce_text
        ld a,'"'
        jp putc

        include "pic_send.inc"

; The maths unit: 1000 x cos 45 degrees, the factor 0.7071 as 2.14 fixed point.
checkmaths:
        ld hl,mathsline
        call print
        ld hl,COS45
        ld (MATH_TABLE + 2),hl  ; entry 1, low byte first
        ld a,1
        ld (MATH_INDEX),a
        ld hl,1000
        ld a,l
        ld (MUL_LO),a
        ld a,h
        ld (MUL_HI),a
        ld a,(MATH_RESULT)
        ld l,a
        ld a,(MATH_RESULT + 1)
        ld h,a
        ld a,GREEN
        ld (colour),a
        jp pdec16
COS45   equ 11585               ; 0.7071 x 16384

; The keyboard: the reset command over the link (hold the clock low, pull
; the data line low, release the clock), then its answer, which ends in 0xAA
; when the self-test passed.
checkkeyboard:
        ld hl,keyboardline
        call print
        ld a,0x10               ; clock low
        out (P_PS2),a
        ld a,0x30               ; and data low
        out (P_PS2),a
        ld a,0x20               ; release the clock: request to send
        out (P_PS2),a
        ld hl,0
ck_wait:
        in a,(P_IRQ)            ; the keyboard releases its data line at the end
        and 0x20
        jr nz,ck_sent
        dec hl
        ld a,h
        or l
        jr nz,ck_wait
        xor a
        out (P_PS2),a
        jr ck_none
ck_sent:
        xor a                   ; release both lines
        out (P_PS2),a
        ld c,0                  ; the last byte
        ld hl,0
ck_read:
        in a,(P_IRQ)
        rrca
        jr nc,ck_empty
        in a,(P_KBDATA)
        ld c,a
        jr ck_read
ck_empty:
        ld a,c
        cp 0xAA
        jr z,ck_ok
        dec hl
        ld a,h
        or l
        jr nz,ck_read
ck_none:
        ld hl,noanswer
        jp print
ck_ok:  ld hl,selftest
        jp print

; ---- Each frame: the counters.
showcounts:
        ld a,WHITE
        ld (colour),a
        ld a,TIMER_ROW
        ld (row),a
        ld a,COUNT_COLUMN
        ld (column),a
        ld hl,timercount
        call pbcd
        ld a,RASTER_ROW
        ld (row),a
        ld a,COUNT_COLUMN
        ld (column),a
        ld hl,rastercount
        jp pbcd

; ---- Keys: scan codes from the queue that the interrupt fills.
keys:   ld a,(kbread)
        ld hl,kbwrite
        cp (hl)
        ret z
        ld e,a
        ld d,kbuf / 256
        inc a
        and 31
        ld (kbread),a
        ld a,(de)
        call scancode
        jr keys

; Follows the scan code set 2 protocol: E0 starts an extended code, F0 a
; release; Shift is tracked; a key's press gives its character.
scancode:
        cp 0xE0
        jr nz,sc_f0
        ld (extended),a
        ret
sc_f0:  cp 0xF0
        jr nz,sc_key
        ld (released),a
        ret
sc_key: ld c,a
        ld a,(released)
        ld b,a
        ld a,(extended)
        ld e,a
        xor a
        ld (released),a
        ld (extended),a
        ld a,c
        cp 0x12                 ; either Shift
        jr z,sc_shift
        cp 0x59
        jr z,sc_shift
        ld a,b                  ; other releases and extended keys do nothing
        or e
        ret nz
        ld hl,keymap
sc_find:
        ld a,(hl)
        or a
        ret z                   ; not a key we know
        cp c
        jr z,sc_found
        inc hl
        inc hl
        inc hl
        jr sc_find
sc_found:
        inc hl
        ld a,(shift)
        or a
        jr z,sc_plain
        inc hl
sc_plain:
        ld a,(hl)
        or a
        ret z
        jp typed
sc_shift:
        ld a,b                  ; pressed: 0x10; released: 0
        sub 0xF0
        ld (shift),a
        ret

; A typed character: echo it in the console and play its note.
typed:  push af
        call tone
        call erasecursor
        pop af
        cp 13
        jr z,ty_enter
        cp 8
        jr z,ty_back
        ld c,a
        call conat
        ld a,WHITE
        ld (colour),a
        ld a,c
        call putc
        ld a,(concolumn)
        inc a
        ld (concolumn),a
        cp COLUMNS - 1
        call nc,newline
        jp drawcursor
ty_enter:
        call newline
        jp drawcursor
ty_back:
        ld a,(concolumn)
        cp CON_LEFT + 1
        jp c,drawcursor
        dec a
        ld (concolumn),a
        jp drawcursor

newline:
        ld a,CON_LEFT
        ld (concolumn),a
        ld a,(conrow)
        inc a
        cp CON_BOTTOM + 1
        jr c,nl_row
        call scroll
        ld a,CON_BOTTOM
nl_row: ld (conrow),a
        ret

; The cursor to the console's position.
conat:  ld a,(conrow)
        ld (row),a
        ld a,(concolumn)
        ld (column),a
        ret
drawcursor:
        call conat
        ld a,CYAN
        ld (colour),a
        ld a,'_'
        jp putc
erasecursor:
        call conat
        ld a,' '
        jp putc

; ---- Data.
BACKGROUND      equ 0x013
palette:
        dw BACKGROUND           ; 0 background
        dw 0xFFF                ; 1 white
        dw 0xFD2                ; 2 yellow
        dw 0x5F5                ; 3 green
        dw 0xF55                ; 4 red
        dw 0x5DF                ; 5 cyan
        dw 0x888                ; 6 grey
        dw 0x000                ; 7
        dw 0xE22, 0x811         ; 8-9   ball 0: body, edge
        dw 0x3D3, 0x161         ; 10-11 ball 1
        dw 0x46F, 0x139         ; 12-13 ball 2
        dw 0xFA0, 0x950         ; 14-15 ball 3

; Ball colours for the picture's values 1 (edge), 2 (body), 3 (highlight).
ballcolours:
        db 9, 8, 1
        db 11, 10, 1
        db 13, 12, 1
        db 15, 14, 1

; x (16 bits), y, dx, dy
ballstart:
        dw 120
        db BALL_TOP + 4, 2, 1
        dw 220
        db BALL_TOP + 20, -3, 1
        dw 330
        db BALL_TOP + 12, 1, -1
        dw 430
        db BALL_TOP + 8, -2, -1

; A ball, 16 x 16, two bits a pixel, leftmost pixel in the top bits.
ballpicture:
        db 0x00,0x00,0x00,0x00
        db 0x00,0x55,0x55,0x00
        db 0x01,0x5A,0xA5,0x40
        db 0x05,0xFE,0xAA,0x50
        db 0x17,0xFF,0xAA,0x94
        db 0x17,0xFF,0xAA,0x94
        db 0x1B,0xFF,0xAA,0xA4
        db 0x1A,0xFE,0xAA,0xA4
        db 0x1A,0xAA,0xAA,0xA4
        db 0x1A,0xAA,0xAA,0xA4
        db 0x16,0xAA,0xAA,0x94
        db 0x16,0xAA,0xAA,0x94
        db 0x05,0xAA,0xAA,0x50
        db 0x01,0x5A,0xA5,0x40
        db 0x00,0x55,0x55,0x00
        db 0x00,0x00,0x00,0x00

; The bars' colours, 32 steps around a loop.
gradient:
        dw 0x751, 0x851, 0x941, 0xA41, 0xB31, 0xB31, 0xC22, 0xC23
        dw 0xD14, 0xC15, 0xC07, 0xB08, 0xB09, 0xA0B, 0x90C, 0x80D
        dw 0x70E, 0x50E, 0x41E, 0x31E, 0x22E, 0x22E, 0x13D, 0x13C
        dw 0x14B, 0x14A, 0x158, 0x257, 0x256, 0x354, 0x453, 0x552

; Scan code, character, character with Shift (UK layout; 0: none).
keymap: db 0x1C, 'a', 'A',  0x32, 'b', 'B',  0x21, 'c', 'C',  0x23, 'd', 'D'
        db 0x24, 'e', 'E',  0x2B, 'f', 'F',  0x34, 'g', 'G',  0x33, 'h', 'H'
        db 0x43, 'i', 'I',  0x3B, 'j', 'J',  0x42, 'k', 'K',  0x4B, 'l', 'L'
        db 0x3A, 'm', 'M',  0x31, 'n', 'N',  0x44, 'o', 'O',  0x4D, 'p', 'P'
        db 0x15, 'q', 'Q',  0x2D, 'r', 'R',  0x1B, 's', 'S',  0x2C, 't', 'T'
        db 0x3C, 'u', 'U',  0x2A, 'v', 'V',  0x1D, 'w', 'W',  0x22, 'x', 'X'
        db 0x35, 'y', 'Y',  0x1A, 'z', 'Z'
        db 0x45, '0', ')',  0x16, '1', '!',  0x1E, '2', '"',  0x26, '3', 0
        db 0x25, '4', '$',  0x2E, '5', '%',  0x36, '6', '^',  0x3D, '7', '&'
        db 0x3E, '8', '*',  0x46, '9', '('
        db 0x4C, ';', ':',  0x55, '=', '+',  0x41, ',', '<',  0x4E, '-', '_'
        db 0x49, '.', '>',  0x4A, '/', '?',  0x52, 0x27, '@',  0x54, '[', '{'
        db 0x61, 0x5C, '|',  0x5B, ']', '}',  0x5D, '#', '~',  0x0E, '`', 0
        db 0x29, ' ', ' ',  0x5A, 13, 13,    0x66, 8, 8
        db 0

; SD command frames.
f_cmd0:   db 0x40, 0x00, 0x00, 0x00, 0x00, 0x95
f_cmd55:  db 0x77, 0x00, 0x00, 0x00, 0x00, 0x65
f_acmd41: db 0x69, 0x40, 0x00, 0x00, 0x00, 0x77
f_cmd17:  db 0x51, 0x00, 0x00, 0x00, 0x00, 0xFF   ; block 0
f_cmd10:  db 0x4A, 0x00, 0x00, 0x00, 0x00, 0x1B
f_cmd9:   db 0x49, 0x00, 0x00, 0x00, 0x00, 0xAF

; ---- Texts. Rows 0-3: the banner on the bars.
TIMER_ROW       equ 11
RASTER_ROW      equ 12
COUNT_COLUMN    equ 11
screen:
        db AT, 1, 12, YELLOW, "KUVO Z80 BOARD  *  DEMO"
        db AT, 2, 6, WHITE, "33 MHz Z80, 512 KB RAM, tiles and sprites"
        db AT, 5, 1, CYAN, "SYSTEM CHECK"
        db AT, TIMER_ROW, 1, YELLOW, "TIMER", AT, TIMER_ROW, 18, WHITE, "interrupts (seed 0x00)"
        db AT, RASTER_ROW, 1, YELLOW, "RASTER", AT, RASTER_ROW, 18, WHITE, "interrupts at line 257"
        db AT, 14, 1, YELLOW, "SOUND", AT, 14, 11, WHITE, "channels 0 and 1: a note for each key"
        db AT, 15, 1, YELLOW, "VIDEO", AT, 15, 11, WHITE, "8x8 tiles, LineCop, blitter, 4 sprites"
        db 0
bootline:
        db AT, 6, 1, YELLOW, "BOOT", AT, 6, 11, GREEN, 0
fromcard:
        db "SD card, blocks: ", 0
fromeeprom:
        db "EEPROM, blocks: ", 0
cardline:
        db AT, 7, 1, YELLOW, "SD CARD", AT, 7, 11, 0
kbtext: db " KB (C_SIZE ", 0
noimage:
        db RED, "no card image (R1 0x", 0
nocard: db RED, "no answer", 0
eepromline:
        db AT, 8, 1, YELLOW, "EEPROM", AT, 8, 11, 0
noanswer:
        db RED, "no answer", 0
mathsline:
        db AT, 9, 1, YELLOW, "MATHS", AT, 9, 11, WHITE, "1000 x 0.7071 = ", 0
keyboardline:
        db AT, 10, 1, YELLOW, "KEYBOARD", AT, 10, 11, 0
selftest:
        db GREEN, "self-test passed (AA)", 0
contitle:
        db AT, CON_TOP - 1, 1, CYAN, "Type something:", 0

font:
        include "font.inc"

program_end:

; ---- Variables (cleared at start).
VARS_START      equ VARS
bootsource      equ VARS + 0
frameflag       equ VARS + 1
fontcolour      equ VARS + 2
colour          equ VARS + 3
row             equ VARS + 4
column          equ VARS + 5
timercount      equ VARS + 6    ; 3 bytes BCD
rastercount     equ VARS + 9    ; 3 bytes BCD
number          equ VARS + 12   ; 3 bytes
csize           equ VARS + 15   ; 2 bytes
barphase        equ VARS + 17
tonetime        equ VARS + 18
kbwrite         equ VARS + 19
kbread          equ VARS + 20
shift           equ VARS + 21
released        equ VARS + 22
extended        equ VARS + 23
conrow          equ VARS + 24
concolumn       equ VARS + 25
balls           equ VARS + 32   ; 5 bytes a ball
cid             equ VARS + 64   ; 16 bytes
csd             equ VARS + 80   ; 16 bytes
eeprombytes     equ VARS + 96   ; 16 bytes
kbuf            equ VARS + 0x100        ; 32 bytes, page-aligned
cardblock       equ VARS + 0x200        ; 512 bytes
VARS_SIZE       equ 0x400

        if program_end > VARS
        .error The program runs into its variables
        endif
