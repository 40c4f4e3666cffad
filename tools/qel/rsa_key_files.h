// RSA key files as openssl writes and reads them: DER or PEM, PKCS #8
// PrivateKeyInfo ("PRIVATE KEY"), PKCS #1 RSAPrivateKey ("RSA PRIVATE KEY"),
// SubjectPublicKeyInfo ("PUBLIC KEY") and PKCS #1 RSAPublicKey ("RSA PUBLIC KEY").
#ifndef QEL_TOOLS_QEL_RSA_KEY_FILES_H
#define QEL_TOOLS_QEL_RSA_KEY_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"

namespace qel::cli {

enum class key_form { pkcs8_private, pkcs1_private, spki_public, pkcs1_public };

struct key_file {
  key_form form;
  secret_bytes der;
};

/// Reads a key file in PEM or DER and tells its form from the PEM label or, for
/// DER, from its ASN.1 structure. Throws failure (exit 3) for anything else.
key_file read_key(const std::string& path);

/// The PEM label of a form.
const char* pem_label(key_form form);

/// Writes der to path as DER or as PEM with the form's label; private forms get mode 0600.
void write_key(const std::string& path, key_form form, const uint8_t* der, std::size_t n, bool pem);

/// The RSAPublicKey (n, e) inside an RSAPrivateKey (RFC 8017, A.1), or inside a
/// SubjectPublicKeyInfo (RFC 5280, 4.1); throws failure naming `name` when the DER
/// is not one.
std::vector<uint8_t> public_from_private(const std::vector<uint8_t>& pkcs1_private, const std::string& name);
std::vector<uint8_t> public_from_spki(const std::vector<uint8_t>& spki, const std::string& name);

}  // namespace qel::cli

#endif
