; A typewriter: each key read by INT 16h 00h is written at the cursor by
; the BIOS teletype, until Esc. On a terminal each shows before the next
; key is waited for.
        cpu     8086
        org     100h
        mov     ax, 0003h
        int     10h
next:   mov     ah, 00h
        int     16h
        cmp     al, 1Bh
        je      done
        mov     ah, 0Eh
        int     10h
        jmp     next
done:   int     20h
