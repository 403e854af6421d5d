; 655,360 NOPs with 43 LOCK prefixes each and no console call: counted
; without their prefixes they would be well inside the budget, but each
; prefix counts, so this is a runaway long before the INT 20h.
        cpu     8086
        org     100h
        mov     bx, 10
again:  xor     cx, cx                  ; 65536 times round
.nop:   times 43 db 0F0h                ; LOCK
        nop
        loop    .nop
        dec     bx
        jnz     again
        int     20h
