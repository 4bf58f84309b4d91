; A program for the debugger: nested calls, a counter in RAM, a port write,
; a block copy, and the timer and raster interrupts counted in RAM (mode 1).
; It runs for ever; the tests stop it with breakpoints and watchpoints.

P_IRQ           equ 0x01        ; write: sys_irq_enable; read: interrupt status
P_ACK           equ 0x02        ; interrupt acknowledge
P_SEED          equ 0x07        ; timer seed
P_SPARE         equ 0x30        ; a port that nothing decodes
RASTERCTRL      equ 0x0204      ; vreg_rasterctrl: bit 1 enable, bit 7 acknowledge
RASTERLO        equ 0x0205      ; vreg_raster_lo
IRQ_TIMER       equ 0x04
IRQ_MASTER      equ 0x80

ticks           equ 0xC000      ; timer interrupts taken (16 bits)
rasters         equ 0xC002      ; raster interrupts taken (16 bits)
counter         equ 0xC004      ; the main loop's count
value           equ 0xC005      ; counted by inner
copy            equ 0xC010      ; where the loop copies four bytes to

        org 0
        di
        ld sp,0xF000
        jp main

        org 0x38
irq:    push af
        push hl
        in a,(P_IRQ)
        bit 3,a
        jr z,irq_timer
        ld hl,(rasters)
        inc hl
        ld (rasters),hl
        ld a,0x80
        ld (RASTERCTRL),a
        in a,(P_IRQ)
irq_timer:
        bit 2,a
        jr z,irq_done
        ld hl,(ticks)
        inc hl
        ld (ticks),hl
        ld a,IRQ_TIMER
        out (P_ACK),a
irq_done:
        pop hl
        pop af
        ei
        ret

main:   im 1
        ld a,100
        out (P_SEED),a
        ld a,100                ; a raster interrupt at line 100 of each frame
        ld (RASTERLO),a
        ld a,0x02
        ld (RASTERCTRL),a
        ld a,IRQ_MASTER + IRQ_TIMER
        out (P_IRQ),a
        ei
main_loop:
        call outer
        ld hl,counter
        inc (hl)
        ld a,(hl)
        out (P_SPARE),a
        ld hl,source
        ld de,copy
        ld bc,4
        ldir
        jr main_loop

outer:  call inner
        nop
        ret

inner:  ld a,(value)
        inc a
        ld (value),a
        ret

source: db 1,2,3,4
