; The calls about the program itself, each answer written as hex: 62h and
; 51h (the PSP), 19h (the drive), 0Eh (the drives there are), 47h (the
; folder, as its text), 2Fh (the DTA) before and after 1Ah moves it.
        cpu     8086
        org     100h
        mov     ah, 62h
        int     21h
        mov     ax, bx
        call    hexw
        mov     ah, 51h
        int     21h
        mov     ax, bx
        call    hexw
        mov     ah, 19h
        int     21h
        call    hexb
        mov     dl, 2
        mov     ah, 0Eh
        int     21h
        call    hexb
        mov     si, folder
        mov     byte [si], '?'
        xor     dl, dl
        mov     ah, 47h
        int     21h
        call    carry
        mov     al, [si]        ; the root: an empty string
        call    hexb
        mov     dl, 4           ; D: is no drive
        mov     ah, 47h
        int     21h
        call    carry
        call    hexb
        call    dta
        mov     dx, 200h
        mov     ah, 1Ah
        int     21h
        call    dta
        mov     ax, 4C00h
        int     21h
dta:    mov     ah, 2Fh
        int     21h
        mov     ax, es
        call    hexw
        mov     ax, bx
        jmp     hexw
carry:  mov     dl, 'c'
        jc      .set
        mov     dl, 'n'
.set:   push    ax
        mov     ah, 02h
        int     21h
        pop     ax
        ret
; AX, then AL, as hex digits and a space.
hexw:   push    ax
        mov     al, ah
        call    digits
        pop     ax
hexb:   call    digits
        mov     dl, ' '
        mov     ah, 02h
        int     21h
        ret
digits: push    ax
        mov     cl, 4
        shr     al, cl
        call    .one
        pop     ax
        and     al, 0Fh
.one:   add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   mov     dl, al
        mov     ah, 02h
        int     21h
        ret
folder: times 64 db 0
