;; Start-up of a C or assembler program for the KUVO board.
;;
;; The boot ROM loads the program from the SD card (or the EEPROM) to 0x8000
;; and jumps to the entry address in its header, with interrupts disabled.
;; Memory while the program runs (RAM page 1 at 0x8000-0xFFFF):
;;
;;   0x8000  the 16-byte header, then code, constants and the initial
;;           values of initialised data         (loaded; ends below 0xF000)
;;           initialised data, then uninitialised data (zeroed here)
;;           the heap for malloc, up to 0xFB00
;;   0xFB00  the stack, 1 KB, growing down from 0xFF00
;;   0xFF00  the interrupt mode 2 vector page (I = 0xFF): the board puts 0x01
;;           on the bus when it takes an interrupt, so the handler's address
;;           is the word at 0xFF01; it points at a handler that returns until
;;           the library's dispatcher (kuvo_irq_set_handler) is installed.
;;
;; Returning from main ends the program: board interrupts and sound are
;; switched off, main's return value goes to port 0x3F (the headless
;; runner's exit port under --debug-ports; ignored otherwise) and the
;; processor halts with interrupts disabled.

        .module crt0
        .globl  _main
        .globl  _kuvo_halt_forever
        .globl  ___sdcc_heap_end
        .globl  ___kuvo_stack_top
        .globl  ___kuvo_im2_vector

___sdcc_heap_end == 0xFB00              ; the heap's end (see heap.s)
___kuvo_stack_top == 0xFF00
___kuvo_im2_vector == 0xFF01

        ;; The order of the areas in memory.
        .area   _CODE
        .area   _HOME
        .area   _INITIALIZER
        .area   _GSINIT
        .area   _GSFINAL
        .area   _DATA
        .area   _INITIALIZED
        .area   _BSEG
        .area   _BSS
        .area   _HEAP

        .area   _CODE
        ;; The header the boot ROM checks. kuvo-cc fills in the length in
        ;; 512-byte blocks and the sum of the bytes after the header.
__kuvo_header::
        .ascii  "KUVO"
        .dw     0                       ; length in blocks
        .dw     __kuvo_start                   ; entry address
        .dw     0                       ; 16-bit sum of the bytes after the header
        .dw     0, 0, 0                 ; reserved

__kuvo_start::
        di
        ld      sp, #___kuvo_stack_top
        ;; Interrupt mode 2, with a vector that simply returns.
        ld      hl, #no_handler
        ld      (___kuvo_im2_vector), hl
        ld      a, #>___kuvo_im2_vector
        ld      i, a
        im      2
        ;; Zero everything from the start of the data to the heap, then copy
        ;; the initial values of initialised data over their part.
        ld      hl, #s__HEAP
        ld      de, #s__DATA
        or      a, a
        sbc     hl, de
        ld      b, h
        ld      c, l
        ld      a, b
        or      a, c
        jr      z, zeroed
        ld      h, d
        ld      l, e
        ld      (hl), #0
        dec     bc
        ld      a, b
        or      a, c
        jr      z, zeroed
        inc     de
        ldir
zeroed:
        ld      bc, #l__INITIALIZER
        ld      a, b
        or      a, c
        jr      z, initialised
        ld      de, #s__INITIALIZED
        ld      hl, #s__INITIALIZER
        ldir
initialised:
        ;; What other modules add to the start-up (the heap, for one).
        call    gsinit
        call    _main
        ;; int main() returns its value in DE.
        ld      a, e
        jp      _kuvo_halt_forever

;; Ends the program with the exit status in A (see the top of this file).
_kuvo_halt_forever:
        di
        ld      b, a
        xor     a, a
        out     (0x01), a               ; no board interrupts
        out     (0x08), a               ; every sound channel stopped
        ld      a, b
        out     (0x3F), a
1$:
        halt
        jr      1$

no_handler:
        ei
        reti

        .area   _GSINIT
gsinit:
        .area   _GSFINAL
        ret
