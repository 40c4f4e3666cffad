// Known-answer tests of the integrity check's HMAC-SHA-256.
#ifndef QEL_ASSURANCE_INTEGRITY_KAT_H
#define QEL_ASSURANCE_INTEGRITY_KAT_H

namespace qel {

/// Runs RFC 4231 test cases 1 to 7 (case 5 compares the first 16 bytes, the others
/// all 32) in order; true when every one matches. Never throws.
bool hmac_sha256_known_answers_pass() noexcept;

}  // namespace qel

#endif
