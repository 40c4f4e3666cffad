// The library's one export.
#include "core/boundary.h"
#include "entry/crypto_dynamic_factory.h"
#include "entry/crypto_lib_factory.h"
#include "entry/integrity_lib_factory.h"
#include "qel/qel.h"

extern "C" QEL_EXPORT QELi_factory* QEL_CDECL QEL_create_interface_factory(void) {
  const qel::boundary::inside library_code;
  QEL_crypto_lib_factory* root = nullptr;
  try {
    root = new QEL_crypto_lib_factory();
    root->add_factory(new QEL_integrity_lib_factory(root));
    root->add_factory(new QEL_crypto_dynamic_factory(root));
    return qel::boundary::publish<QELi_factory>(
        root);  // count 3: the caller's, and one each held by its platform and integrity factories
  } catch (...) {
    // Nothing may leave the export: a tree that cannot be built answers null, and
    // what was built of it is taken down again.
    if (root != nullptr) {
      root->shutdown();
      root->release();
    }
    return nullptr;
  }
}
