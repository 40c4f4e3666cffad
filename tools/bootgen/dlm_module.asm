; Code segment of a pre-boot disk-algorithm module: the module header, the entry
; stub, the dispatcher and the functions every algorithm shares; the cipher
; itself comes from dlm_rc5.asm or dlm_aes.asm. 16-bit real-mode code for a 386
; or later (32-bit registers through operand-size prefixes, no FPU or SSE).
;
; Assembled once per algorithm (nasm -f bin) with the layout definitions that
; bootgen writes for it:
;   DATA_SEG    paragraph of the data segment within the load image
;   STACK_TOP   data-segment offset of the module stack top; the caller's SS:SP is
;               kept in the four bytes at STACK_TOP
;   CODE_SLOTS  number of far pointers in the handler table of this segment
;   DATA_SLOTS  number of far pointers in the handler table of the data segment
;   DATA_TABLE  data-segment offset of that table
;   STACK_FLOOR data-segment offset the module stack may grow down to (after
;               that table)
;   DATA_LIMIT  bytes of data segment a loaded module has (image and extra
;               paragraphs)
;   ALG_ID      the disk_alg_id; INFO_OFFSET: data-segment offset of its
;               disk_alg_info; SEED_OFFSET: data-segment offset of tail_seed and,
;               for RC5, sector_iv_mask after it (both from disk/constants.h)
; bootgen lays the data segment out and writes the relocation table; the words it
; relocates are marked "relocated" below.
;
; Calling the module (docs/boot-modules.md has the whole contract): a near call
; to entry_segment:entry_offset with
;   CL       function code
;   ES:DI    far pointer to the caller's parameter block (status word first)
; Every register, the flags and the caller's stack come back unchanged; results
; travel through the parameter block's status word and the buffers it names.

        bits 16
        cpu 386
        org 0

%define STATUS_NOT_IMPLEMENTED 0xCC0D0001  ; unknown function code
%define STATUS_OUT_OF_REACH     0xCC0D0002  ; a unit or buffer beyond real-mode reach
%define STATUS_NOT_RELOCATED    0xCC0D0003  ; loaded without applying the relocations
%define STATUS_BAD_BUFFER       0xCC0D0004  ; a buffer the call may not use
%define STATUS_CONTEXT_TOO_SMALL 0xCC030001
%define STATUS_KEY_TOO_SHORT    0xCC030002
%define STATUS_BAD_UNIT_SIZE    0xCC00000B

%if ALG_ID == 0 || ALG_ID == 1
  %define ALG_RC5 1
  %define KEY_CONTEXT_BYTES 256
  %define MIN_KEY_BYTES 8
  %define BLOCK_BYTES 8
  %define PASSES 5
  %define KEYS_BYTES 280
  %define IV_READ 4                     ; IV bytes read at most
%else
  %define ALG_RC5 0
  %define KEY_CONTEXT_BYTES 512
  %define MIN_KEY_BYTES 32
  %define BLOCK_BYTES 16
  %define KEYS_BYTES 480
  %if ALG_ID == 18
    %define PASSES 3
    %define IV_READ 16
  %else
    %define PASSES 5
    %define IV_READ 4
  %endif
%endif

; Largest unit the module transforms: a unit must fit one segment once its
; pointer is normalised (offset below 16).
%define MAX_UNIT 0xFFF0
; Buffers must end at or below 1 MiB (no A20 assumptions) and start at or above
; the end of the interrupt vector table and the BIOS data area.
%define MEMORY_END 0x100000
%define LOW_MEMORY 0x500

