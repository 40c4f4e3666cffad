// The dynamic factory's choice of entropy source.
#ifndef QEL_RANDOM_ENTROPY_CHOICE_H
#define QEL_RANDOM_ENTROPY_CHOICE_H

#include "qel/random.h"
#include "random/entropy_bull_mountain.h"
#include "random/win32_crypto_entropy_non_fips.h"

namespace qel {

/// The RDRAND source when Access reports support, else the system-state source;
/// count 1 for the caller.
template <class Access>
QELi_rand_entropy* choose_entropy_source() {
  if (Access::is_supported()) {
    return new QEL_entropy_bull_mountain<Access>();
  }
  return new QEL_win32_crypto_entropy_non_fips();
}

}  // namespace qel

#endif
