// The entry thunks of AES-256-CBC on AES-NI (aes_256_cbc_aesni.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
// Entry points. set_key saves always (and its expansion the whole FXSAVE state);
// slots 3 and 4 always (they pass flags 0); slots 7 to 9 unless KEEP_VECTOR_STATE.
QEL_VECTOR_STATE_ALWAYS(qel_disk_aesni_set_key, qel_disk_aesni_set_key_body, 4)
QEL_VECTOR_STATE_ALWAYS(qel_disk_aesni_crypt_sector_multipass, qel_disk_aesni_multipass_body, 5)
QEL_VECTOR_STATE_ALWAYS(qel_disk_aesni_crypt_sectors, qel_disk_aesni_sectors_in_place_body, 6)
QEL_VECTOR_STATE_ENTRY(qel_disk_aesni_crypt_with_iv, qel_disk_aesni_with_iv_body, 8, 9)
QEL_VECTOR_STATE_ENTRY(qel_disk_aesni_crypt_sector_multipass_ex, qel_disk_aesni_multipass_body, 5, 6)
QEL_VECTOR_STATE_ENTRY(qel_disk_aesni_crypt_sectors_ex, qel_disk_aesni_sectors_body, 7, 8)
QEL_VECTOR_STATE_ALWAYS(qel_disk_aesni_self_test, qel_disk_aesni_self_test_body, 0)
#endif

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
// The same bodies behind full-width thunks, for processors with AVX: the caller's
// upper vector state is saved and cleared (VZEROUPPER) before the legacy-SSE code
// runs, which would otherwise run at half its AES throughput on some processors.
QEL_WIDE_STATE_ALWAYS(qel_disk_aesni_wide_crypt_sector_multipass, qel_disk_aesni_multipass_body, 5)
QEL_WIDE_STATE_ALWAYS(qel_disk_aesni_wide_crypt_sectors, qel_disk_aesni_sectors_in_place_body, 6)
QEL_WIDE_STATE_ENTRY(qel_disk_aesni_wide_crypt_with_iv, qel_disk_aesni_with_iv_body, 8, 9)
QEL_WIDE_STATE_ENTRY(qel_disk_aesni_wide_crypt_sector_multipass_ex, qel_disk_aesni_multipass_body, 5, 6)
QEL_WIDE_STATE_ENTRY(qel_disk_aesni_wide_crypt_sectors_ex, qel_disk_aesni_sectors_body, 7, 8)
#endif
