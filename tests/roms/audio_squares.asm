; Two square waves from the sound channels, each half-cycle a sample of its
; own that the end-of-sample interrupt queues in turn.
;
; Channel 0 (left): 8 samples of +64, then 8 of -64, at 8000 Hz (period
; 2000), volume 64: 6 output frames a sample, 96 a cycle, so 500 Hz with
; frame values of +8192 and -8192.
; Channel 1 (right): 4 samples of +32, then 4 of -32, at 16000 Hz (period
; 1000), volume 64: 3 frames a sample, 24 a cycle, so 2000 Hz at +-4096.
;
; Each channel starts on its high half with the low half's location already
; written; as the channel reaches the end of a half it starts the queued one
; and raises its flag, and the handler queues the half after that.

P_MEMSEL        equ 0x00
P_IRQ           equ 0x01
P_ACK           equ 0x02
P_AUDIO         equ 0x08        ; write: channel enable; read: status
IRQ_AUDIO       equ 0x08
IRQ_MASTER      equ 0x80

SAMPLES         equ 0x8000      ; RAM 0x20000 with page 4 at the top
VECTORS         equ 0x4000      ; I = 0x40, the board's bus value is 1
next0           equ 0x4010      ; channel 0's half to queue next (word offset)
next1           equ 0x4011      ; channel 1's

        org 0
        di
        ld sp,0x7FF0
        jp main

        org 0x70
main:   ld a,4
        out (P_MEMSEL),a        ; RAM page 4 (0x20000) at 0x8000
        ld hl,SAMPLES           ; location 0x00: channel 0 high half
        ld bc,0x0840
        call fill
        ld hl,SAMPLES + 0x10    ; location 0x08: channel 0 low half
        ld bc,0x08C0
        call fill
        ld hl,SAMPLES + 0x100   ; location 0x80: channel 1 high half
        ld bc,0x0420
        call fill
        ld hl,SAMPLES + 0x108   ; location 0x84: channel 1 low half
        ld bc,0x04E0
        call fill

        ld hl,isr
        ld (VECTORS + 1),hl
        ld a,VECTORS / 256
        ld i,a
        im 2

        ld hl,setup             ; (port, high byte, low byte) until port 0
regs:   ld c,(hl)
        inc c
        dec c
        jr z,go
        inc hl
        ld b,(hl)
        inc hl
        ld a,(hl)
        inc hl
        out (c),a
        jr regs

go:     ld a,0x03
        out (P_AUDIO),a         ; start channels 0 and 1 on their high halves
        ld bc,0x0010
        ld a,0x08
        out (c),a               ; queue channel 0's low half
        ld c,0x14
        ld a,0x84
        out (c),a               ; queue channel 1's low half
        xor a
        ld (next0),a
        ld a,0x80
        ld (next1),a
        ld a,IRQ_MASTER | IRQ_AUDIO
        out (P_IRQ),a
        ei
idle:   jr idle                 ; (a HALT would give up the rest of each slice)

; b bytes of a from hl on.
fill:   ld (hl),c
        inc hl
        djnz fill
        ret

isr:    push af
        push bc
        in a,(P_AUDIO)
        bit 4,a
        jr z,isr1
        ld bc,0x0010            ; channel 0 location
        ld a,(next0)
        out (c),a
        xor 0x08
        ld (next0),a
        ld a,0x10
        out (P_ACK),a
isr1:   in a,(P_AUDIO)
        bit 5,a
        jr z,isr2
        ld bc,0x0014            ; channel 1 location
        ld a,(next1)
        out (c),a
        xor 0x04
        ld (next1),a
        ld a,0x20
        out (P_ACK),a
isr2:   pop bc
        pop af
        ei
        reti

setup:  db 0x11, 0x00, 0x04     ; channel 0 duration: 4 words
        db 0x12, 0x07, 0xD0     ; channel 0 period: 2000
        db 0x13, 0x00, 0x40     ; channel 0 volume: 64
        db 0x14, 0x00, 0x80     ; channel 1 location: 0x80
        db 0x15, 0x00, 0x02     ; channel 1 duration: 2 words
        db 0x16, 0x03, 0xE8     ; channel 1 period: 1000
        db 0x17, 0x00, 0x40     ; channel 1 volume: 64
        db 0
