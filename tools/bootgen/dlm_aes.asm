; AES-256 (FIPS 197) and the two AES sector constructions, for the AES-256-CBC and
; ZVAES-256-CBC modules (included by dlm_module.asm).
;
; Table formulation: rounds 1 to 13 as 32-bit look-ups in one round table per
; direction (1 KiB each, in this segment: SubBytes with MixColumns, InvSubBytes
; with InvMixColumns; the other three rows by rotation), the last round with the
; S-box or the inverse S-box (256 bytes each). Decryption is the equivalent
; inverse cipher (FIPS 197, 5.3.5) with the inverse round keys of the key
; context. The key schedule computes InvMixColumns with a branch-free xtime.
; The data-dependent memory accesses are these table and S-box look-ups.
;
; The cipher works on the 16 bytes at STATE with the round keys copied to KEYS
; (encryption keys at KEYS, inverse keys at KEYS + 240); BH is kept 0 throughout.

; xtime on a byte register, BL as scratch: r = r * x in GF(2^8).
%macro xtime 1
        add %1, %1
        sbb bl, bl
        and bl, 0x1B
        xor %1, bl
%endmacro

; SubBytes and ShiftRows (or their inverses) of the last round, from TMP to
; STATE: STATE[i] = box[TMP[from(i)]]. Byte i = row + 4 * column; encryption takes
; row r of column c from column c + r, decryption from column c - r.
%macro sub_shift 2                      ; box, +1 (encrypt) or -1 (decrypt)
  %assign i 0
  %rep 16
    %assign row i % 4
    %assign col i / 4
    %assign from row + 4 * ((col + %2 * row + 4) % 4)
        mov bl, [TMP + from]
        mov al, [cs:%1 + bx]
        mov [STATE + i], al
    %assign i i + 1
  %endrep
%endmacro

; add_round_key: STATE ^= the 16 bytes at SI; SI moves to the next round key.
add_round_key:
%assign i 0
%rep 4
        mov eax, [si + 4 * i]
        xor [STATE + 4 * i], eax
  %assign i i + 1
%endrep
        add si, 16
        ret

%macro mix_one 3                        ; a_j, a_j+1, byte offset
        mov ch, %1
        xor ch, %2
        xtime ch
        xor ch, cl
        xor ch, %1
        mov [STATE + %3], ch
%endmacro

; mix_columns: MixColumns on STATE, column by column:
; b_j = a_j ^ t ^ xtime(a_j ^ a_j+1), t = a_0 ^ a_1 ^ a_2 ^ a_3.
mix_columns:
%assign c 0
%rep 4
        mov al, [STATE + 4 * c]
        mov ah, [STATE + 4 * c + 1]
        mov dl, [STATE + 4 * c + 2]
        mov dh, [STATE + 4 * c + 3]
        mov cl, al
        xor cl, ah
        xor cl, dl
        xor cl, dh
        mix_one al, ah, 4 * c
        mix_one ah, dl, 4 * c + 1
        mix_one dl, dh, 4 * c + 2
        mix_one dh, al, 4 * c + 3
  %assign c c + 1
%endrep
        ret

; inv_mix_columns: InvMixColumns as a pre-step followed by MixColumns:
; a_0 ^= u, a_2 ^= u with u = xtime(xtime(a_0 ^ a_2)); a_1, a_3 likewise.
inv_mix_columns:
%assign c 0
%rep 4
  %assign j 0
  %rep 2
        mov cl, [STATE + 4 * c + j]
        xor cl, [STATE + 4 * c + j + 2]
        xtime cl
        xtime cl
        xor [STATE + 4 * c + j], cl
        xor [STATE + 4 * c + j + 2], cl
    %assign j j + 1
  %endrep
  %assign c c + 1
%endrep
        jmp mix_columns

; t_round: one full round of the table formulation (FIPS 197, 5.1 and 5.3.5
; folded into 32-bit look-ups): column c of the new state is
;   T[s(0, c)] ^ rol8(T[s(1, c + d)]) ^ rol16(T[s(2, c + 2d)]) ^ rol24(T[s(3, c + 3d)])
; with the round key at DI, d = +1 encrypting (ShiftRows), -1 decrypting
; (InvShiftRows), from one 16-byte buffer to the other; DI moves on.
%macro t_round 4                        ; table, +1 or -1, from, to
  %assign c 0
  %rep 4
    %assign row 0
    %rep 4
      %assign from row + 4 * ((c + %2 * row + 4) % 4)
        movzx esi, byte [%3 + from]
      %if row == 0
        mov eax, [cs:%1 + esi * 4]
      %else
        mov ebx, [cs:%1 + esi * 4]
        rol ebx, 8 * row
        xor eax, ebx
      %endif
      %assign row row + 1
    %endrep
        xor eax, [di + 4 * c]
        mov [%4 + 4 * c], eax
    %assign c c + 1
  %endrep
        add di, 16
