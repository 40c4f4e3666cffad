// The entry thunks of the RC5-12 and RC5-18 lanes (rc5_table.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_WIDE_STATE_ENTRY_DEEP(qel_rc5_12_avx2_sectors_entry, qel_rc5_12_avx2_sectors, 7, 8, 8192)
QEL_WIDE_STATE_ENTRY_DEEP(qel_rc5_18_avx2_sectors_entry, qel_rc5_18_avx2_sectors, 7, 8, 8192)
QEL_WIDE_STATE_ENTRY_DEEP(qel_rc5_12_avx512_sectors_entry, qel_rc5_12_avx512_sectors, 7, 8, 8192)
QEL_WIDE_STATE_ENTRY_DEEP(qel_rc5_18_avx512_sectors_entry, qel_rc5_18_avx512_sectors, 7, 8, 8192)
#endif
