// The pair-wise consistency test of a new RSA key pair.
#ifndef QEL_ALGORITHMS_PAIRWISE_CONSISTENCY_H
#define QEL_ALGORITHMS_PAIRWISE_CONSISTENCY_H

#include "toolkit/context.h"
#include "toolkit/key.h"

namespace qel {

/// Encrypts the 45 bytes "The quick brown fox jumps over the lazy dog." and their
/// terminating zero with the public key under RSA_PKCS1, decrypts with the private key
/// and compares. True when the ciphertext is not empty, differs from the text, and
/// decrypts to exactly the 45 bytes. Throws QEL_initialization_exception 0xCC000007
/// ("Failed to create the cypher object", "Failed to initialise cipher", "Unable to
/// initialize encryption object") when a toolkit step fails.
bool pairwise_consistency_test(const toolkit::key_object& key_pair, toolkit::crypto_context& crypto_context);

}  // namespace qel

#endif
