; 200 REP LODSBs of 65535 each with no console call: each repetition
; counts, so this is a runaway long before the INT 20h.
        cpu     8086
        org     100h
        mov     bx, 200
again:  mov     cx, 0FFFFh
        rep     lodsb
        dec     bx
        jnz     again
        int     20h
