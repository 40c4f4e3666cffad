// The algorithm information object.
#ifndef QEL_ENTRY_CRYPTO_DYNAMIC_INFO_H
#define QEL_ENTRY_CRYPTO_DYNAMIC_INFO_H

#include "core/object.h"
#include "qel/crypto.h"

/// get_info answers 0. No virtual destructor: release deletes it directly.
class QEL_crypto_dynamic_info final
    : public QEL_object_nonvirtual<QEL_crypto_dynamic_info, QELi_crypto_info> {
 public:
  uint32_t get_info() override { return 0; }
};

#endif
