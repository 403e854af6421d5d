; The CP/M-style entry: writes C, reads a byte with echo, writes it again,
; then returns to the PSP's INT 20h, which works only if each call 5 left
; the stack as it found it.
        cpu     8086
        org     100h
        mov     dl, 'C'
        mov     cl, 02h
        call    5
        mov     cl, 01h
        call    5
        mov     dl, al
        mov     cl, 02h
        call    5
        ret
