// Construction of the RSA services, for the factories.
#ifndef QEL_RSA_MAKERS_H
#define QEL_RSA_MAKERS_H

#include "qel/factory.h"
#include "qel/instance.h"

// Each returns the new object (count 1); a refusal of the constructor is thrown as
// QEL_exception, which the factory turns into a null answer.
namespace qel {
QELi_instance* make_asym_encryptor(QELi_factory* outer);
QELi_instance* make_asym_key_gen(QELi_factory* outer, bool fips_key_generation);
}  // namespace qel

#endif
