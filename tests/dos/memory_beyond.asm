; All RAM is the program's, as on DOS: bytes written far beyond its segment
; and at the top of RAM read back. Writes M and E, then the high byte of
; the top of memory in the PSP.
        cpu     8086
        org     100h
        mov     ax, 9000h
        mov     es, ax
        mov     byte [es:1234h], 'M'
        mov     ax, 0E000h
        mov     ds, ax
        mov     byte [0FFFFh], 'E'
        mov     dl, [es:1234h]
        mov     ah, 02h
        int     21h
        mov     dl, [0FFFFh]
        int     21h
        mov     dl, [cs:0003h]
        int     21h
        int     20h
