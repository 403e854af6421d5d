; A program's own divide error handler, called as on DOS: it writes Z and
; returns past the DIV, which then writes K. A handler entered twice ends
; the run with 99.
        cpu     8086
        org     100h
        xor     ax, ax
        mov     es, ax
        mov     word [es:0], handler
        mov     [es:2], cs
        div     al                      ; AL / 0
        mov     dl, 'K'
        mov     ah, 02h
        int     21h
        int     20h
handler:
        cmp     byte [cs:entered], 0
        jne     twice
        mov     byte [cs:entered], 1
        mov     dl, 'Z'
        mov     ah, 02h
        int     21h
        iret
twice:  mov     ax, 4C63h
        int     21h
entered: db     0
