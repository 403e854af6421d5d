; The smallest runaway.
        cpu     8086
        org     100h
        jmp     $
