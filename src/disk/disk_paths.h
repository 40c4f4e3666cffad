// The answer to "which code path does each disk table take here".
#ifndef QEL_DISK_DISK_PATHS_H
#define QEL_DISK_DISK_PATHS_H

#include "core/object.h"
#include "qel/disk_paths.h"

/// Served as "class QELi_crypto_disk_paths"; stateless. Construction throws
/// QEL_exception 0xCC000009 in the error state.
class QEL_crypto_disk_paths final
    : public QEL_object_nonvirtual<QEL_crypto_disk_paths, QELi_crypto_disk_paths> {
 public:
  QEL_crypto_disk_paths();
  const char* chosen_path(disk_alg_id alg_id) override;
};

#endif