%endmacro

; aes_encrypt / aes_decrypt: the block at STATE in place: the first round key,
; 13 table rounds between STATE and TMP, the last round with the S-box (no
; MixColumns) back to STATE.
%macro aes_rounds 3                     ; table, +1 or -1, S-box
        call add_round_key
        mov di, si
        mov cx, 6
%%pair:
        t_round %1, %2, STATE, TMP
        t_round %1, %2, TMP, STATE
        dec cx
        jnz %%pair
        t_round %1, %2, STATE, TMP
        xor bx, bx
        sub_shift %3, %2
        mov si, di
        jmp add_round_key
%endmacro

aes_encrypt:
        mov si, KEYS
        aes_rounds te0, 1, sbox

aes_decrypt:
        mov si, KEYS + 240
        aes_rounds td0, -1, inv_sbox

; copy16 / xor16: the 16 bytes at DS:SI to (into) DS:DI.
copy16:
%assign i 0
%rep 4
        mov eax, [si + 4 * i]
        mov [di + 4 * i], eax
  %assign i i + 1
%endrep
        ret
xor16:
%assign i 0
%rep 4
        mov eax, [si + 4 * i]
        xor [di + 4 * i], eax
  %assign i i + 1
%endrep
        ret

; block_to_state: STATE = the 16 bytes at ES:DX; state_to_block: the reverse.
block_to_state:
        push ds
        push es
        mov si, dx
        push es
        push ds
        pop es
        pop ds
        mov di, STATE
        movsd
        movsd
        movsd
        movsd
        pop es
        pop ds
        ret
state_to_block:
        mov si, STATE
        mov di, dx
        movsd
        movsd
        movsd
        movsd
        ret

; transform_unit: one unit of RUN_UNIT bytes at RUN_LIN under the IV block IVBLK.
; AES-256-CBC: chaining value V = E(IV block), CBC over the whole blocks, CFB-8
; over the tail with V (the last ciphertext block) as its register.
; ZVAES-256-CBC: CBC from the IV block itself, then a feedback register started
; from tail_seed: R = E(R ^ IV block) before every tail byte, output byte
; b ^ R[15], R shifted one byte towards its end with the ciphertext byte in R[0].
transform_unit:
        push ds
        pop es
        mov si, IVBLK
        mov di, REG
        call copy16
%if ALG_ID == 18
        mov si, REG
        mov di, STATE
        call copy16
        call aes_encrypt
        mov si, STATE
        mov di, REG
        call copy16
%endif
        mov eax, [RUN_LIN]
        call lin_to_esdi
        mov dx, di
        mov cx, [RUN_UNIT]
        shr cx, 4
        jz .tail
.block:
        push cx
        push dx                         ; the cipher uses DX
        call block_to_state
        cmp byte [P_ENCRYPT], 0
        je .decrypt
        mov si, REG
        mov di, STATE
        call xor16
        call aes_encrypt
        mov si, STATE
        mov di, REG
        call copy16
        jmp .store
.decrypt:
        mov si, STATE
        mov di, SAVE
        call copy16
        call aes_decrypt
        mov si, REG
        mov di, STATE
        call xor16
        mov si, SAVE
        mov di, REG
        call copy16
.store:
        pop dx
        call state_to_block
        add dx, 16
        pop cx
        loop .block
.tail:
        mov cx, [RUN_UNIT]
        and cx, 15
        jz .ret
%if ALG_ID == 17
        push es
        push ds
        pop es
        mov si, SEED_OFFSET
        mov di, REG
        call copy16
        pop es
%endif
.byte:
        push cx
        mov si, REG
        mov di, STATE
        call copy16
%if ALG_ID == 17
        mov si, IVBLK
        call xor16
%endif
        push dx
        call aes_encrypt
        pop dx
        mov di, dx
%if ALG_ID == 18
        mov ah, [STATE]                 ; O[0]
%else
        mov si, STATE
        push es
        push ds
        pop es
        mov di, REG
        call copy16
        pop es
        mov di, dx
        mov ah, [REG + 15]              ; R[15]
%endif
        mov al, [es:di]                 ; the byte b
        xor ah, al                      ; the output byte
        mov [es:di], ah
        cmp byte [P_ENCRYPT], 0
        je .shift                       ; decrypting: b is the ciphertext byte
        mov al, ah
.shift:
        push es
        push ds
        pop es
%if ALG_ID == 18
        mov si, REG + 1                 ; R = R[1..15] | c
        mov di, REG
        mov cx, 15
        rep movsb
        mov [REG + 15], al
%else
        mov si, REG + 14                ; R = c | R[0..14]
        mov di, REG + 15
        mov cx, 15
        std
        rep movsb
        cld
        mov [REG], al
