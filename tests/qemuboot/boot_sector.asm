; A small BIOS boot sector that runs a pre-boot disk-algorithm module the way a
; pre-boot loader does, for the boot test (qemu_boot_test.cpp):
;
;   LBA 1        parameters: module sectors (word), data sectors (word), first
;                sector number (dword), key length (dword), key bytes
;   LBA 2 ...    the module's MZ image, then the encrypted data sectors
;
; It reads everything with INT 13h extensions, places the module's load image at
; segment MODSEG, applies the relocation table, sets the key and decrypts the data
; sectors through the module's entry stub, then writes "PLAIN:" and the plaintext
; in hex to COM1 and ends the machine through the isa-debug-exit port (0xF4) with
; 0x10, or with 0x11 after "ERROR" when a read or a module call failed.

        bits 16
        cpu 386
        org 0x7C00

%define MODSEG  0x0050                  ; the module, below this sector
%define PARAMS  0x7E00
%define BLOCK   0x8000                  ; the module's parameter block
%define CONTEXT 0x8100                  ; the key context (512 bytes)
%define IMAGE   0x1000                  ; segment of the raw image
%define DATA    0x2000                  ; segment of the data sectors

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov [drive], dl

        mov word [dap.count], 1
        mov word [dap.offset], PARAMS
        mov dword [dap.lba], 1
        call read
        mov ax, [PARAMS]
        mov [dap.count], ax
        mov word [dap.offset], 0
        mov word [dap.segment], IMAGE
        mov dword [dap.lba], 2
        call read
        mov ax, [PARAMS + 2]
        mov [dap.count], ax
        mov word [dap.segment], DATA
        movzx eax, word [PARAMS]
        add eax, 2
        mov [dap.lba], eax
        call read

        ; the load image to MODSEG:0, then the relocations
        push ds
        mov ax, IMAGE
        mov ds, ax
        mov si, [0x08]
        shl si, 4                       ; header paragraphs -> bytes
        mov ax, MODSEG
        mov es, ax
        xor di, di
        mov cx, 0x6000
        rep movsb
        mov cx, [0x06]
        mov si, [0x18]
.relocate:
        jcxz .relocated
        mov bx, [si]
        mov ax, [si + 2]
        add ax, MODSEG
        mov es, ax
        add word [es:bx], MODSEG
        add si, 4
        dec cx
        jmp .relocate
.relocated:
        pop ds
        xor ax, ax
        mov es, ax

        mov di, BLOCK
        mov cx, 28
        rep stosw
        mov dword [BLOCK + 0x08], CONTEXT
        mov dword [BLOCK + 0x0C], 512
        mov dword [BLOCK + 0x10], PARAMS + 12
        mov eax, [PARAMS + 8]
        mov [BLOCK + 0x14], eax
        mov cl, 1                       ; set_key
        call call_module

        mov eax, [PARAMS + 4]
        mov [BLOCK + 0x18], eax
        mov dword [BLOCK + 0x1C], 512
        movzx eax, word [PARAMS + 2]
        mov [BLOCK + 0x20], eax
        mov dword [BLOCK + 0x24], DATA << 16
        mov dword [BLOCK + 0x28], DATA << 16
        mov cl, 4                       ; crypt_sectors, decrypting
        call call_module

        cli                             ; no BIOS console redraws from the timer
        mov si, plain                   ; in the middle of the output
        call puts
        mov cx, [PARAMS + 2]
        shl cx, 9
        push ds
        mov ax, DATA
        mov ds, ax
        xor si, si
.hex:
        lodsb
        push ax
        shr al, 4
        call nibble
        pop ax
        call nibble
        loop .hex
        pop ds
        mov al, 10
        call putc
        mov al, 0x10
        jmp finish

; call_module: CL = function code, parameter block at 0:BLOCK; the module
; returns near, so its return address lies in its own segment.
call_module:
        mov di, BLOCK
        push word after_module - MODSEG * 16
        jmp MODSEG:0x7E
after_module:
        jmp 0:.back
.back:
        cmp dword [BLOCK], 0
        jne failed
        ret

read:
        mov si, dap
        mov ah, 0x42
        mov dl, [drive]
        int 0x13
        jc failed
        ret

failed:
        cli
        mov si, error
        call puts
        mov al, 0x11
finish:
        out 0xF4, al
.halt:
        hlt
        jmp .halt

nibble:
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe putc
        add al, 'a' - '9' - 1
putc:
        push dx
        push ax
        mov dx, 0x3FD
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        pop ax
        mov dx, 0x3F8
        out dx, al
        pop dx
        ret

puts:
        lodsb
        test al, al
        jz .done
        call putc
        jmp puts
.done:
        ret

plain:  db 'PLAIN:', 0
error:  db 'ERROR', 10, 0
drive:  db 0
dap:
        db 16, 0
.count: dw 0
.offset: dw 0
.segment: dw 0
.lba:   dq 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
