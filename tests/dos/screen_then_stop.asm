; Something on the screen, then a call dosrun does not serve: the run stops,
; with the screen as it was.
        cpu     8086
        org     100h
        mov     ax, 0B800h
        mov     es, ax
        mov     word [es:0], 1F48h      ; H, white on blue
        mov     word [es:2], 1F69h      ; i
        int     99h
        int     20h
