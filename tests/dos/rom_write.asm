; Writes into the ROM are dropped: the HLT of dosrun's INT 21h handler,
; overwritten with an IRET, is still there to serve the call. Writes R,
; then the byte read back there (F4h, the HLT).
        cpu     8086
        org     100h
        xor     ax, ax
        mov     ds, ax
        les     bx, [21h * 4]
        mov     byte [es:bx], 0CFh      ; iret
        mov     dl, 'R'
        mov     ah, 02h
        int     21h
        mov     dl, [es:bx]
        int     21h
        int     20h
