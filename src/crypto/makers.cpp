#include "crypto/makers.h"

namespace qel {

QELi_instance* make_digest_gen(QELi_factory*) { return nullptr; }
QELi_instance* make_enc_data(QELi_factory*) { return nullptr; }
QELi_instance* make_sym_encryptor(QELi_factory*) { return nullptr; }
QELi_instance* make_pkcs5_hash_gen(QELi_factory*, bool) { return nullptr; }
QELi_instance* make_pkcs8_converter() { return nullptr; }

}  // namespace qel