; ---- Work area in the data segment ------------------------------------------
; The caller's parameter block is copied in first, the status copied back last;
; then the whole work area and the dead part of the module stack are zeroed, so
; no key material stays behind in module memory.
;
; The work area (WORK_BYTES) lies between the tables and the stack when that
; leaves the stack MODULE_STACK bytes, otherwise above the stack top (after the
; caller's SS:SP). The deepest call uses about 160 bytes of stack; the rest is
; room for interrupt handlers, which run on the module stack while a call has
; interrupts enabled.
;
; The RC5 modules' code does not fit below their data segments: its last part
; (at most SPILL_BYTES) lies in the data segment after the record and the
; constants and runs there through the code segment (the segments overlap).
; Their work area is above the stack top and their subkeys (KEYS) right below
; the stack, above that code.
%define MODULE_STACK 256
%define WORK_HEAD 0xE0
%if ALG_RC5
  %define SPILL_BYTES (STACK_TOP - STACK_FLOOR - KEYS_BYTES - MODULE_STACK)
  %define STACK_BOTTOM (STACK_FLOOR + SPILL_BYTES)
  %define KEYS STACK_BOTTOM
  %define WORK ((STACK_TOP + 4 + 15) & ~15)
  %define WORK_BYTES WORK_HEAD
  %define WORK_ABOVE_STACK 1
  %if WORK + WORK_BYTES > DATA_LIMIT || SPILL_BYTES < 0
    %error work area and stack do not fit the data segment
  %endif
%else
  %define SPILL_BYTES 0
  %define STACK_BOTTOM STACK_FLOOR
  %define WORK_BYTES (WORK_HEAD + KEYS_BYTES)
  %if STACK_BOTTOM + WORK_BYTES + MODULE_STACK <= STACK_TOP
    %define WORK STACK_BOTTOM
    %define WORK_ABOVE_STACK 0
  %else
    %define WORK ((STACK_TOP + 4 + 15) & ~15)
    %define WORK_ABOVE_STACK 1
    %if WORK + WORK_BYTES > DATA_LIMIT || STACK_BOTTOM + MODULE_STACK > STACK_TOP
      %error work area and stack do not fit the data segment
    %endif
  %endif
  %define KEYS WORK + WORK_HEAD     ; the key context's round keys or subkeys
%endif
%define P_STATUS    WORK + 0x00
%define P_ENCRYPT   WORK + 0x04
%define P_CONTEXT   WORK + 0x08
%define P_CTX_SIZE  WORK + 0x0C
%define P_KEY       WORK + 0x10
%define P_KEY_LEN   WORK + 0x14
%define P_SECTOR    WORK + 0x18
%define P_UNIT      WORK + 0x1C
%define P_COUNT     WORK + 0x20
%define P_SOURCE    WORK + 0x24
%define P_DEST      WORK + 0x28
%define P_IV        WORK + 0x2C
%define P_IV_LEN    WORK + 0x30
%define P_FLAGS     WORK + 0x34
%define BLOCK_SIZE  0x38
%define CALLER      WORK + 0x38     ; far pointer to the caller's block
%define RUN_LIN     WORK + 0x3C     ; linear address of the unit being transformed
%define RUN_UNIT    WORK + 0x40     ; its length
%define RUN_SECTOR  WORK + 0x44     ; sector number of the unit
%define RUN_K       WORK + 0x4C     ; units left
%define TLIN        WORK + 0x50     ; scratch: a linear address kept across subroutine calls
%define CA          WORK + 0x60     ; RC5 chaining words
%define CB          WORK + 0x64
%define KOFF        WORK + 0x68
%define IVBLK       WORK + 0x70     ; 16-byte IV block
%define REG         WORK + 0x80     ; 16-byte feedback / chaining register
%define STATE       WORK + 0x90     ; 16-byte cipher state
%define TMP         WORK + 0xA0     ; 16 bytes of scratch
%define SAVE        WORK + 0xB0     ; 16 bytes: a ciphertext block kept for chaining
; Linear ranges [start, end) no caller buffer may overlap: the module's memory,
; the parameter block, the call's frame on the caller's stack and, once a run has
; checked it, the run's destination (for the key context). RANGE_TOP is the
; offset past the last range in force.
%define RANGES      WORK + 0xC0
%define RANGE_TOP   WORK + 0x48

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
        ; The caller's registers, the arguments and the dispatcher's frame lay in
        ; the 60 bytes below the stack top: overwrite them (CX kept meanwhile
        ; in the last word, then cleared).
        push cx
        mov cx, 29
.wipe:
        push word 0
        loop .wipe
        mov cx, [STACK_TOP - 2]
        mov word [STACK_TOP - 2], 0
        lss sp, [STACK_TOP]             ; the caller's stack, in one instruction
        popf
        pop es
        pop ds
        pop edi
        ret

; ---- Dispatcher ------------------------------------------------------------
; dispatcher(function, bp, si, di, bx, es, ax, dx, 0, 0): near, arguments on the
; stack, the first at the lowest address; DS is the data segment. ES:DI of the
; caller names the parameter block. Function codes below CODE_SLOTS go through
; the handler table of this segment, the next DATA_SLOTS through the one in the
; data segment; any other code is answered as not implemented. Handlers are far
; procedures working on the block's copy in the work area.
%define ARG_FUNCTION bp + 4
%define ARG_DI       bp + 10
%define ARG_ES       bp + 14

dispatcher:
        push bp
        mov bp, sp
        push fs
        push gs
        cld
        ; The block: 0:0 is none; otherwise its 56 bytes must lie in [0x500, 1 MiB)
        ; clear of the module's memory and of the call's frame on the caller's
        ; stack, else nothing is read or written. It is used through a normalised
        ; pointer (offset below 16), so a block crossing its segment's end is read
        ; as the linear bytes it names.
        movzx eax, word [ARG_ES]
        movzx edx, word [ARG_DI]
        mov bx, ax
        or bx, dx
        jz .out                         ; no block, nothing to answer
        shl eax, 4
        add eax, edx
        cmp eax, LOW_MEMORY
        jb .wipe
        lea edx, [eax + BLOCK_SIZE]
        cmp edx, MEMORY_END
        ja .wipe
        call module_range
        call overlaps
        jc .wipe
        call frame_range
        call overlaps
        jc .wipe
        mov di, ax
        and di, 15
        shr eax, 4
        mov es, ax                      ; ES:DI: the block, normalised
        call is_relocated
        jne .unrelocated
        mov [CALLER], di
        mov [CALLER + 2], es
        push ds
        push es
        push ds
        pop es
        pop ds
        mov si, di
        mov di, P_STATUS
        mov cx, BLOCK_SIZE / 2
        rep movsw
        pop ds
        ; The ranges no buffer may overlap.
        mov si, RANGES
        call module_range
        mov [si], ebx
        mov [si + 4], ecx
        movzx eax, word [CALLER + 2]
        shl eax, 4
        add ax, [CALLER]
        mov [si + 8], eax
        add eax, BLOCK_SIZE
        mov [si + 12], eax
        call frame_range
        mov [si + 16], ebx
        mov [si + 20], ecx
        mov word [RANGE_TOP], RANGES + 24
        mov dword [P_STATUS], STATUS_NOT_IMPLEMENTED
        mov bx, [ARG_FUNCTION]
        cmp bx, CODE_SLOTS
        jae .beyond_code_table
        shl bx, 2
        mov ax, cs
        cmp ax, [cs:handler_table + bx + 2]
        jne .unrelocated_block
        call far [cs:handler_table + bx]
        jmp .answer
.beyond_code_table:
%if DATA_SLOTS > 0
        sub bx, CODE_SLOTS
        cmp bx, DATA_SLOTS
        jae .answer
        shl bx, 2
        mov ax, cs
        cmp ax, [DATA_TABLE + bx + 2]
        jne .unrelocated_block
        call far [DATA_TABLE + bx]
%endif
.answer:
        cld
        les di, [CALLER]
        mov eax, [P_STATUS]
        mov [es:di], eax
.wipe:
        ; Zero the work area and the dead part of the stack; unrelocated, where
        ; the data segment is not the module's, only the frames just left.
        call is_relocated
        setne dl                        ; 1: unrelocated
        push ss
        pop es
        xor al, al
        mov di, sp
        sub di, 32
        test dl, dl
        jnz .zero
        mov di, STACK_BOTTOM
.zero:
        mov cx, sp
        sub cx, di
        rep stosb
%if WORK_ABOVE_STACK
        test dl, dl
        jnz .out
        mov di, WORK
        mov cx, WORK_BYTES
        rep stosb
%endif
.out:
        pop gs
        pop fs
        pop bp
        ret
.unrelocated_block:
        mov dword [P_STATUS], STATUS_NOT_RELOCATED
        jmp .answer
.unrelocated:
        mov dword [es:di], STATUS_NOT_RELOCATED
        jmp .wipe

; is_relocated: ZF set when the module runs with its relocations applied. A
; loader that skipped them leaves the module header's segment words relative;
; nothing may run then.
is_relocated:
        mov bx, cs
        cmp bx, [cs:dlm_header + 0x0A]
        jne .ret
        add bx, DATA_SEG
        mov cx, ds
        cmp bx, cx
.ret:
        ret

; module_range: EBX, ECX = the linear range of the module's memory (load image
; and extra paragraphs). frame_range: the 12 bytes the call keeps on the caller's
; stack (flags, ES, DS, EDI, return offset), from the SS:SP kept at the stack top.
module_range:
        xor ebx, ebx
        mov bx, cs
        shl ebx, 4
        lea ecx, [ebx + DATA_SEG * 16 + DATA_LIMIT]
        ret
