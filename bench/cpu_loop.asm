; keyhex's loop with its console calls made through interrupts whose
; handlers read input with LODSB and write output with STOSB, so that it
; runs on the processor alone, forever, over the 64 KiB of input.
        cpu     8086
        org     100h

        xor     ax, ax                  ; the two vectors, then input at
        mov     es, ax                  ; CS+1000h:0 and output at CS+2000h:0
        mov     word [es:80h*4], read_byte
        mov     [es:80h*4+2], cs
        mov     word [es:81h*4], write_byte
        mov     [es:81h*4+2], cs
        mov     ax, cs
        add     ax, 1000h
        mov     ds, ax
        add     ax, 1000h
        mov     es, ax
        xor     si, si
        xor     di, di
        cld
key_loop:
        mov     bl, 16
        mov     ah, 01h
        int     80h                     ; AL: the next byte
        cmp     al, 13
        je      done
        mov     ah, 0
        div     bl
        call    write_hex_pair
        jmp     key_loop
done:
        hlt

write_hex_pair:
        pushf
        push    ax
        push    dx
        mov     dh, ah
        call    write_hex_digit
        mov     al, dh
        call    write_hex_digit
        pop     dx
        pop     ax
        popf
        ret

write_hex_digit:
        cmp     al, 10
        jb      .below_ten
        add     al, 55
        jmp     .write
.below_ten:
        add     al, 48
.write:
        mov     dl, al
        mov     ah, 02h
        int     81h
        ret

read_byte:                              ; INT 80h; CX:BP counts the bytes
        lodsb
        inc     bp
        jnz     .counted
        inc     cx
.counted:
        iret
write_byte:                             ; INT 81h
        mov     al, dl
        stosb
        iret
