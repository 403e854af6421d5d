; DOS's memory calls from a .COM program, which owns all memory at first:
; each call's CF and AX and BX written as hex. It shrinks its block to
; 1000h paragraphs, asks for too much (8 and the largest block), takes
; that, frees it twice, frees a segment that is no block (9), grows its
; own block past the end (8), and walks the chain from its own MCB.
        cpu     8086
        org     100h
        mov     bx, 1000h
        mov     ah, 4Ah
        int     21h
        call    show
        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        call    show
        mov     ah, 48h         ; BX is the largest there is
        int     21h
        call    show
        mov     es, ax
        mov     ah, 49h
        int     21h
        call    show
        mov     ah, 49h
        int     21h
        call    show
        mov     ax, cs
        inc     ax
        mov     es, ax
        mov     ah, 49h
        int     21h
        call    show
        push    cs
        pop     es
        mov     bx, 0FFFFh
        mov     ah, 4Ah
        int     21h
        call    show
        mov     ax, cs          ; the chain from the program's MCB on
        dec     ax
.mcb:   mov     es, ax
        mov     al, [es:0]
        mov     dl, al
        mov     ah, 02h
        int     21h
        mov     ax, [es:1]
        call    hexw
        mov     ax, [es:3]
        call    hexw
        cmp     byte [es:0], 'Z'
        je      .end
        mov     ax, es
        add     ax, [es:3]
        inc     ax
        jmp     .mcb
.end:   mov     ax, 4C00h
        int     21h
; c or n for CF, then AX and BX; all as they were.
show:   pushf
        push    bx
        push    ax
        mov     dl, 'n'
        jnc     .put
        mov     dl, 'c'
.put:   mov     ah, 02h
        int     21h
        pop     ax
        push    ax
        call    hexw
        mov     bp, sp
        mov     ax, [bp + 2]
        call    hexw
        pop     ax
        pop     bx
        popf
        ret
; AX as four hex digits and a space.
hexw:   push    ax
        mov     al, ah
        call    digits
        pop     ax
        call    digits
        mov     dl, ' '
        mov     ah, 02h
        int     21h
        ret
digits: push    ax
        push    cx
        mov     cl, 4
        shr     al, cl
        call    .one
        pop     cx
        pop     ax
        and     al, 0Fh
.one:   add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 7
.out:   mov     dl, al
        mov     ah, 02h
        int     21h
        ret
