; An arrow-key reader, as a tutorial writes one: each key read by INT 16h
; function BL (00h, or 10h for the enhanced keyboard's keys too) and shown
; as AX in hex and a space, until Esc. With BL = 21h, read by INT 21h 08h
; instead, a byte at a time, each shown in hex and a space, until Esc.
        cpu     8086
        org     100h
        cmp     bl, 21h
        je      dos
bios:   mov     ah, bl
        int     16h
        cmp     al, 1Bh
        je      done
        push    ax
        mov     al, ah
        call    hex
        pop     ax
        call    hex
        call    space
        jmp     bios
dos:    mov     ah, 08h
        int     21h
        cmp     al, 1Bh
        je      done
        call    hex
        call    space
        jmp     dos
done:   mov     ax, 4C00h
        int     21h

; AL as two hex digits.
hex:    push    ax
        mov     cl, 4
        shr     al, cl
        call    digit
        pop     ax
        and     al, 0Fh
digit:  add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 7
.out:   mov     dl, al
        mov     ah, 02h
        int     21h
        ret
space:  mov     dl, ' '
        mov     ah, 02h
        int     21h
        ret
