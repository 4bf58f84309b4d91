; The PS/2 keyboard, read by polling, run from the boot ROM.
;
; Sends the keyboard the reset command over the link (hold the clock low,
; pull the data line low, release the clock), waits until the keyboard
; releases its data line at the end of the transfer, and then prints every
; byte the keyboard sends as two hex digits and a space on the console port
; (0x3E): first the answer to the reset command, then the scan codes of the
; keys typed by the runner. After the release of Enter (F0 5A) it prints a
; newline and writes 0 to the exit port (0x3F).

CONSOLE         equ 0x3E
EXIT            equ 0x3F
P_STATUS        equ 0x01        ; read: interrupt and PS/2 status
P_KBDATA        equ 0x02        ; read: the keyboard's oldest byte
P_LINES         equ 0x03        ; write: PS/2 lines, a 1 pulls the line low
KB_CLOCK        equ 0x10        ; keyboard clock (P_LINES)
KB_DATA         equ 0x20        ; keyboard data (P_LINES); the device's in P_STATUS
KB_BYTE         equ 0x01        ; P_STATUS: the keyboard has a byte waiting

        org 0
        di
        ld sp,0
        ld a,KB_CLOCK                   ; hold the clock low
        out (P_LINES),a
        ld a,KB_CLOCK + KB_DATA         ; pull the data line low
        out (P_LINES),a
        ld a,KB_DATA                    ; release the clock: request to send
        out (P_LINES),a
wait_end:
        in a,(P_STATUS)
        and KB_DATA
        jr z,wait_end
        xor a                           ; release both lines
        out (P_LINES),a

        ld d,0                          ; the byte before
next:   in a,(P_STATUS)
        and KB_BYTE
        jr z,next
        in a,(P_KBDATA)
        ld e,a
        call hex
        ld a,' '
        out (CONSOLE),a
        ld a,d
        cp 0xF0
        jr nz,keep
        ld a,e
        cp 0x5A
        jr z,done
keep:   ld d,e
        jr next

done:   ld a,10
        out (CONSOLE),a
        xor a
        out (EXIT),a
        halt

; Prints A as two upper-case hex digits.
hex:    push af
        rrca
        rrca
        rrca
        rrca
        call digit
        pop af
digit:  and 0x0F
        add a,'0'
        cp '9' + 1
        jr c,digit_out
        add a,'A' - '9' - 1
digit_out:
        out (CONSOLE),a
        ret
