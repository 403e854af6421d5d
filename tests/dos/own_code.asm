; Code copied beyond the image and run there, in the zeros after it: a
; write of 'W' and a return, then the end.
        cpu     8086
        org     100h
        mov     di, buffer
        mov     si, code
        mov     cx, code_end - code
        rep movsb
        call    buffer
        mov     ax, 4C00h
        int     21h
code:   mov     dl, 'W'
        mov     ah, 02h
        int     21h
        ret
code_end:
buffer  equ     $ + 16
