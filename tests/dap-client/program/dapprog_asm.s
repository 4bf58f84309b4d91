; twice_plus(v): 2 * v + 1, for SDCC's calling convention (v in A, the
; result in A). The tests set breakpoints on its lines by their markers.
        .module dapprog_asm
        .area _CODE
_twice_plus::
        add a, a                ; @asm-double
        inc a                   ; @asm-inc
        ret
