; Writes what DOS started it with to standard output, raw: AX at entry,
; then the PSP from its FCBs at 5Ch to its end, then the environment block
; up to the NUL after the program's name.
        cpu     8086
        org     100h
        mov     [entry], ax
        mov     dx, entry
        mov     cx, 2
        call    write
        mov     dx, 5Ch
        mov     cx, 100h - 5Ch
        call    write
        mov     ds, [2Ch]
        xor     si, si
.var:   lodsb                   ; each NAME=VALUE up to the empty one
        or      al, al
        jnz     .var
        cmp     byte [si], 0
        jne     .var
        add     si, 3           ; the NUL, and the word 1
.name:  lodsb
        or      al, al
        jnz     .name
        mov     cx, si
        xor     dx, dx
        call    write
        mov     ax, 4C00h
        int     21h
write:  mov     bx, 1
        mov     ah, 40h
        int     21h
        ret
entry:  dw      0
