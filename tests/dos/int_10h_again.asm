; INT 10h through a handler of the program's own, which writes H by the
; CP/M-style entry and puts dosrun's vector back; then the same INT 10h
; again, with a function that dosrun does not serve, and names.
        cpu     8086
        org     100h
        xor     ax, ax
        mov     es, ax
        mov     ax, handler             ; ours in, dosrun's out
        xchg    ax, [es:10h * 4]
        mov     [old], ax
        mov     ax, cs
        xchg    ax, [es:10h * 4 + 2]
        mov     [old + 2], ax
again:  mov     ax, 1B00h               ; functionality state: not served
        int     10h                     ; at 1000:011C
        jmp     again
handler:
        mov     dl, 'H'
        mov     cl, 02h
        call    5
        mov     ax, [cs:old]
        mov     [es:10h * 4], ax
        mov     ax, [cs:old + 2]
        mov     [es:10h * 4 + 2], ax
        iret
old:    dd      0