%endif
        pop es
        inc dx
        pop cx
        loop .byte
.ret:
        ret

; set_iv_words: IVBLK = EAX four times.
set_iv_words:
        mov [IVBLK], eax
        mov [IVBLK + 4], eax
        mov [IVBLK + 8], eax
        mov [IVBLK + 12], eax
        ret

iv_for_multipass:
%if ALG_ID == 18
        push eax
        xor eax, eax
        call set_iv_words
        pop dword [IVBLK]               ; the sector, then 12 zero bytes
        ret
%else
        jmp set_iv_words                ; the sector four times
%endif

; A unit of a run: IV block of its sector four times.
transform_sector:
        mov eax, [RUN_SECTOR]
        call set_iv_words
        call transform_unit
        mov eax, [RUN_UNIT]
        add [RUN_LIN], eax
        ret

; The IV block of crypt_with_iv. AES-256-CBC: the first min(IV length, 16) IV
; bytes, zeros after them. ZVAES-256-CBC: with at least 4 IV bytes the first four
; repeated four times, else zeros.
iv_from_caller:
        xor eax, eax
        call set_iv_words
%if ALG_ID == 18
        mov ecx, 16
        jmp iv_bytes_to_ivblk
%else
        cmp dword [P_IV_LEN], byte 4
        jb .ret
        mov ecx, 4
        call iv_bytes_to_ivblk
        mov eax, [IVBLK]
        jmp set_iv_words
.ret:
        ret
%endif

; 1: the AES-256 key schedule from the first 32 key bytes (FIPS 197, 5.2), the
; round keys at context offset 0 and the equivalent inverse cipher's at offset
; 256: the reversed schedule with InvMixColumns on rounds 1 to 13.
fn_set_key:
        mov dword [P_STATUS], STATUS_CONTEXT_TOO_SMALL
        cmp dword [P_CTX_SIZE], KEY_CONTEXT_BYTES
        jb .ret
        mov dword [P_STATUS], STATUS_KEY_TOO_SHORT
        cmp dword [P_KEY_LEN], byte MIN_KEY_BYTES
        jb .ret
        mov eax, [P_CONTEXT]
        mov ecx, KEY_CONTEXT_BYTES
        call in_reach
        jc .ret
        mov [TLIN], eax                 ; the context's linear address
        mov eax, [P_KEY]
        mov ecx, 32
        call in_reach
        jc .ret
        mov esi, eax
        mov edi, ds
        shl edi, 4
        add edi, KEYS
        call move_lin
        xor bx, bx
        mov si, KEYS + 32
        mov cx, 8
        mov dl, 1                       ; Rcon
.word:
        mov eax, [si - 4]
        test cl, 7
        jnz .not_8
        ror eax, 8                      ; RotWord
        call sub_word
        xor al, dl
        xtime dl
        jmp .mix
.not_8:
        test cl, 3
        jnz .mix
        call sub_word
.mix:
        xor eax, [si - 32]
        mov [si], eax
        add si, 4
        inc cx
        cmp cx, 60
        jb .word
        ; the inverse round keys
        mov si, KEYS + 224
        mov di, KEYS + 240
        mov cx, 15
.inverse:
        push cx
        push si
        push di
        mov di, STATE
        call copy16
        pop di
        pop si
        pop cx
        push cx
        push si
        push di
        cmp cx, 15
        je .plain
        cmp cx, 1
        je .plain
        call inv_mix_columns
.plain:
        pop di
        push di
        mov si, STATE
        call copy16
        pop di
        pop si
        pop cx
        sub si, 16
        add di, 16
        loop .inverse
        ; both areas out to the context
        mov edi, [TLIN]
        mov esi, ds
        shl esi, 4
        add esi, KEYS
        mov ecx, 240
        call move_lin
        add esi, ecx
        add edi, 256
        call move_lin
        and dword [P_STATUS], byte 0
.ret:
        retf

; sub_word: SubWord on EAX.
sub_word:
%rep 4
        mov bl, al
        mov al, [cs:sbox + bx]
        ror eax, 8
%endrep
        ret

sbox:
        db 0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76
        db 0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0
        db 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15
        db 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75
        db 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84
        db 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf
        db 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8
        db 0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2
        db 0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73
        db 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb
        db 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79
        db 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08
        db 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a
        db 0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e
        db 0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf
        db 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16
inv_sbox:
        db 0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb
        db 0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb
        db 0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e
        db 0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25
        db 0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92
        db 0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84
        db 0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06
        db 0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b
        db 0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73
        db 0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e
        db 0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b
        db 0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4
        db 0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f
        db 0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef
        db 0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61
        db 0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d

; te0 and td0, written by bootgen from the S-box
        aes_round_tables
