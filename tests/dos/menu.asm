; A menu: the screen cleared by setting mode 3, its items written with INT
; 10h 13h (one with attributes in the string, the rest in BL), the cursor
; put by 02h after the prompt, then the choice read and written at it.
        cpu     8086
        org     100h
        mov     ax, 0003h
        int     10h
        push    cs
        pop     es
        mov     ax, 1300h               ; the title: attribute in BL, cursor kept
        mov     bx, 0070h               ; black on grey
        mov     cx, title_len
        mov     dx, 0110h               ; row 1, column 16
        mov     bp, title
        int     10h
        mov     ax, 1302h               ; the first item: pairs of character and attribute
        mov     cx, 5
        mov     dx, 0312h
        mov     bp, first
        int     10h
        mov     ax, 1301h               ; the second, the cursor moved after it
        mov     bl, 07h
        mov     cx, second_len
        mov     dx, 0412h
        mov     bp, second
        int     10h
        mov     ah, 02h
        xor     bh, bh
        mov     dx, 0612h
        int     10h
        mov     dx, prompt
        mov     ah, 09h
        int     21h
        mov     ah, 08h                 ; the choice, without echo
        int     21h
        mov     ah, 0Eh                 ; written by the teletype
        int     10h
        mov     ax, 4C00h
        int     21h
title:  db      " Main menu "
title_len equ $ - title
first:  db      "1", 0Fh, ".", 07h, " ", 07h, "N", 0Ah, "o", 07h
second: db      "2. Quit"
second_len equ $ - second
prompt: db      "Choice: $"
