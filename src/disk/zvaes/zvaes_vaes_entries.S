// The entry thunks of ZVAES-256-CBC on 256-bit VAES (zvaes_vaes.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

// x86-64: 6 KiB of stack wiped after the body, whose frame alone reaches 3.6 KiB at
// -O3 (the i686 form wipes its own fixed depth).

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_WIDE_STATE_ALWAYS_DEEP(qel_zvaes_vaes_crypt_sector_multipass, qel_zvaes_vaes_multipass_body, 5, 6144)
QEL_WIDE_STATE_ALWAYS_DEEP(qel_zvaes_vaes_crypt_sectors, qel_zvaes_vaes_sectors_in_place_body, 6, 6144)
QEL_WIDE_STATE_ENTRY_DEEP(qel_zvaes_vaes_crypt_with_iv, qel_zvaes_vaes_with_iv_body, 8, 9, 6144)
QEL_WIDE_STATE_ENTRY_DEEP(qel_zvaes_vaes_crypt_sector_multipass_ex, qel_zvaes_vaes_multipass_body, 5, 6, 6144)
QEL_WIDE_STATE_ENTRY_DEEP(qel_zvaes_vaes_crypt_sectors_ex, qel_zvaes_vaes_sectors_body, 7, 8, 6144)
#endif
