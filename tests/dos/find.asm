; Lists the folder with 4Eh and 4Fh for the pattern in its command tail,
; one name after another, each followed by a space, then the code that
; ended the search as two hex digits.
        cpu     8086
        org     100h
        mov     dx, 200h        ; the DTA, away from the tail
        mov     ah, 1Ah
        int     21h
        mov     bl, [80h]       ; the tail, less its leading space, as ASCIIZ
        xor     bh, bh
        mov     byte [81h + bx], 0
        mov     dx, 82h
        xor     cx, cx
        mov     ah, 4Eh
        int     21h
.next:  jc      .end
        mov     si, 200h + 1Eh
.name:  lodsb
        or      al, al
        jz      .done
        mov     dl, al
        mov     ah, 02h
        int     21h
        jmp     .name
.done:  mov     dl, ' '
        mov     ah, 02h
        int     21h
        mov     ah, 4Fh
        int     21h
        jmp     .next
.end:   mov     bl, al
        mov     cl, 4
        shr     al, cl
        call    .hex
        mov     al, bl
        and     al, 0Fh
        call    .hex
        mov     ax, 4C00h
        int     21h
.hex:   add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 7
.put:   mov     dl, al
        mov     ah, 02h
        int     21h
        ret
