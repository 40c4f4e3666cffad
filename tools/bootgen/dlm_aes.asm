; AES-256 sector ciphers of the AES-256-CBC and ZVAES-256-CBC modules (included
; by dlm_module.asm). Not written yet: the transforms answer not implemented.
%define TRANSFORMS_MISSING 1
fn_set_key:
        retf
transform_unit:
transform_sector:
iv_for_multipass:
iv_from_caller:
        ret
