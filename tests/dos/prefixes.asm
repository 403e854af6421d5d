; 43 LOCK prefixes on each of two instructions: each prefix is part of its
; instruction, and the program runs on. Writes P, ends with 0.
        cpu     8086
        org     100h
        mov     dl, 'P'
        mov     ah, 02h
        times 43 db 0F0h                ; LOCK
        int     21h
        times 43 db 0F0h
        int     20h
