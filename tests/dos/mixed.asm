; DOS's 09h and INT 10h's 02h together, as a form is drawn: each label put
; at its place by the BIOS's cursor, written by DOS at that cursor; the
; lines before the first 02h stream as they would without a screen.
        cpu     8086
        org     100h
        mov     dx, banner
        mov     ah, 09h
        int     21h
        mov     dx, 0505h
        mov     si, name
        call    label
        mov     dx, 0705h
        mov     si, age
        call    label
        mov     dx, 0520h               ; a tab out of the first label's line
        mov     si, tabbed
        call    label
        int     20h
label:  mov     ah, 02h
        xor     bh, bh
        int     10h
        mov     dx, si
        mov     ah, 09h
        int     21h
        ret
banner: db      "Form", 13, 10, "$"
name:   db      "Name: $"
age:    db      "Age:", 13, 10, "next line$"
tabbed: db      "a", 9, "b$"
