; Records standard input in RECORD.DAT: each read of up to 4096 bytes
; written to the file at once, then a + on standard output to say so,
; until input ends.
        cpu     8086
        org     100h
        mov     dx, name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .fail
        mov     si, ax
.again: xor     bx, bx
        mov     dx, buffer
        mov     cx, 4096
        mov     ah, 3Fh
        int     21h
        or      ax, ax
        jz      .end
        mov     cx, ax
        mov     bx, si
        mov     ah, 40h
        int     21h
        jc      .fail
        mov     dl, '+'
        mov     ah, 02h
        int     21h
        jmp     .again
.end:   mov     ax, 4C00h
        int     21h
.fail:  mov     ax, 4C01h
        int     21h
name:   db      "RECORD.DAT", 0
buffer:
