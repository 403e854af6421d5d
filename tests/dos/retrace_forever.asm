; A game's loop: something on the screen, then forever waiting for the
; vertical retrace on port 3DAh and drawing a counter, with no other call;
; only a signal ends it.
        cpu     8086
        org     100h
        mov     ax, 0B800h
        mov     es, ax
        mov     word [es:0], 1F47h      ; G, white on blue
        mov     dx, 3DAh
frame:  in      al, dx
        test    al, 8
        jz      frame
        inc     byte [es:4]             ; the counter, a character that runs on
        jmp     frame
