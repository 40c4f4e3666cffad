// Test-only switch of the SHA-256 code (internal library only).
#ifndef QEL_ASSURANCE_SHA256_SEAMS_H
#define QEL_ASSURANCE_SHA256_SEAMS_H

#include "assurance/sha256.h"

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {

/// When set, every sha256 context uses this compression function instead of the
/// selected one, so the tests run their vectors through each implementation that
/// this processor can execute.
extern sha256_block_fn sha256_forced_blocks;

}  // namespace qel::seams
#endif

#endif
