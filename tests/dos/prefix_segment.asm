; A whole segment of CS prefixes, entered at its start: an instruction that
; never ends, but for the budget.
        cpu     8086
        org     100h
        mov     ax, 2000h
        mov     es, ax
        xor     di, di
        mov     ax, 2E2Eh
        mov     cx, 8000h
        rep     stosw
        jmp     2000h:0000h
