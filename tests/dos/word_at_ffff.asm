; A word at offset FFFFh: its high byte wraps round to offset 0. Writes the
; bytes at FFFFh and 0, then the word read back: ABAB.
        cpu     8086
        org     100h
        mov     word [0FFFFh], 4241h
        mov     dl, [0FFFFh]
        mov     ah, 02h
        int     21h
        mov     dl, [0000h]
        int     21h
        mov     bx, [0FFFFh]
        mov     dl, bl
        int     21h
        mov     dl, bh
        int     21h
        mov     ax, 4C00h               ; the INT 20h at 0 is gone
        int     21h
