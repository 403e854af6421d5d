; A key read first, then a write straight into video memory: the write
; after the console's first wait for input is found as the first.
        cpu     8086
        org     100h
        mov     ah, 01h
        int     21h
        mov     ax, 0B800h
        mov     es, ax
        mov     byte [es:0], 'Z'
        mov     byte [es:160], 'Y'
        mov     ax, 4C00h
        int     21h
