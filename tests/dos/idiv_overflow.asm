; -32768 / -1: the quotient, 32768, does not fit, so a divide error.
        cpu     8086
        org     100h
        mov     ax, 8000h
        cwd
        mov     bx, -1
        idiv    bx
        int     20h
