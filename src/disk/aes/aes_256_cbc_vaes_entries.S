// The entry thunks of AES-256-CBC on 256-bit VAES (aes_256_cbc_vaes.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

// x86-64: 6 KiB of stack wiped after the body, whose frame alone reaches 3.6 KiB at
// -O3 (the i686 form wipes its own fixed depth).

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_WIDE_STATE_ALWAYS_DEEP(qel_disk_vaes_crypt_sector_multipass, qel_disk_vaes_multipass_body, 5, 6144)
QEL_WIDE_STATE_ALWAYS_DEEP(qel_disk_vaes_crypt_sectors, qel_disk_vaes_sectors_in_place_body, 6, 6144)
QEL_WIDE_STATE_ENTRY_DEEP(qel_disk_vaes_crypt_with_iv, qel_disk_vaes_with_iv_body, 8, 9, 6144)
QEL_WIDE_STATE_ENTRY_DEEP(qel_disk_vaes_crypt_sector_multipass_ex, qel_disk_vaes_multipass_body, 5, 6, 6144)
QEL_WIDE_STATE_ENTRY_DEEP(qel_disk_vaes_crypt_sectors_ex, qel_disk_vaes_sectors_body, 7, 8, 6144)
#endif
