; A handler of INT 10h of the program's own, which writes C with INT 21h
; and passes the call on to dosrun's by a far jump, as DOS programs chain.
; dosrun does not serve this function of INT 10h: the program's INT 10h is
; the one named.
        cpu     8086
        org     100h
        xor     ax, ax
        mov     ds, ax
        mov     si, 10h * 4             ; dosrun's vector, copied to old
        mov     di, old                 ; ES is the program's segment
        movsw
        movsw
        mov     word [10h * 4], handler ; then the program's own in its place
        mov     [10h * 4 + 2], cs
        push    cs
        pop     ds
        mov     ax, 1B00h               ; functionality state: not served
        int     10h                     ; at 1000:011B
        int     20h
handler:
        push    ax
        push    dx
        mov     dl, 'C'
        mov     ah, 02h
        int     21h
        pop     dx
        pop     ax
        jmp     far [cs:old]
old:    dd      0