frame_range:
        movzx ebx, word [STACK_TOP + 2]
        shl ebx, 4
        movzx ecx, word [STACK_TOP]
        add ebx, ecx
        lea ecx, [ebx + 12]
        ret

; overlaps: CF set when [EAX, EDX) and [EBX, ECX) share a byte.
overlaps:
        cmp eax, ecx
        jae .ret                        ; CF clear
        cmp ebx, edx                    ; CF set when EBX < EDX
.ret:
        ret

; Function codes without an implementation: the status stays
; STATUS_NOT_IMPLEMENTED.
not_implemented:
        retf

; ---- Linear addresses ------------------------------------------------------
; far_to_lin: EAX = far pointer (offset low word, segment high word) -> EAX linear.
far_to_lin:
        push edx
        mov edx, eax
        shr edx, 16
        shl edx, 4
        movzx eax, ax
        add eax, edx
        pop edx
        ret

; lin_to_esdi / lin_to_dssi: EAX linear (below 1 MiB) -> normalised pointer in
; ES:DI or DS:SI (the upper halves of EDI and ESI are kept).
lin_to_esdi:
        push eax
        mov di, ax
        and di, 15
        shr eax, 4
        mov es, ax
        pop eax
        ret
lin_to_dssi:
        push eax
        mov si, ax
        and si, 15
        shr eax, 4
        mov ds, ax
        pop eax
        ret

