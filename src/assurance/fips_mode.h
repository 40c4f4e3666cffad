// The FIPS-mode query object.
#ifndef QEL_ASSURANCE_FIPS_MODE_H
#define QEL_ASSURANCE_FIPS_MODE_H

#include "core/object.h"
#include "qel/assurance.h"

/// Answers that the library runs in non-FIPS mode.
class QEL_fips_mode final : public QEL_object<QEL_fips_mode, QELi_fips_mode> {
 public:
  uint32_t is_fips_mode() override { return 0; }
};

#endif
