; Writes A, computes for a while, and again, for ever: on a terminal each A
; shows as it is written.
        cpu     8086
        org     100h
again:  mov     dl, 'A'
        mov     ah, 02h
        int     21h
        mov     bx, 16
.spin:  mov     cx, 0
        loop    $                       ; 65536 times
        dec     bx
        jnz     .spin
        jmp     again
