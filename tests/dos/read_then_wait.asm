; Reads a byte with echo, then waits on the clock for three changes of its
; seconds, and ends with status 7: a long computation after input.
        cpu     8086
        org     100h
        mov     ah, 01h
        int     21h
        mov     si, 3
        mov     ah, 2Ch
        int     21h
        mov     bl, dh
tick:   mov     ah, 2Ch
        int     21h
        cmp     dh, bl
        je      tick
        mov     bl, dh
        dec     si
        jnz     tick
        mov     ax, 4C07h
        int     21h
