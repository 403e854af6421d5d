; For gdb: a CALL whose callee pushes and pops, a byte the callee reads and
; writes and the caller reads back and writes out, and an end with a status
; of its own (42). It assembles as a .COM, and as an ELF linked at 0100h
; for its labels and lines in gdb.
        cpu     8086
%ifidn __OUTPUT_FORMAT__, elf32
        bits    16
        section .text
        global  start
%else
        org     100h
%endif
start:  mov     ax, 1234h
        call    bump
        mov     dl, [value]     ; reads the byte back
        mov     ah, 02h
        int     21h
        mov     ax, 4C2Ah
        int     21h
bump:   push    ax
        inc     byte [value]    ; reads and writes the byte
        pop     ax
        ret
value:  db      'A'