; in_reach: EAX far pointer, ECX byte count -> EAX linear, EDX its end; CF set,
; and the status, when the bytes do not end at or below 1 MiB
; (STATUS_OUT_OF_REACH), or when the pointer is 0:0, starts below 0x500 or
; overlaps a range of RANGES (STATUS_BAD_BUFFER).
in_reach:
        push ecx
        push esi
        push ebx
        call .check
        pop ebx
        pop esi
        pop ecx
        ret
.check:
        test eax, eax
        jz bad_buffer
        call far_to_lin
        mov edx, eax
        add edx, ecx
        jc out_of_reach
        cmp edx, MEMORY_END
        ja out_of_reach
        cmp eax, LOW_MEMORY
        jb bad_buffer
        mov si, RANGES
.next:
        cmp si, [RANGE_TOP]
        jae .ret                        ; CF clear
        mov ebx, [si]
        mov ecx, [si + 4]
        add si, 8
        call overlaps
        jnc .next
        jmp bad_buffer
.ret:
        ret
bad_buffer:
        mov dword [P_STATUS], STATUS_BAD_BUFFER
        stc
        ret
out_of_reach:
        mov dword [P_STATUS], STATUS_OUT_OF_REACH
        stc
        ret

; move_lin: overlap-safe copy of ECX bytes from linear ESI to linear EDI.
move_lin:
        pushad
        push ds
        push es
        cmp esi, edi
        je .done
        jb .backward
.forward:
        test ecx, ecx
        jz .done
        mov ebx, 0x8000
        cmp ecx, ebx
        jae .f1
        mov ebx, ecx
