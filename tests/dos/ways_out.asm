; Tries each name in its list with 3Dh (open to read and write), 3Ch
; (create), 41h (delete), 43h (attributes) and 56h (rename to OUT.TXT),
; and writes for each call its code as a letter (@ for none, A for 1, ...),
; a space after each name's five.
        cpu     8086
        org     100h
        mov     si, names
.name:  cmp     byte [si], 0
        je      .end
        mov     dx, si
        mov     ax, 3D02h
        int     21h
        call    code
        mov     dx, si
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        call    code
        mov     dx, si
        mov     ah, 41h
        int     21h
        call    code
        mov     dx, si
        mov     ax, 4300h
        int     21h
        call    code
        mov     dx, si
        mov     di, out
        mov     ah, 56h
        int     21h
        call    code
        mov     dl, ' '
        mov     ah, 02h
        int     21h
.skip:  lodsb
        or      al, al
        jnz     .skip
        jmp     .name
.end:   mov     ax, 4C00h
        int     21h
code:   jnc     .none
        mov     dl, al
        add     dl, '@'
        jmp     .put
.none:  mov     dl, '@'
.put:   mov     ah, 02h
        int     21h
        ret
out:    db      "OUT.TXT", 0
names:  db      "..\SECRET.TXT", 0
        db      "C:\..\SECRET.TXT", 0
        db      "../SECRET.TXT", 0
        db      "D:\SECRET.TXT", 0
        db      "UP\SECRET.TXT", 0
        db      "LINK.TXT", 0
        db      "/etc/passwd", 0
        db      "S*.TXT", 0
        db      "SEC<>.TXT", 0
        db      0
