; The handles at start, as DOS gives them: AUX (3) and PRN (4) lead
; nowhere here, so 3Fh and 40h on them fail with 5; 4 closed, 40h on it
; fails with 6; standard output (1) closed, the next file made takes its
; handle, and 40h to handle 1 then writes to that file, not the console.
; Each call's code as a letter (@ for none, E for 5), the handle 3Ch gave
; as a digit.
        cpu     8086
        org     100h
        mov     bx, 3
        mov     cx, 1
        mov     dx, buffer
        mov     ah, 3Fh
        int     21h
        call    code
        mov     bx, 4
        mov     ah, 40h
        int     21h
        call    code
        mov     ah, 3Eh
        int     21h
        call    code
        mov     ah, 40h
        int     21h
        call    code
        mov     bx, 1
        mov     ah, 3Eh
        int     21h
        call    code
        mov     dx, name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        mov     bx, ax
        mov     dl, al
        add     dl, '0'
        mov     ah, 02h
        int     21h
        mov     dx, text
        mov     cx, 5
        mov     ah, 40h
        int     21h
        call    code
        mov     ax, 4C00h
        int     21h
code:   mov     dl, '@'
        jnc     .put
        add     dl, al
.put:   push    ax
        mov     ah, 02h
        int     21h
        pop     ax
        ret
name:   db      "OUT.TXT", 0
text:   db      "via 1"
buffer: db      0
