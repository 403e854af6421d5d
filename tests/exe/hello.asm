; An .EXE in two segments and a stack, its MZ header written out here: it
; checks that DS = ES = its PSP at entry, reaches its data through a
; relocated segment and a far routine through a relocated far pointer,
; checks SS against its code, and prints through 09h.
        cpu     8086
header: db      "MZ"
        dw      (file_end - header) % 512       ; bytes in the last page
        dw      (file_end - header + 511) / 512 ; pages
        dw      (table_end - table) / 4         ; relocations
        dw      (image - header) / 16           ; header paragraphs
        dw      10h                             ; minimum allocation: the stack
        dw      0FFFFh                          ; maximum
        dw      stack_segment                   ; SS, from the load segment
        dw      100h                            ; SP
        dw      0                               ; checksum
        dw      start - image                   ; IP
        dw      0                               ; CS, from the load segment
        dw      table - header                  ; the relocations
        dw      0                               ; overlay
table:  dw      fix_data - image, 0
        dw      fix_far - image, 0
table_end:
        align   16, db 0
image:
start:  mov     ax, ds
        mov     bx, es
        cmp     ax, bx
        jne     .wrong
        mov     ah, 62h
        int     21h
        mov     cx, es
        cmp     bx, cx
        jne     .wrong
        mov     ax, cs
        sub     ax, bx          ; the image is loaded just after the PSP
        cmp     ax, 10h
        jne     .wrong
        mov     ax, ss
        mov     bx, cs
        sub     ax, bx
        cmp     ax, stack_segment
        jne     .wrong
        cmp     sp, 100h
        jne     .wrong
        mov     ax, (data - image) / 16
fix_data equ $ - 2
        mov     ds, ax
        mov     dx, hello - data
        mov     ah, 09h
        int     21h
        call    far [cs:far_routine - image]
        mov     ax, 4C00h
        int     21h
.wrong: mov     ax, 4C01h
        int     21h
far_routine:
        dw      far_code - far_base, (far_base - image) / 16
fix_far equ $ - 2
        align   16, db 0
far_base:
far_code:
        mov     dx, from_far - data
        mov     ah, 09h
        int     21h
        retf
        align   16, db 0
data:
hello:  db      "Hello from an .EXE", 13, 10, "$"
from_far: db      "and from its far routine", 13, 10, "$"
file_end:
stack_segment equ (file_end - image + 15) / 16
