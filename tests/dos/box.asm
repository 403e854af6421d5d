; A box in colour, as a tutorial draws one: the screen cleared to blue by
; function 06h, then the corners and sides with INT 10h 09h (character and
; attribute, CX times, the cursor moved by 02h), a title inside it.
        cpu     8086
        org     100h
        mov     ax, 0003h               ; 80x25 text
        int     10h
        mov     ax, 0600h               ; clear the screen, white on blue
        mov     bh, 1Fh
        xor     cx, cx
        mov     dx, 184Fh
        int     10h
        mov     dx, 0205h               ; top: row 2, columns 5 to 24
        call    locate
        mov     ax, 09C9h               ; ╔
        mov     cx, 1
        call    put
        mov     dl, 6
        call    locate
        mov     ax, 09CDh               ; ═ 18 times
        mov     cx, 18
        call    put
        mov     dl, 24
        call    locate
        mov     ax, 09BBh               ; ╗
        mov     cx, 1
        call    put
        mov     dx, 0305h               ; the sides
        call    locate
        mov     ax, 09BAh               ; ║
        call    put
        mov     dl, 24
        call    locate
        mov     ax, 09BAh
        call    put
        mov     dx, 0405h               ; bottom
        call    locate
        mov     ax, 09C8h               ; ╚
        call    put
        mov     dl, 6
        call    locate
        mov     ax, 09CDh
        mov     cx, 18
        call    put
        mov     dl, 24
        call    locate
        mov     ax, 09BCh               ; ╝
        mov     cx, 1
        call    put
        mov     dx, 0307h               ; the title, yellow, one by one
        mov     si, title
next:   call    locate
        lodsb
        or      al, al
        jz      done
        mov     ah, 09h
        mov     bl, 1Eh
        mov     cx, 1
        int     10h
        inc     dl
        jmp     next
done:   mov     dx, 0600h               ; the cursor below the box
        call    locate
        mov     ax, 4C00h
        int     21h
locate: mov     ah, 02h
        xor     bh, bh
        int     10h
        ret
put:    mov     bx, 001Eh               ; yellow on blue, page 0
        int     10h
        ret
title:  db      "nybble in a box", 0
