; Copies SOURCE.DAT to COPY.DAT, 60000 bytes at a time (3Dh, 3Ch, 3Fh,
; 40h, 3Eh). On an error it writes E and the code as a letter from A
; (A for 1) and ends with that code as its status.
        cpu     8086
        org     100h
        mov     dx, source
        mov     ax, 3D00h
        int     21h
        jc      failed
        mov     si, ax
        mov     dx, target
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      failed
        mov     di, ax
again:  mov     bx, si
        mov     dx, buffer
        mov     cx, 60000
        mov     ah, 3Fh
        int     21h
        jc      failed
        or      ax, ax
        jz      done
        mov     cx, ax
        mov     bx, di
        mov     ah, 40h
        int     21h
        jc      failed
        cmp     ax, cx
        jne     failed
        jmp     again
done:   mov     bx, si
        mov     ah, 3Eh
        int     21h
        jc      failed
        mov     bx, di
        mov     ah, 3Eh
        int     21h
        jc      failed
        mov     ax, 4C00h
        int     21h
failed: push    ax
        mov     dl, 'E'
        mov     ah, 02h
        int     21h
        pop     ax
        push    ax
        mov     dl, al
        add     dl, 'A' - 1
        mov     ah, 02h
        int     21h
        pop     ax
        mov     ah, 4Ch
        int     21h
source: db      "SOURCE.DAT", 0
target: db      "c:\copy.dat", 0
buffer:
