// Status results of the toolkit layer.
#ifndef QEL_TOOLKIT_STATUS_H
#define QEL_TOOLKIT_STATUS_H

#include <cstdint>

namespace qel::toolkit {

/// Result of every toolkit operation: ok (0) is success, any other value is failure.
/// The layer never throws; callers turn a failure into their own exception. New
/// object kinds may add values here (keep the existing numbers).
enum class [[nodiscard]] status : int32_t{
    ok = 0,
    failure = 1,           ///< the operation failed inside OpenSSL or for a reason not listed
    not_provided = 2,      ///< the library context's resource list lacks the (class, id) pair
    invalid_argument = 3,  ///< a null pointer, a wrong length, a value out of range
    buffer_too_small = 4,  ///< the caller's output capacity cannot hold the result
    out_of_memory = 5,
    injected_failure = 6,  ///< a test made this step fail through the fault seam
    not_initialised = 7,   ///< the object was used before its init step
    pkcs8_kept = 8,        ///< read_private_key: PKCS #8 recognised, kept undecoded
};

inline constexpr bool succeeded(status s) noexcept { return s == status::ok; }
inline constexpr bool failed(status s) noexcept { return s != status::ok; }

}  // namespace qel::toolkit

#endif
