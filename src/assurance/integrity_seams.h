// Test-only faults of the integrity check (internal library only).
#ifndef QEL_ASSURANCE_INTEGRITY_SEAMS_H
#define QEL_ASSURANCE_INTEGRITY_SEAMS_H

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
namespace qel::seams {

/// When true, the HMAC known-answer tests of a check that has not run them yet fail.
extern bool integrity_kat_fails;
/// When true, the allocation of a verification's work area fails.
extern bool integrity_work_area_fails;

}  // namespace qel::seams

#endif
