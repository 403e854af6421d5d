; Mode 13h with a palette of its own: DAC entries 0-63 set through ports
; 3C8h and 3C9h to a gradient of red, after a wait for the vertical
; retrace on 3DAh; then each row of 320 pixels written into A000h in the
; colour of its row / 4, entry 100 set white by INT 10h 10h 10h and plotted
; by 0Ch at the bottom right corner, and the end.
        cpu     8086
        org     100h
        mov     ax, 0013h
        int     10h
        mov     dx, 3DAh
wait1:  in      al, dx                  ; out of any retrace...
        test    al, 8
        jnz     wait1
wait2:  in      al, dx                  ; ...then into the next
        test    al, 8
        jz      wait2
        mov     dx, 3C8h
        xor     al, al
        out     dx, al                  ; from entry 0
        inc     dx
        xor     cx, cx
palette:
        mov     al, cl                  ; red = the entry, green = blue = 0
        out     dx, al
        xor     al, al
        out     dx, al
        out     dx, al
        inc     cx
        cmp     cx, 64
        jb      palette
        mov     ax, 0A000h
        mov     es, ax
        xor     di, di
        xor     bx, bx                  ; the row
rows:   mov     al, bl
        shr     al, 1
        shr     al, 1
        mov     ah, al
        mov     cx, 160
        rep     stosw
        inc     bx
        cmp     bx, 200
        jb      rows
        mov     ax, 1010h
        mov     bx, 100
        mov     dh, 63
        mov     cx, 3F3Fh
        int     10h
        mov     ax, 0C64h
        xor     bh, bh
        mov     cx, 319
        mov     dx, 199
        int     10h
        int     20h
