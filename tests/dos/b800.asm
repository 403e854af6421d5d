; Straight into video memory, as tutorials do: "Hi!" in colours at the top
; left of B800h and a row of blocks on row 2, then the end; no call but the
; last.
        cpu     8086
        org     100h
        mov     ax, 0B800h
        mov     es, ax
        mov     word [es:0], 4E48h      ; H, yellow on red
        mov     word [es:2], 2F69h      ; i, white on green
        mov     word [es:4], 0721h      ; !
        mov     di, 2 * 160 + 10        ; row 2, column 5
        mov     ax, 09DBh               ; █ in bright blue
        mov     cx, 10
        rep     stosw
        ret