.f1:
        push ecx
        push esi
        push edi
        mov eax, esi
        call lin_to_dssi
        mov eax, edi
        call lin_to_esdi
        mov cx, bx
        rep movsb
        pop edi
        pop esi
        pop ecx
        add esi, ebx
        add edi, ebx
        sub ecx, ebx
        jmp .forward
.backward:
        add esi, ecx
        add edi, ecx
.b0:
        test ecx, ecx
        jz .done
        mov ebx, 0x8000
        cmp ecx, ebx
        jae .b1
        mov ebx, ecx
.b1:
        sub esi, ebx
        sub edi, ebx
        push ecx
        push esi
        push edi
        mov eax, esi
        call lin_to_dssi
        mov eax, edi
        call lin_to_esdi
        add si, bx
        dec si
        add di, bx
        dec di
        mov cx, bx
        std
        rep movsb
        cld
        pop edi
        pop esi
        pop ecx
        sub ecx, ebx
        jmp .b0
.done:
        pop es
        pop ds
        popad
        ret

; zero_lin: zeroes CX bytes at linear EDI.
zero_lin:
        push es
        push di
        push ax
        mov eax, edi
        call lin_to_esdi
        xor al, al
        rep stosb
        pop ax
        pop di
        pop es
        ret

; load_keys: copies the round keys or subkeys out of the caller's key context
; into KEYS (the context is only read). CF set when the context is out of reach.
load_keys:
        mov eax, [P_CONTEXT]
        mov ecx, KEY_CONTEXT_BYTES
        call in_reach
        jc .ret
        mov esi, eax
        mov edi, ds
        shl edi, 4
        add edi, KEYS
%if ALG_RC5
        ; K[0..31] from the context's first 128 bytes, then repeated: the subkey
        ; index wraps modulo 32 whatever the rest of the context holds.
        mov ecx, 128
        call move_lin
        mov esi, edi
        add edi, ecx
        call move_lin
        add edi, ecx
        mov cx, KEYS_BYTES - 256
        call move_lin
%else
        mov ecx, 240
        call move_lin
        add esi, 256
        add edi, 240
        call move_lin
%endif
        clc
.ret:
        ret

; reverse_unit: reverses the RUN_UNIT bytes at RUN_LIN.
reverse_unit:
        mov eax, [RUN_LIN]
        call lin_to_esdi
        mov bx, di
        add bx, [RUN_UNIT]
        dec bx
.swap:
        cmp di, bx
        jae .ret
        mov al, [es:di]
        xchg al, [es:bx]
        mov [es:di], al
        inc di
        dec bx
        jmp .swap
.ret:
        ret

; begin_run: checks unit size and count of a run and that source, destination
; and key context are buffers the run may use, the key context clear of the
; destination (CF and the status set if not); copies the round keys in and the
; source to the destination when they differ; sets RUN_LIN, RUN_UNIT and RUN_K
; to the destination, unit size and count (RUN_K 0 for a run of no bytes).
begin_run:
        cmp dword [P_UNIT], MAX_UNIT
        ja out_of_reach
        mov eax, [P_UNIT]
        mul dword [P_COUNT]
        test edx, edx
        jnz out_of_reach
        mov ecx, eax
        mov eax, [P_SOURCE]
        call in_reach
        jc .ret
        mov esi, eax
        mov eax, [P_DEST]
        call in_reach
        jc .ret
        mov edi, eax
        mov [RUN_LIN], eax
        mov bx, [RANGE_TOP]
        mov [bx], eax
        mov [bx + 4], edx
        add word [RANGE_TOP], 8
        pushad
        call load_keys
        popad
        jc .ret
        call move_lin
        mov eax, [P_UNIT]
        mov [RUN_UNIT], eax
        mov eax, [P_COUNT]
        test ecx, ecx
        jnz .count
        xor eax, eax
.count:
        mov [RUN_K], eax
        and dword [P_STATUS], byte 0
.ret:
        ret

; ---- Functions common to every algorithm -----------------------------------
; 0: copy the algorithm's disk_alg_info (340 bytes) to the destination.
fn_info:
        mov eax, [P_DEST]
        mov ecx, 340
        call in_reach
        jc .ret
        mov edi, eax
        mov esi, ds
        shl esi, 4
        add esi, INFO_OFFSET
        call move_lin
        and dword [P_STATUS], byte 0
