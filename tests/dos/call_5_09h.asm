; The CP/M-style entry with a function dosrun does not serve.
        cpu     8086
        org     100h
        mov     cl, 09h
        call    5
        int     20h
