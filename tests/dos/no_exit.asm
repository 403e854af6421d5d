; A learner's greeting with no INT 21h function 4Ch at its end: the
; processor runs on into the zeros after the image, where the run stops.
        cpu     8086
        org     100h
        jmp     start
greeting db     'Hello, World!', 13, 10, '$'
start:  mov     dx, greeting
        mov     ah, 09h
        int     21h
