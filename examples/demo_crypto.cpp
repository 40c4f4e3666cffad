#include <cstdio>
#include <cstring>

#include "demo.h"
#include "qel/qel.hpp"

namespace {

qel::ref<QELi_buffer> buffer_with(QELi_factory* root, const char* text) {
  auto b = qel::create<QELi_buffer>(root, qel::names::buffer);
  b->assign(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
  return b;
}

}  // namespace

void demo_crypto(QELi_factory* root) {
  try {
    // SHA-256 of "abc" (FIPS 180-4's example).
    auto digest = qel::create<QELi_crypto_digest_gen>(root, qel::names::crypto_digest_gen);
    if (!digest) {
      std::printf("%-22s%s\n", "crypto:", "services not available (module error state?)");
      return;
    }
    auto message = buffer_with(root, "abc");
    auto hash = qel::create<QELi_buffer>(root, qel::names::buffer);
    digest->compute_digest(message.get(), hash.get(), u"SHA256");
    print_hex("sha256(abc):", hash->data(), hash->size());

    // AES-256-CBC into a record and back; the IV comes from the seed.
    auto encryptor = qel::create<QELi_crypto_sym_encryptor>(root, qel::names::crypto_sym_encryptor);
    auto record = qel::create<QELi_crypto_enc_data>(root, qel::names::crypto_enc_data);
    auto key = qel::create<QELi_buffer>(root, qel::names::buffer);
    key->set_size(static_cast<uint32_t>(encryptor->key_length_by_name(u"AES-256-CBC")), 0);
    for (uint32_t i = 0; i < key->size(); ++i) {
      key->data()[i] = static_cast<uint8_t>(i);  // a demonstration key, not a secret
    }
    auto plaintext = buffer_with(root, "QelDynamicCrypto demo");
    auto seed = buffer_with(root, "sector 42");
    encryptor->encrypt(u"AES-256-CBC", key.get(), plaintext.get(), record.get(), seed.get());
    std::printf("%-22sid %d, plaintext %d bytes\n", "record:", record->algorithm(),
                record->plaintext_length());
    print_hex("ciphertext:", record->encrypted_data()->data(), record->encrypted_data()->size());
    auto back = qel::create<QELi_buffer>(root, qel::names::buffer);
    encryptor->decrypt(key.get(), record.get(), back.get(), seed.get());
    std::printf("%-22s%.*s\n", "decrypted:", static_cast<int>(back->size()),
                reinterpret_cast<const char*>(back->data()));

    // PBKDF2-HMAC-SHA1 of RFC 6070's first vector.
    auto pbkdf2 = qel::create<QELi_crypto_pkcs5_hash_gen2>(root, qel::names::crypto_pkcs5_hash_gen2);
    auto password = buffer_with(root, "password");
    auto salt = buffer_with(root, "salt");
    auto derived = qel::create<QELi_buffer>(root, qel::names::buffer);
    int32_t algorithm = 0;
    pbkdf2->derive_key(password.get(), salt.get(), 1, 20, &algorithm, derived.get());
    std::printf("%-22sid %d\n", "pbkdf2 (rfc 6070):", algorithm);
    print_hex("derived:", derived->data(), derived->size());

    // The PKCS #8 converter refuses what is not a PrivateKeyInfo.
    auto converter = qel::create<QELi_crypto_pkcs8_to_binary_converter>(
        root, qel::names::crypto_pkcs8_to_binary_converter);
    auto not_a_key = buffer_with(root, "-----BEGIN PRIVATE KEY-----");
    auto converted = qel::create<QELi_buffer>(root, qel::names::buffer);
    if (demo_catches_library_exceptions) {
      try {
        converter->convert(not_a_key.get(), converted.get());
      } catch (const QEL_initialization_exception& e) {
        std::printf("%-22s%s\n", "pkcs8 refused:", e.what());
      }
    }
  } catch (const QEL_exception& e) {
    std::printf("%-22s%s\n", "crypto failed:", e.what());
  }
}
