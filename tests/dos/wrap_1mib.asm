; Addresses wrap round at 1 MiB: FFFF:0015 is 0000:0005, in the vector
; table, which is RAM like the rest. Writes W there and reads it back.
        cpu     8086
        org     100h
        mov     ax, 0FFFFh
        mov     es, ax
        mov     byte [es:0015h], 'W'
        xor     ax, ax
        mov     ds, ax
        mov     dl, [0005h]
        mov     ah, 02h
        int     21h
        int     20h
