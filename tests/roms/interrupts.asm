; Timer interrupts in mode 2 and the NMI, run from the boot ROM.
;
; Checks that the timer interrupt is gated by sys_irq_enable (its own bit and
; the master bit) and by the processor's interrupt enable, that the timer
; port's seed gives the expected period, that an acknowledge clears the flag,
; and that mode 2 takes its vector from I x 0x100 + 1, the board's bus value
; being 1. It then waits, interrupts disabled and every source masked, for an
; NMI from outside (the runner's --nmi-frame), which must be taken, must return
; with interrupts still disabled, and must leave the timer interrupts working.
;
; Each failed check prints its letter on the console port (0x3E). At the end
; the program prints "nmi NN" (the NMIs counted, in hex) and then
; "interrupts ok" when every check passed, and writes the number of failures
; to the exit port (0x3F).

CONSOLE         equ 0x3E
EXIT            equ 0x3F
P_IRQ           equ 0x01        ; write: sys_irq_enable; read: interrupt status
P_ACK           equ 0x02        ; interrupt acknowledge
P_SEED          equ 0x07        ; timer seed
IRQ_TIMER       equ 0x04        ; timer bit of P_IRQ and P_ACK
IRQ_MASTER      equ 0x80

VECTORS         equ 0x8000      ; I = 0x80; RAM page 1
ISR             equ 0x01F0      ; the timer handler, at the end of the ROM
; A vector read from VECTORS or VECTORS + 2 instead of VECTORS + 1 yields the
; handler's address with its bytes swapped: 0xF001, upper page RAM.
BADVEC          equ 256 * (ISR - 256 * (ISR / 256)) + ISR / 256
tcount          equ 0xC000      ; timer interrupts taken
ncount          equ 0xC001      ; NMIs taken
waiting         equ 0xC002      ; 1 while the program waits for the NMI

; Fails with letter unless A is val.
CHECKA  macro val, letter
        call checka
        db val, letter
        endm

SETREG  macro port, val
        ld a,val
        out (port),a
        endm

        org 0
        ld iy,0                 ; failure count, first: an early NMI counts too
        di
        ld sp,0                 ; stack at the top of page 1
        jp main

        org 0x38                ; mode 1 must not be used
        ld a,'M'
        jp fatal

        org 0x66
nmi:    push af
        ld a,(waiting)
        or a
        jr nz,nmi_count
        ld a,'n'                ; came before the program waited for it
        call fail
nmi_count:
        ld a,(ncount)
        inc a
        ld (ncount),a
        pop af
        retn

; Reached only through a vector read from the wrong address.
badvec: ld a,'V'
fatal:  out (CONSOLE),a
        ld a,0xFF
        out (EXIT),a
        halt

main:   ld hl,BADVEC            ; the table: 0x01 0xF0 0x01 0xF0
        ld (VECTORS),hl
        ld (VECTORS + 2),hl
        ld a,0xC3               ; JP badvec
        ld (BADVEC),a
        ld hl,badvec
        ld (BADVEC + 1),hl
        ld a,VECTORS / 256
        ld i,a
        im 2

; ---- A flag every 256 T-states, its enable bit set but not the master bit.
        SETREG P_SEED, 0xFF
        SETREG P_IRQ, IRQ_TIMER
        ei
        call delay
        di
        ld a,(tcount)
        CHECKA 0, 'a'
        in a,(P_IRQ)            ; the flag shows in the status byte
        and IRQ_TIMER
        CHECKA IRQ_TIMER, 'b'
; The master bit without the timer's bit.
        SETREG P_IRQ, IRQ_MASTER
        ei
        call delay
        di
        ld a,(tcount)
        CHECKA 0, 'c'
; Both bits while the processor has interrupts disabled: held off until EI.
        SETREG P_IRQ, IRQ_MASTER | IRQ_TIMER
        call delay
        ld a,(tcount)
        CHECKA 0, 'd'
        ei
        nop
        nop
        di
        ld a,(tcount)
        or a
        ld a,'e'
        call z,fail

; ---- Period of seed 0xC0: (256 - 0xC0) x 256 = 16384 T-states, polled.
; The seed write restarts the count; 36 T-states a round.
        SETREG P_SEED, 0xC0
        SETREG P_ACK, IRQ_TIMER
        in a,(P_IRQ)
        and IRQ_TIMER
        CHECKA 0, 'f'           ; the acknowledge cleared the flag
        ld hl,0
poll:   inc hl
        in a,(P_IRQ)
        and IRQ_TIMER
        jr z,poll
        ld de,-POLL_MIN
        add hl,de
        ld a,h
        CHECKA 0, 'g'
        ld a,l
        cp POLL_MAX - POLL_MIN + 1
        ld a,'g'
        call nc,fail

; ---- Eight timer interrupts through the mode 2 vector.
        xor a
        ld (tcount),a
        SETREG P_ACK, IRQ_TIMER
        ei
count8: ld a,(tcount)
        cp 8
        jr c,count8
        di

; ---- The NMI, with every source masked and interrupts disabled.
        SETREG P_IRQ, 0x00
        ld a,1
        ld (waiting),a
waitnmi:
        ld a,(ncount)
        or a
        jr z,waitnmi
        xor a
        ld (waiting),a
        ld a,i                  ; P/V is IFF2: RETN must have left it clear
        ld a,'h'
        call pe,fail

; ---- Timer interrupts still arrive after the NMI.
        xor a
        ld (tcount),a
        SETREG P_IRQ, IRQ_MASTER | IRQ_TIMER
        ei
count4: ld a,(tcount)
        cp 4
        jr c,count4
        di

; ---- Report.
        ld hl,nmimsg
        call print
        ld a,(ncount)
        call printhex
        ld a,10
        out (CONSOLE),a
        push iy
        pop bc
        ld a,c
        or a
        jr nz,failed
        ld hl,okmsg
        call print
failed: ld a,c
        out (EXIT),a
        halt

; Poll rounds that 16384 T-states allow, give or take the rounds' overhead.
POLL_MIN        equ 450
POLL_MAX        equ 456

delay:  ld b,0                  ; 256 rounds of 13 T-states
delay1: djnz delay1
        ret

; Prints the zero-ended text at HL.
print:  ld a,(hl)
        or a
        ret z
        out (CONSOLE),a
        inc hl
        jr print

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

; The check reads its operands from the bytes after the call and returns
; past them. It changes A and the flags.
checka: ex (sp),hl
        cp (hl)
        inc hl
        ld a,(hl)
        inc hl
        ex (sp),hl
        ret z
; Prints the letter in A and counts a failure.
fail:   out (CONSOLE),a
        inc iy
        ret

nmimsg: db "nmi ", 0
okmsg:  db "interrupts ok", 10, 0

        if $ > ISR
        .error The program runs into the timer handler
        endif

; Counts the interrupt and acknowledges the timer. Its address is the word at
; VECTORS + 1.
        org ISR
timer_isr:
        push af
        ld a,(tcount)
        inc a
        ld (tcount),a
        ld a,IRQ_TIMER
        out (P_ACK),a
        pop af
        ei
        reti

        if $ > 0x200
        .error The program does not fit the 512-byte boot ROM
        endif
