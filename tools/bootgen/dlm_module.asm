; Code segment of a pre-boot disk-algorithm module: the module header, the entry
; stub and the dispatcher. 16-bit real-mode code for a 386 or later.
;
; Assembled once per algorithm (nasm -f bin) with the layout definitions that
; bootgen writes for it:
;   DATA_SEG    paragraph of the data segment within the load image
;   STACK_TOP   data-segment offset of the module stack top; the caller's SS:SP is
;               kept in the four bytes at STACK_TOP
;   CODE_SLOTS  number of far pointers in the handler table of this segment
;   DATA_SLOTS  number of far pointers in the handler table of the data segment
;   DATA_TABLE  data-segment offset of that table
; bootgen lays the data segment out and writes the relocation table; the words it
; relocates are marked "relocated" below.
;
; Calling the module: a near call to entry_segment:entry_offset with
;   CL       function code
;   ES:DI    far pointer to the caller's 32-bit status word
;   BP, SI, BX, AX, DX   further arguments of the function
; Every register and the caller's stack come back unchanged; results travel
; through the memory the arguments designate. No function is implemented yet:
; every function code stores STATUS_NOT_IMPLEMENTED into the status word.

        bits 16
        cpu 386
        org 0

%define STATUS_NOT_IMPLEMENTED 0xCC0D0001

; ---- Module header (dlm_header), 0x7E bytes --------------------------------
dlm_header:
        db 'DLM', 0                     ; magic
        dd 1                            ; header_version
        dw DATA_SEG                     ; data_segment (relocated)
        dw 0                            ; code_segment (relocated)
        dd 18                           ; module_kind
        dw 0                            ; reserved
        db 'ORV_asm_crypt'              ; module_name, zero-filled to 32 bytes
        times 0x32 - ($ - $$) db 0
        dw 0                            ; entry_segment (relocated)
        dd entry                        ; entry_offset
        times 0x7E - ($ - $$) db 0      ; reserved

; ---- Entry stub ------------------------------------------------------------
entry:
        push edi                        ; the caller's EDI, DS, ES and flags stay
        push ds                         ; on the caller's stack
        push es
        pushf
site_ds:
        mov di, DATA_SEG                ; relocated
        mov ds, di
        cli                             ; no interrupt between SS and SP
        mov [STACK_TOP], sp             ; caller's SS:SP at the module stack top
        mov [STACK_TOP + 2], ss
site_ss:
        mov di, DATA_SEG                ; relocated
        mov ss, di
        mov sp, STACK_TOP
        les di, [STACK_TOP]             ; ES:DI -> caller's flags, ES, DS, EDI
        push word [es:di]
        popf                            ; interrupts as the caller had them
        push word [es:di + 2]
        mov edi, [es:di + 6]            ; the caller's EDI and ES back for the call
        pop es
        pushad
        xor ch, ch
        push word 0
        push word 0
        push dx
        push ax
        push es
        push bx
        push di
        push si
        push bp
        push cx
        call dispatcher
        add sp, 20
        popad
        lss sp, [STACK_TOP]             ; the caller's stack, in one instruction
        popf
        pop es
        pop ds
        pop edi
        ret

; ---- Dispatcher ------------------------------------------------------------
; dispatcher(function, bp, si, di, bx, es, ax, dx, 0, 0): near, arguments on the
; stack, the first at the lowest address; DS is the data segment. Function codes
; below CODE_SLOTS go through the handler table of this segment, the next
; DATA_SLOTS through the one in the data segment; any other code is answered as
; not implemented. Handlers are far procedures and find the arguments through BP.
%define ARG_FUNCTION bp + 4
%define ARG_DI       bp + 10
%define ARG_ES       bp + 14

dispatcher:
        push bp
        mov bp, sp
        mov bx, [ARG_FUNCTION]
        cmp bx, CODE_SLOTS
        jae .beyond_code_table
        shl bx, 2
        call far [cs:handler_table + bx]
        jmp .done
.beyond_code_table:
%if DATA_SLOTS > 0
        sub bx, CODE_SLOTS
        cmp bx, DATA_SLOTS
        jae .unknown
        shl bx, 2
        call far [DATA_TABLE + bx]
        jmp .done
.unknown:
%endif
        push cs
        call not_implemented
.done:
        pop bp
        ret

; Stores STATUS_NOT_IMPLEMENTED at the caller's ES:DI, unless that is 0:0.
not_implemented:
        mov ax, [ARG_ES]
        mov di, [ARG_DI]
        mov bx, ax
        or bx, di
        jz .no_status
        mov es, ax
        mov dword [es:di], STATUS_NOT_IMPLEMENTED
.no_status:
        retf

; Handler table: one far pointer per function code; its segment words are
; relocated. Every function code answers not implemented for now.
        align 4
handler_table:
%rep CODE_SLOTS
        dw not_implemented, 0
%endrep
code_end:

; ---- Build facts for bootgen (not part of the module) ----------------------
        dw code_end, site_ds + 1, site_ss + 1, handler_table, not_implemented, 0x4D44
