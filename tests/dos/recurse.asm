; For gdb's reverse-finish: a subroutine that calls itself, from the same
; CALL at each depth, three deep.
        cpu     8086
        org     100h
        mov     cx, 3
        call    down
        int     20h
down:   dec     cx
        jz      out
        call    down            ; the same CALL at every depth
        nop                     ; back from the one below
out:    ret
