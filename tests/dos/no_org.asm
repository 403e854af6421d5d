; A learner's program assembled without org 100h: its text's offset counts
; from 0, so DS:DX points into the PSP. It writes nothing (CX = 0) and
; then stops at an INT 3, whose line names the pointer.
        cpu     8086
        mov     ah, 40h
        mov     bx, 1
        mov     cx, 0
        mov     dx, text
        int     21h
        int3
text:   db      "Hi"
