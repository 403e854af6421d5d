; 10 million characters written straight into video memory: 5000 times a
; screen of 2000 cells by REP STOSW, each time in the next character and
; colour, with one INT 1Ah 00h (the tick count) a screen so that the run is
; no runaway; then the end.
        cpu     8086
        org     100h
        mov     ax, 0B800h
        mov     es, ax
        cld
        mov     bx, 5000
        mov     ax, 0741h
screen: xor     di, di
        mov     cx, 2000
        rep     stosw
        inc     al
        inc     ah
        push    ax
        xor     ah, ah
        int     1Ah
        pop     ax
        dec     bx
        jnz     screen
        int     20h
