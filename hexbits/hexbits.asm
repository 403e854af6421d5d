; hexbits: reads four hex digits and writes the sixteen bits of their word.
; A DOS .COM program for any 8086.
        cpu     8086
        org     100h

%include "dos.inc"

        xor     bx, bx                  ; the accumulator
        mov     ch, 4                   ; digits left
read_digit:
        con_in_echo                     ; AL: the byte c, already echoed
        cmp     al, 57
        ja      .above_nine
        sub     al, 48                  ; d = c - 48, modulo 256
        jmp     .add
.above_nine:
        sub     al, 55                  ; d = c - 55, modulo 256
.add:
        mov     cl, 4                   ; the shift count
        shl     bx, cl                  ; top 4 bits lost, low 4 bits 0
        add     bl, al                  ; 8 bits: a carry out is dropped
        dec     ch
        jnz     read_digit

        mov     cx, 16                  ; bits left
write_bit:
        rol     bx, 1                   ; bit 15 into bit 0
        mov     dl, bl
        and     dl, 1
        add     dl, 48
        con_out dl
        loop    write_bit

        terminate 0
