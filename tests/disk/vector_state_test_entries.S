// The entry thunks of the vector-state tests (vector_state_test.cpp):
// one macro line each (disk/entry_thunks.inc).
#include "disk/entry_thunks.inc"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
QEL_VECTOR_STATE_ENTRY(qel_test_entry6, qel_test_body6, 6, 6)
QEL_VECTOR_STATE_ENTRY(qel_test_entry8, qel_test_body8, 8, 8)
QEL_VECTOR_STATE_ENTRY(qel_test_entry9, qel_test_body9, 9, 9)
QEL_VECTOR_STATE_ALWAYS(qel_test_always5, qel_test_body6, 6)
#endif
