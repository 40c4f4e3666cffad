// An extension of the library: which implementation the disk engine's tables run on
// this processor. The catalogue (QELi_crypto_disk_algs) is unchanged; this interface
// has its own name, "class QELi_crypto_disk_paths".
#ifndef QEL_DISK_PATHS_H
#define QEL_DISK_PATHS_H

#include <cstdint>

#include "qel/disk_table.h"
#include "qel/instance.h"

/// Names the code path each disk algorithm's sector functions take here. A new
/// object per request, served by the factory that serves the catalogue; it refuses
/// to be made (the request answers null) while the module is in the error state.
/// Any number of threads may share one object.
class QEL_VISIBLE QELi_crypto_disk_paths : public QELi_instance {
 public:
  /// For DISK_ALG_AES_256_CBC and DISK_ALG_ZVAES_256_CBC one of "VAES-512",
  /// "VAES-256", "AES-NI", "vector permute", "portable"; for DISK_ALG_RC5_12 and
  /// DISK_ALG_RC5_18 one of "AVX-512 lanes", "AVX2 lanes", "scalar" (runs of
  /// sectors; a single sector always takes the scalar code). Null for an id the
  /// library does not know. The text is static and lives as long as the library is
  /// loaded: the caller neither frees nor changes it. Throws QEL_exception
  /// 0xCC000009 while the module is in the error state.
  virtual const char* chosen_path(disk_alg_id alg_id) = 0;
};

#endif
