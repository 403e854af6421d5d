; A key that INT 16h 01h has seen stays for the next read: DOS's 0Bh finds
; it ready and 08h reads it; then a key seen by 01h is dropped by 0Ch with
; the rest typed ahead, and 08h reads the next. Y or N for 0Bh, then each
; byte read, are written.
        cpu     8086
        org     100h
first:  mov     ah, 01h
        int     16h
        jz      first
        mov     ah, 0Bh
        int     21h
        mov     dl, 'N'
        test    al, al
        jz      say
        mov     dl, 'Y'
say:    mov     ah, 02h
        int     21h
        mov     ah, 08h
        int     21h
        call    write
second: mov     ah, 01h
        int     16h
        jz      second
        mov     ax, 0C08h
        int     21h
        call    write
        int     20h
write:  mov     dl, al
        mov     ah, 02h
        int     21h
        ret
