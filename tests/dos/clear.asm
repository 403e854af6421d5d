; A message, then the screen cleared with INT 10h 06h (AL = 0) in white on
; blue and the cursor homed, then another message: what streamed before the
; clear stays in the stream; after it, only the screen shows it.
        cpu     8086
        org     100h
        mov     dx, before
        mov     ah, 09h
        int     21h
        mov     ax, 0600h
        mov     bh, 1Fh
        xor     cx, cx
        mov     dx, 184Fh
        int     10h
        mov     ah, 02h
        xor     bh, bh
        xor     dx, dx
        int     10h
        mov     dx, after
        mov     ah, 09h
        int     21h
        int     20h
before: db      "Before the clear", 13, 10, "$"
after:  db      "A clean screen", 13, 10, "$"
