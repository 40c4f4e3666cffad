// The entry thunks of ZVAES-256-CBC on AES-NI (zvaes_aesni.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
// Slots 3 and 4 save always (they pass flags 0); slots 7 to 9 unless
// KEEP_VECTOR_STATE. The refused crypt_with_iv returns before any AES instruction
// and its thunk restores what it saved, so it too leaves the registers as they were.
QEL_VECTOR_STATE_ALWAYS(qel_zvaes_aesni_crypt_sector_multipass, qel_zvaes_aesni_multipass_body, 5)
QEL_VECTOR_STATE_ALWAYS(qel_zvaes_aesni_crypt_sectors, qel_zvaes_aesni_sectors_in_place_body, 6)
QEL_VECTOR_STATE_ENTRY(qel_zvaes_aesni_crypt_with_iv, qel_zvaes_aesni_with_iv_body, 8, 9)
QEL_VECTOR_STATE_ENTRY(qel_zvaes_aesni_crypt_sector_multipass_ex, qel_zvaes_aesni_multipass_body, 5, 6)
QEL_VECTOR_STATE_ENTRY(qel_zvaes_aesni_crypt_sectors_ex, qel_zvaes_aesni_sectors_body, 7, 8)
#endif

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_WIDE_STATE_ALWAYS(qel_zvaes_wide_crypt_sector_multipass, qel_zvaes_aesni_multipass_body, 5)
QEL_WIDE_STATE_ALWAYS(qel_zvaes_wide_crypt_sectors, qel_zvaes_aesni_sectors_in_place_body, 6)
QEL_WIDE_STATE_ENTRY(qel_zvaes_wide_crypt_with_iv, qel_zvaes_aesni_with_iv_body, 8, 9)
QEL_WIDE_STATE_ENTRY(qel_zvaes_wide_crypt_sector_multipass_ex, qel_zvaes_aesni_multipass_body, 5, 6)
QEL_WIDE_STATE_ENTRY(qel_zvaes_wide_crypt_sectors_ex, qel_zvaes_aesni_sectors_body, 7, 8)
#endif
