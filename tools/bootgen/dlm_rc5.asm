; RC5 sector cipher of the RC5-12 and RC5-18 modules (included by dlm_module.asm).
;
; RC5-32 rounds (32-bit words, data-dependent rotations) over subkeys taken
; straight from the key context: K[0..31] are the little-endian words of its
; first 128 bytes, the index wrapping modulo 32. Each block of a unit starts six
; words further along the key (RC5-18) or six words back (RC5-12), from word 0
; in every unit. Whole blocks are chained from (sector, sector ^ sector_iv_mask);
; a partial last block goes through a byte-wise feedback register that starts
; from the first 8 bytes of tail_seed.

%if ALG_ID == 0
  %define ROUNDS 12
  %define KEY_STEP 104                  ; -6 words, modulo 32, in bytes
%else
  %define ROUNDS 18
  %define KEY_STEP 24                   ; +6 words
%endif
%define SEED SEED_OFFSET
%define MASK SEED_OFFSET + 8

; The subkeys are read from KEYS, which holds K (the key context's first 128
; bytes) twice and its first 24 bytes once more: any 38 consecutive words from a
; key offset below 32 then lie in KEYS without wrapping the index.

; rc5_encrypt_block: ES:DI -> 8-byte block; chaining words [CA], [CB]; key offset
; [KOFF] in bytes. The ciphertext replaces the block and becomes the chaining value.
rc5_encrypt_block:
        mov eax, [es:di]
        mov edx, [es:di + 4]
        xor eax, [CA]
        xor edx, [CB]
        mov si, [KOFF]
        add eax, [KEYS + si]
        add edx, [KEYS + si + 4]
        mov bx, ROUNDS
.round:
        xor eax, edx
        mov cl, dl
        rol eax, cl
        add eax, [KEYS + si + 8]
        xor edx, eax
        mov cl, al
        rol edx, cl
        add edx, [KEYS + si + 12]
        add si, 8
        dec bx
        jnz .round
        mov [es:di], eax
        mov [es:di + 4], edx
        mov [CA], eax
        mov [CB], edx
        ret

; rc5_decrypt_block: the inverse; the ciphertext read becomes the chaining value.
rc5_decrypt_block:
        mov eax, [es:di]
        mov edx, [es:di + 4]
        push eax
        push edx
        mov si, [KOFF]
        add si, ROUNDS * 8
        mov bx, ROUNDS
.round:
        sub edx, [KEYS + si + 4]
        mov cl, al
        ror edx, cl
        xor edx, eax
        sub eax, [KEYS + si]
        mov cl, dl
        ror eax, cl
        xor eax, edx
        sub si, 8
        dec bx
        jnz .round
        sub edx, [KEYS + si + 4]
        sub eax, [KEYS + si]
        xor eax, [CA]
        xor edx, [CB]
        mov [es:di], eax
        mov [es:di + 4], edx
        pop dword [CB]
        pop dword [CA]
        ret

; The rest of the RC5 code lies in the data segment (see SPILL_BYTES).
        times DATA_SEG * 16 + STACK_FLOOR - ($ - $$) db 0
spill_start:

; start_chain: chaining words and key offset for a unit of sector EAX.
start_chain:
        mov [CA], eax
        xor eax, [MASK]
        mov [CB], eax
        mov word [KOFF], 0
        ret

; rc5_blocks: the whole blocks of the unit at RUN_LIN (RUN_UNIT bytes) of
; sector RUN_SECTOR, in the direction of the block's encrypt flag; RUN_LIN moves
; past them (a run's units are back to back in whole blocks).
rc5_blocks:
        mov eax, [RUN_UNIT]
        shr eax, 3
        jz .ret
        mov cx, ax
        mov eax, [RUN_SECTOR]
        call start_chain
        mov eax, [RUN_LIN]
        call lin_to_esdi
.block:
        push cx
        push di
        cmp byte [P_ENCRYPT], 0
        je .decrypt
        call rc5_encrypt_block
        jmp .next
.decrypt:
        call rc5_decrypt_block
.next:
        pop di
        pop cx
        add di, 8
        add word [KOFF], KEY_STEP
        and word [KOFF], 127
        loop .block
        mov eax, [RUN_UNIT]
        and eax, byte -8
        add [RUN_LIN], eax
.ret:
        ret

; transform_unit: rc5_unit of RUN_UNIT bytes at RUN_LIN, sector RUN_SECTOR:
; the whole blocks chained, then the tail through the feedback register R,
; which is RC5-encrypted as a one-block unit of the sector before every byte.
transform_unit:
        push dword [RUN_LIN]
        call rc5_blocks
        mov cx, [RUN_UNIT]
        and cx, 7
        jz .ret
        mov eax, [SEED]
        mov [REG], eax
        mov eax, [SEED + 4]
        mov [REG + 4], eax
.byte:
        push cx
        mov eax, [RUN_SECTOR]
        call start_chain
        push ds
        pop es
        mov di, REG
        call rc5_encrypt_block
        mov eax, [RUN_LIN]
        call lin_to_esdi
        mov al, [es:di]                 ; the byte b
        mov ah, al
        xor ah, [REG + 7]               ; the output byte
        mov [es:di], ah
        cmp byte [P_ENCRYPT], 0
        je .shift                       ; decrypting: b is the ciphertext byte
        mov al, ah
.shift:
        mov ebx, [REG]
        mov edx, [REG + 4]
        shld edx, ebx, 8
        shl ebx, 8
        mov bl, al
        mov [REG], ebx
        mov [REG + 4], edx
        inc dword [RUN_LIN]
        pop cx
        loop .byte
.ret:
        pop dword [RUN_LIN]
        ret

; A unit of a run: whole blocks only.
transform_sector equ rc5_blocks

iv_for_multipass:
        mov [RUN_SECTOR], eax
        ret

; The sector of crypt_with_iv: the first min(IV length, 4) IV bytes as a
; little-endian number, 0 without IV.
iv_from_caller:
        mov dword [IVBLK], 0
        mov ecx, 4
        call iv_bytes_to_ivblk
        mov eax, [IVBLK]
        mov [RUN_SECTOR], eax
        ret

; 1: key_area from the key: the first min(key length, 128) key bytes, zeros up
; to 128 bytes, and the same 128 bytes again.
fn_set_key:
        mov dword [P_STATUS], STATUS_CONTEXT_TOO_SMALL
        cmp dword [P_CTX_SIZE], KEY_CONTEXT_BYTES
        jb .ret
        mov dword [P_STATUS], STATUS_KEY_TOO_SHORT
        cmp dword [P_KEY_LEN], MIN_KEY_BYTES
        jb .ret
        mov ecx, KEY_CONTEXT_BYTES
        mov eax, [P_CONTEXT]
        call in_reach
        jc .ret
        mov edi, eax
        mov ecx, [P_KEY_LEN]
        cmp ecx, 128
        jbe .n
        mov ecx, 128
.n:
        mov eax, [P_KEY]
        call in_reach
        jc .ret
        mov esi, eax
        call move_lin                   ; the key may lie in the context itself
        push edi
        add edi, ecx
        mov bx, 128
        sub bx, cx
        mov cx, bx
        call zero_lin
        pop edi
        mov esi, edi
        add edi, 128
        mov ecx, 128
        call move_lin
        and dword [P_STATUS], byte 0
.ret:
        retf
