// A minimal program linked against the installed library: it builds a factory
// tree, digests "abc" with SHA-256 and checks the answer of FIPS 180-2, appendix B.1,
// encrypts and decrypts a buffer, and ends the tree.
#include <cstdio>
#include <cstring>

#include <qel/qel.h>
#include <qel/qel.hpp>

int main() {
  QELi_factory* root = QEL_create_interface_factory();
  if (root == nullptr) {
    std::fprintf(stderr, "the factory tree could not be built\n");
    return 1;
  }
  int status = 1;
  try {
    // The interface name comes from the type; null when the tree serves none.
    auto digest = qel::create<QELi_crypto_digest_gen>(root);
    auto input = qel::create<QELi_buffer>(root);
    auto output = qel::create<QELi_buffer>(root);
    input->append_string("abc");
    digest->compute_digest(input.get(), output.get(), u"SHA256");
    static const uint8_t expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                         0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                         0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    const bool digest_ok = output->compare(expected, sizeof expected) == 0;

    auto encryptor = qel::create<QELi_crypto_sym_encryptor>(root);
    auto record = qel::create<QELi_crypto_enc_data>(root);
    auto key = qel::create<QELi_buffer>(root);
    auto back = qel::create<QELi_buffer>(root);
    key->set_size(32, 0);  // 32 zero bytes: a demonstration key only
    encryptor->encrypt(u"AES-256-CBC", key.get(), input.get(), record.get(), nullptr);
    encryptor->decrypt(key.get(), record.get(), back.get(), nullptr);
    const bool round_trip = back->compare_buffer(input.get()) == 0;

    std::printf("SHA-256(\"abc\") %s, AES-256-CBC round trip %s\n", digest_ok ? "matches" : "DIFFERS",
                round_trip ? "ok" : "FAILED");
    status = digest_ok && round_trip ? 0 : 1;
  } catch (const QEL_crypto_decryption_exception& e) {
    std::fprintf(stderr, "decryption failed: %s\n", e.what());
  } catch (const QEL_exception& e) {
    std::fprintf(stderr, "library error 0x%08X: %s\n", e.code(), e.what());
  }
  root->shutdown();
  root->release();
  return status;
}