.ret:
        retf

; 2: zero KEY_CONTEXT_BYTES of the key context.
fn_clear_key:
        mov eax, [P_CONTEXT]
        mov ecx, KEY_CONTEXT_BYTES
        call in_reach
        jc .ret
        mov edi, eax
        call zero_lin
        and dword [P_STATUS], byte 0
.ret:
        retf

; 3: multi-pass transform of one unit in place (the source buffer): transform,
; then for every further pass reverse the unit and transform again.
fn_multipass:
        mov eax, [P_SOURCE]
        mov [P_DEST], eax
        mov dword [P_COUNT], 1
        call begin_run
        jc .ret
        cmp dword [RUN_K], byte 0
        je .ret
        mov eax, [P_SECTOR]
        call iv_for_multipass
        call transform_unit
        mov cx, PASSES - 1
.pass:
        push cx
        call reverse_unit
        call transform_unit
        pop cx
        loop .pass
.ret:
        retf

; 4: a run of sectors, copied from source to destination first when they differ;
; unit k is numbered sector + k.
fn_sectors:
        call begin_run
        jc .ret
        mov eax, [P_SECTOR]
        mov [RUN_SECTOR], eax
.unit:
        cmp dword [RUN_K], byte 0
        je .ret
        call transform_sector           ; advances RUN_LIN
        inc dword [RUN_SECTOR]
        dec dword [RUN_K]
        jmp .unit
.ret:
        retf

next_unit:
        mov eax, [RUN_UNIT]
        add [RUN_LIN], eax
        dec dword [RUN_K]
        ret

; 7: units under one caller-supplied IV, copied first when source and
; destination differ; with more than one unit the unit size must be a multiple
; of the block size.
fn_with_iv:
        mov eax, [P_IV]                 ; checked first: 0:0 is no IV
        test eax, eax
        jz .iv
        mov ecx, [P_IV_LEN]
        cmp ecx, byte IV_READ
        jbe .iv_len
        mov ecx, IV_READ
.iv_len:
        call in_reach
        jc .ret
.iv:
        call begin_run
        jc .ret
        call iv_from_caller
        cmp dword [P_COUNT], byte 1
        je .unit
        test byte [P_UNIT], BLOCK_BYTES - 1
        jz .unit
        mov dword [P_STATUS], STATUS_BAD_UNIT_SIZE
        jmp .ret
.unit:
        cmp dword [RUN_K], byte 0
        je .ret
        call transform_unit
        call next_unit
        jmp .unit
.ret:
        retf

; iv_bytes_to_ivblk: copies min(IV length, ECX) caller IV bytes into IVBLK,
; which the caller has zeroed; IV in reach was checked.
iv_bytes_to_ivblk:
        mov eax, [P_IV]
        test eax, eax
        jz .ret
        cmp [P_IV_LEN], ecx
        jae .n
        mov ecx, [P_IV_LEN]
.n:
        call far_to_lin
        mov esi, eax
        mov edi, ds
        shl edi, 4
        add edi, IVBLK
        jmp move_lin
.ret:
        ret

; Handler table: one far pointer per function code; its segment words are
; relocated. Codes 5, 6 and 8 onwards answer not implemented.
        align 4
handler_table:
        dw fn_info, 0
        dw fn_set_key, 0
        dw fn_clear_key, 0
        dw fn_multipass, 0
        dw fn_sectors, 0
        dw not_implemented, 0
        dw not_implemented, 0
        dw fn_with_iv, 0
%rep CODE_SLOTS - 8
        dw not_implemented, 0
%endrep

%if ALG_RC5
  %include "dlm_rc5.asm"
%else
  %include "dlm_aes.asm"
%endif

%if ALG_RC5
        ; the spilled code must end below the subkeys
        times DATA_SEG * 16 + STACK_BOTTOM - ($ - $$) db 0
%endif
code_end:

; ---- Build facts for bootgen (not part of the module) ----------------------
        dw code_end, site_ds + 1, site_ss + 1, handler_table, not_implemented, 0x4D44
