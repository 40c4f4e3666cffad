#include "core/secure_wipe.h"

#include <cstring>

namespace qel {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (n == 0) {
    return;
  }
#if defined(__GNUC__) || defined(__clang__)
  // The technique of BoringSSL's OPENSSL_cleanse: memset at full speed, then an
  // empty assembly statement that takes the pointer and clobbers memory. The
  // compiler must assume the statement reads the zeroed bytes, so it can drop
  // neither the memset nor move it past the statement, however dead the bytes
  // look afterwards (a free, the end of a lifetime), with or without LTO.
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = 0;
  }
#endif
}

}  // namespace qel
