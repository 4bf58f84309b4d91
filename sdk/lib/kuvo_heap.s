;; The heap for malloc: from the end of the program's data to the bottom of
;; the stack. Linked in (before SDCC's own, smaller heap) whenever malloc is
;; used; the start-up calls the heap's initialisation through _GSINIT.

        .module kuvo_heap
        .globl  ___sdcc_heap_init

        .area   _GSINIT
        call    ___sdcc_heap_init

        .area   _HEAP
___sdcc_heap::
        ;; ___sdcc_heap_end, the bottom of the stack, is set in crt0.s.
