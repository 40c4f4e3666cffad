// Test-only switch of the SHA-256 code (internal library only).
#ifndef QEL_ASSURANCE_SHA256_SEAMS_H
#define QEL_ASSURANCE_SHA256_SEAMS_H

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {

/// When true, every sha256 context uses the portable compression function, so the
/// tests run their vectors through each implementation of this processor.
extern bool sha256_force_portable;

}  // namespace qel::seams
#endif

#endif
