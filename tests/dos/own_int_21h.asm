; A program's own INT 21h handler in front of dosrun's: it makes each byte
; written one higher and passes the call on. Writes A as B.
        cpu     8086
        org     100h
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:21h * 4]
        mov     [old], ax
        mov     ax, [es:21h * 4 + 2]
        mov     [old + 2], ax
        mov     word [es:21h * 4], handler
        mov     [es:21h * 4 + 2], cs
        mov     dl, 'A'
        mov     ah, 02h
        int     21h
        int     20h
handler:
        cmp     ah, 02h
        jne     .on
        inc     dl
.on:    jmp     far [cs:old]
old:    dd      0
