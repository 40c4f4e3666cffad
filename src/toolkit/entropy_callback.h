// The entropy callback through which the toolkit's DRBGs obtain every entropy input.
#ifndef QEL_TOOLKIT_ENTROPY_CALLBACK_H
#define QEL_TOOLKIT_ENTROPY_CALLBACK_H

#include <cstdint>

namespace qel::toolkit {

/// Fills at most buffer_size bytes of buffer with entropy (requested is the same
/// size); stores the number of bytes delivered in *out_count and the source's
/// produced count in *out_length; returns 0 on success, any other value for "no
/// entropy". It may throw: the toolkit catches the exception before it reaches
/// OpenSSL's frames and hands it back to the caller of the DRBG operation.
using entropy_callback = uint32_t (*)(void* context, uint8_t* buffer, uint32_t buffer_size,
                                      uint32_t requested, uint32_t* out_count, uint32_t* out_length);

}  // namespace qel::toolkit

#endif
