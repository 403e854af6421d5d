; 81 bytes by function 02h, the last of them past the end of the first row,
; then the cursor read by INT 10h 03h and put back by 02h where it was, and
; one more byte there: the BIOS's cursor follows DOS's output across rows.
        cpu     8086
        org     100h
        mov     cx, 81
next:   mov     dl, 'x'
        mov     ah, 02h
        int     21h
        loop    next
        mov     ah, 03h
        xor     bh, bh
        int     10h
        mov     ah, 02h
        int     10h
        mov     dl, '!'
        mov     ah, 02h
        int     21h
        int     20h
