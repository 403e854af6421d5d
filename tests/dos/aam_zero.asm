; AAM with a base of 0: a divide error, after one byte read and echoed.
        cpu     8086
        org     100h
        mov     ah, 01h
        int     21h
        db      0D4h, 00h               ; aam 0
        int     20h
