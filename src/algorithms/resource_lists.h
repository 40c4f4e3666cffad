// The two fixed resource lists over which the library creates toolkit library
// contexts.
#ifndef QEL_ALGORITHMS_RESOURCE_LISTS_H
#define QEL_ALGORITHMS_RESOURCE_LISTS_H

#include "toolkit/resource_list.h"

namespace qel {

/// AES-256 ECB/CBC/CFB128, SHA-1, SHA-256, HMAC-SHA-1/-SHA-256, RSA key generation
/// (the toolkit's method and FIPS 186-3), PBKDF2-HMAC-SHA-1, RSA PKCS #1 v1.5 and raw
/// RSA, HMAC_DRBG with SHA-256: what the services, the random generator and the self
/// tests may use.
extern const toolkit::resource_list service_resource_list;

/// The service list without FIPS 186-3 key generation: PKCS #8 conversion and key
/// export.
extern const toolkit::resource_list converter_resource_list;

}  // namespace qel

#endif
