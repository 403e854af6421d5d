; keyhex: echoes every byte it reads and follows it with the byte's two
; hex digits, until Enter. A DOS .COM program for any 8086.
        cpu     8086
        org     100h

%include "dos.inc"

key_loop:
        mov     bl, 16                  ; the divisor, set before every read
        con_in_echo                     ; AL: the byte, already echoed
        cmp     al, 13
        je      done
        mov     ah, 0                   ; widened to 16 bits
        div     bl                      ; AL: high digit value, AH: low
        call    write_hex_pair
        jmp     key_loop
done:
        terminate al                    ; 13

; write_hex_pair: writes the hex digit of AL, then that of AH, each 0 to 15.
; Changes nothing of its caller's, flags included.
write_hex_pair:
        pushf
        push    ax
        push    dx
        mov     dh, ah                  ; con_out changes AH and AL
        call    write_hex_digit
        mov     al, dh
        call    write_hex_digit
        pop     dx
        pop     ax
        popf
        ret

; write_hex_digit: writes the hex digit of AL. Changes AX, DL and flags.
write_hex_digit:
        cmp     al, 10
        jb      .below_ten
        add     al, 55                  ; 10 to 15: A to F
        jmp     .write
.below_ten:
        add     al, 48                  ; 0 to 9
.write:
        con_out al
        ret
