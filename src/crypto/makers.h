// Construction of the cryptographic services, for the factories.
#ifndef QEL_CRYPTO_MAKERS_H
#define QEL_CRYPTO_MAKERS_H

#include "qel/factory.h"

// Each returns the new object (count 1) as the interface part that its name asks
// for; a refusal of the constructor (the module error state, say) is thrown as
// QEL_exception, which the factory turns into a null answer.
namespace qel {
QELi_instance* make_digest_gen(QELi_factory* outer);
QELi_instance* make_digest_stream(QELi_factory* outer);
QELi_instance* make_enc_data(QELi_factory* outer);
QELi_instance* make_sym_encryptor(QELi_factory* outer);
/// second_interface selects the QELi_crypto_pkcs5_hash_gen2 part.
QELi_instance* make_pkcs5_hash_gen(QELi_factory* outer, bool second_interface);
QELi_instance* make_pkcs8_converter();
}  // namespace qel

#endif
