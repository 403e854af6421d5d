; wordhex: writes the word it is handed in BX as four hex digits.
; A DOS .COM program for any 8086.
        cpu     8086
        org     100h

%include "dos.inc"

        ; The word is entry_word, and is worked on where it is.
        mov     cx, 4                   ; digits left
next_digit:
        rol     entry_word, 1           ; four rotations by one bit:
        rol     entry_word, 1           ; the top 4 bits move to the bottom
        rol     entry_word, 1
        rol     entry_word, 1
        mov     dl, bl                  ; the low 4 bits, v
        and     dl, 0Fh
        add     dl, 48                  ; c = v + 48
        cmp     dl, 57
        jbe     .write
        add     dl, 7                   ; 10 to 15: A to F
.write:
        con_out dl
        loop    next_digit

        terminate dl                    ; the last digit written
