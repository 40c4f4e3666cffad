// The known-answer self tests of the cryptographic algorithms behind the services.
#ifndef QEL_ASSURANCE_SELF_TESTS_H
#define QEL_ASSURANCE_SELF_TESTS_H

#include <cstdint>

#include "core/object.h"
#include "qel/assurance.h"

/// Runs, in order and stopping at the first failure, the AES-256 ECB/CBC/CFB128
/// tests (SP 800-38A, F.1.5/F.1.6, F.2.5/F.2.6, F.3.13/F.3.14), RSA-2048 key
/// generation with the pair-wise consistency test, the HMAC_DRBG's known-answer test
/// (NIST CAVP) and SHA-1/SHA-256 of "abc" (FIPS 180-4). A failed run puts the module
/// into the error state. Works in the error state too; holds nothing between runs.
class QEL_crypto_self_tests final : public QEL_object<QEL_crypto_self_tests, QELi_crypto_self_tests> {
 public:
  /// True when every test passed. Never throws.
  bool run_self_tests() override;
};

namespace qel {

/// The diagnostic trace point of the self tests: receives the failure text and code
/// and records nothing.
void self_test_trace(const char* text, uint32_t code) noexcept;

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
namespace seams {
/// When set, self_test_trace hands its arguments to the hook.
void set_self_test_trace_hook(void (*hook)(const char* text, uint32_t code)) noexcept;
}  // namespace seams

}  // namespace qel

#endif
