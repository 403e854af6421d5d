; A delay as tutorials write one: the BIOS's tick count at 0040:006Ch read
; in a loop until three ticks (about a sixth of a second) have passed, no
; call made meanwhile; then a word. A wait on the clock, not a runaway.
        cpu     8086
        org     100h
        xor     ax, ax
        mov     es, ax
        mov     bx, [es:46Ch]
again:  mov     ax, [es:46Ch]
        sub     ax, bx
        cmp     ax, 3
        jb      again
        mov     dx, done
        mov     ah, 09h
        int     21h
        ret
done:   db      "waited$"
