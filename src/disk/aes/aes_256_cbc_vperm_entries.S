// The entry thunks of AES-256-CBC on the vector permutes (aes_256_cbc_vperm.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

// Slots 3 and 4 save always (they pass flags 0); slots 7 to 9 unless
// KEEP_VECTOR_STATE.

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
QEL_VECTOR_STATE_ALWAYS(qel_vperm_x128_cbc_crypt_sector_multipass, qel_vperm_x128_cbc_multipass, 5)
QEL_VECTOR_STATE_ALWAYS(qel_vperm_x128_cbc_crypt_sectors, qel_vperm_x128_cbc_sectors_in_place, 6)
QEL_VECTOR_STATE_ENTRY(qel_vperm_x128_cbc_crypt_with_iv, qel_vperm_x128_cbc_with_iv, 8, 9)
QEL_VECTOR_STATE_ENTRY(qel_vperm_x128_cbc_crypt_sector_multipass_ex, qel_vperm_x128_cbc_multipass, 5, 6)
QEL_VECTOR_STATE_ENTRY(qel_vperm_x128_cbc_crypt_sectors_ex, qel_vperm_x128_cbc_sectors, 7, 8)
QEL_VECTOR_STATE_ALWAYS(qel_vperm_x128_self_test, qel_vperm_x128_self_test_body, 0)
// set_key saves always, and the portable key expansion it runs the whole FXSAVE state.
QEL_VECTOR_STATE_ALWAYS(qel_vperm_set_key, qel_vperm_set_key_body, 4)
#endif

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_WIDE_STATE_ALWAYS(qel_vperm_x128w_cbc_crypt_sector_multipass, qel_vperm_x128_cbc_multipass, 5)
QEL_WIDE_STATE_ALWAYS(qel_vperm_x128w_cbc_crypt_sectors, qel_vperm_x128_cbc_sectors_in_place, 6)
QEL_WIDE_STATE_ENTRY(qel_vperm_x128w_cbc_crypt_with_iv, qel_vperm_x128_cbc_with_iv, 8, 9)
QEL_WIDE_STATE_ENTRY(qel_vperm_x128w_cbc_crypt_sector_multipass_ex, qel_vperm_x128_cbc_multipass, 5, 6)
QEL_WIDE_STATE_ENTRY(qel_vperm_x128w_cbc_crypt_sectors_ex, qel_vperm_x128_cbc_sectors, 7, 8)
QEL_WIDE_STATE_ALWAYS(qel_vperm_x256_cbc_crypt_sector_multipass, qel_vperm_x256_cbc_multipass, 5)
QEL_WIDE_STATE_ALWAYS(qel_vperm_x256_cbc_crypt_sectors, qel_vperm_x256_cbc_sectors_in_place, 6)
QEL_WIDE_STATE_ENTRY(qel_vperm_x256_cbc_crypt_with_iv, qel_vperm_x256_cbc_with_iv, 8, 9)
QEL_WIDE_STATE_ENTRY(qel_vperm_x256_cbc_crypt_sector_multipass_ex, qel_vperm_x256_cbc_multipass, 5, 6)
QEL_WIDE_STATE_ENTRY(qel_vperm_x256_cbc_crypt_sectors_ex, qel_vperm_x256_cbc_sectors, 7, 8)
QEL_WIDE_STATE_ALWAYS(qel_vperm_x256_self_test, qel_vperm_x256_self_test_body, 0)
#endif
