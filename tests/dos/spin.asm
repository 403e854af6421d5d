; Asks whether a key is ready, again and again, until one is: a program
; that runs on with no end while nothing is typed, for an interrupt.
        cpu     8086
        org     100h
again:  mov     ah, 0Bh
        int     21h
        test    al, al
        jz      again
        mov     ax, 4C00h
        int     21h
