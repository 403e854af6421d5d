; Prints its command tail as DOS handed it: the bytes after the count at
; 80h, the CR included, through 40h to standard output.
        cpu     8086
        org     100h
        mov     cl, [80h]
        xor     ch, ch
        inc     cx              ; and the CR
        mov     dx, 81h
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C00h
        int     21h
