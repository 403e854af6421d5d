; The greeting after the code, and no INT 21h function 4Ch: the processor
; runs the text as code (its '$' is AND AL with the first zero after the
; image) and stops at the zeros after that.
        cpu     8086
        org     100h
        mov     dx, greeting
        mov     ah, 09h
        int     21h
greeting db     'Hi', 13, 10, '$'
