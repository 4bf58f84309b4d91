; A busy loop for going back in time, run from the boot ROM.
;
; Every round calls a routine, copies eight bytes with LDIR, writes the
; interrupt count to the video memory through the video window and to the
; background colour, writes a channel's volume to the audio system, prints a
; dot on the console port and halts until the next interrupt. The timer
; interrupts (mode 2) count in count; the keyboard interrupt reads each byte
; into lastkey and counts them in keys; an NMI counts in nmis.

CONSOLE         equ 0x3E
P_MEM           equ 0x00        ; sys_mem_select
P_IRQ           equ 0x01        ; write: sys_irq_enable; read: interrupt status
P_ACK           equ 0x02        ; write: interrupt acknowledge; read: keyboard data
P_SEED          equ 0x07        ; timer seed
P_VOLUME        equ 0x13        ; channel 0's volume
VECTORS         equ 0x8000      ; I = 0x80, the board's bus value 1

count           equ 0xC000      ; timer interrupts taken
keys            equ 0xC001      ; keyboard bytes read
lastkey         equ 0xC002
nmis            equ 0xC003
rounds          equ 0xC004
buffer          equ 0xC010

        org 0
        di
        ld sp,0
        jp main

        org 0x66
nmi:    push af
        ld a,(nmis)
        inc a
        ld (nmis),a
        pop af
        retn

main:   ld hl,isr
        ld (VECTORS + 1),hl
        ld a,VECTORS / 256
        ld i,a
        im 2
        ld a,0xF0               ; a timer interrupt every 4096 T-states
        out (P_SEED),a
        ld a,0x85               ; master, timer and keyboard
        out (P_IRQ),a
        ei
loop:   call routine
        ld hl,source
        ld de,buffer
        ld bc,8
        ldir
        ld a,0x40               ; the video window at 0x2000
        out (P_MEM),a
        ld hl,(count)
        ld (0x2000),hl
        xor a
        out (P_MEM),a
        ld a,(count)
        ld (0x0000),a           ; the background colour
        and 0x3F
        out (P_VOLUME),a
        ld a,'.'
        out (CONSOLE),a
        halt
        jr loop

routine:
        ld a,(rounds)
        inc a
        ld (rounds),a
        ret

isr:    push af
        in a,(P_IRQ)
        and 0x01
        jr z,isr_timer
        in a,(P_ACK)            ; the keyboard's byte
        ld (lastkey),a
        ld a,(keys)
        inc a
        ld (keys),a
isr_timer:
        ld a,(count)
        inc a
        ld (count),a
        ld a,0x05               ; acknowledge keyboard and timer
        out (P_ACK),a
        pop af
        ei
        reti

source: db 1, 2, 3, 4, 5, 6, 7, 8
