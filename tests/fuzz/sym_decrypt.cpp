// Symmetric decryption of arbitrary records (any ciphertext, any algorithm id,
// any key and IV seed), and encryption followed by decryption, each result rebuilt
// with OpenSSL's EVP: what decrypts must be what OpenSSL decrypts with the derived
// IV, and what fails must fail with the documented exception, a failed decryption
// leaving no earlier byte in the output.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <openssl/evp.h>

#include "core/buffer.h"
#include "fuzz_support.h"
#include "qel/crypto.h"
#include "qel/error_codes.h"
#include "qel/interface_names.h"

namespace {

using qel::fuzz::bytes;
using qel::fuzz::check;

struct algorithm {
  const char16_t* name;
  int32_t id;
  const char* evp_name;  // null: no cipher in the service resource list
  std::size_t block;
};
constexpr algorithm known[] = {{u"AES_256_CBC", 150, "AES-256-CBC", 16},
                               {u"AES-256-CFB", 152, "AES-256-CFB", 1},
                               {u"AES_256_ECB", 149, "AES-256-ECB", 16},
                               {u"SHA1", 64, nullptr, 0}};

// AES-256 with OpenSSL; none when OpenSSL refuses (bad padding, partial block).
std::optional<bytes> evp(const char* name, bool encrypt, const bytes& key, const uint8_t* iv, const bytes& in,
                         bool padding) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(in.size() + 32);
  int n = 0;
  int f = 0;
  const bool ok = cipher != nullptr && ctx != nullptr &&
                  EVP_CipherInit_ex2(ctx, cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &f) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

// What the service must answer for a ciphertext under a 32-byte key: the plaintext
// OpenSSL gets with the derived IV (AES-256-ECB of the seed's first block), or none.
std::optional<bytes> expected_plaintext(const algorithm& a, const bytes& key,
                                        const std::optional<bytes>& seed, const bytes& ciphertext) {
  if (ciphertext.empty()) {
    return std::nullopt;  // the toolkit's one-call decryption refuses empty input
  }
  bytes block = seed.value_or(bytes{});
  block.resize(16, 0);
  const std::optional<bytes> iv = evp("AES-256-ECB", true, key, nullptr, block, false);
  check(iv.has_value(), "OpenSSL derives the IV");
  return evp(a.evp_name, false, key, a.id == 149 ? nullptr : iv->data(), ciphertext, a.block > 1);
}

QEL_interface_ptr<QELi_buffer> buffer_of(const bytes& b) {
  QEL_interface_ptr<QELi_buffer> out(new QEL_buffer(1));
  out->assign(b.data(), static_cast<uint32_t>(b.size()));
  return out;
}

bytes contents(QELi_buffer* b) { return b->size() == 0 ? bytes{} : bytes(b->data(), b->data() + b->size()); }

bool all_zero(QEL_buffer& b) {
  return b.capacity() == 0 ||
         std::all_of(b.data(), b.data() + b.capacity(), [](uint8_t c) { return c == 0; });
}

// Decrypts record into an output that holds earlier bytes and checks the outcome.
// With into_record the output is the record's own ciphertext buffer.
void check_decrypt(QELi_crypto_sym_encryptor& encryptor, const algorithm* a, const bytes& key,
                   const std::optional<bytes>& seed, QELi_crypto_enc_data& record, bool into_record) {
  const bytes ciphertext = contents(record.encrypted_data());
  QEL_interface_ptr<QELi_buffer> hold;
  QEL_buffer* output = nullptr;
  if (into_record) {
    output = dynamic_cast<QEL_buffer*>(record.encrypted_data());
    check(output != nullptr, "the record's buffer is a library buffer");
  } else {
    output = new QEL_buffer(1);
    hold.reset(output);
    const bytes filler(48, 0xE5);
    output->assign(filler.data(), static_cast<uint32_t>(filler.size()));
  }
  const bytes earlier = contents(output);
  QEL_interface_ptr<QELi_buffer> key_buffer = buffer_of(key);
  QEL_interface_ptr<QELi_buffer> seed_buffer = seed ? buffer_of(*seed) : QEL_interface_ptr<QELi_buffer>();

  const bool usable = a != nullptr && a->evp_name != nullptr && key.size() == 32;
  const std::optional<bytes> expected =
      usable ? expected_plaintext(*a, key, seed, ciphertext) : std::optional<bytes>();
  try {
    encryptor.decrypt(key_buffer.get(), &record, output, seed_buffer.get());
  } catch (const QEL_crypto_decryption_exception& e) {
    check(qel::fuzz::is_failure(e, qel::error_decryption, "Decrypt failure"), "decryption failure message");
    check(usable && !expected, "decryption failed where OpenSSL decrypts");
    check(all_zero(*output), "a failed decryption leaves earlier bytes in the output");
    return;
  } catch (const QEL_crypto_invalid_key_exception& e) {
    check(qel::fuzz::is_failure(e, qel::error_invalid_key, "Failed to create key object, invalid data"),
          "invalid key message");
    check(key.size() != 32, "a 32-byte key refused");
    check(contents(output) == earlier, "a refused key changed the output");
    return;
  } catch (const QEL_initialization_exception& e) {
    const bool bad_key = key.size() != 32 && qel::fuzz::is_failure(e, qel::error_initialization,
                                                                   "Unable to initialize encryption object");
    const bool bad_id =
        (a == nullptr || a->evp_name == nullptr) &&
        qel::fuzz::is_failure(e, qel::error_initialization, "Failed to create the cryptographic object");
    check(bad_key || bad_id, "unexpected initialisation failure");
    check(contents(output) == earlier, "a failed initialisation changed the output");
    return;
  }
  check(usable && expected.has_value(), "decryption succeeded where OpenSSL fails");
  check(contents(output) == *expected, "plaintext differs from OpenSSL's");
}

const algorithm* find(int32_t id) {
  for (const algorithm& a : known) {
    if (a.id == id) {
      return &a;
    }
  }
  return nullptr;
}

}  // namespace

// Input: mode (bit 0: encrypt first; bit 1: decrypt into the record's own
// ciphertext buffer), algorithm choice, key, seed, then the ciphertext or the
// plaintext to encrypt first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static QEL_interface_ptr<QELi_crypto_sym_encryptor> encryptor =
      qel::fuzz::service<QELi_crypto_sym_encryptor>(qel::names::crypto_sym_encryptor);
  qel::fuzz::input in(data, size);
  const uint8_t mode = in.u8();
  const bool round_trip = (mode & 1) != 0;
  const bool into_record = (mode & 2) != 0;
  const uint8_t choice = in.u8();
  const int32_t id = choice < 4 * 60 ? known[choice % 4].id : static_cast<int32_t>(in.u32());
  const algorithm* a = find(id);
  const bytes key = in.flag() ? in.chunk(64) : in.take(32);
  std::optional<bytes> seed;
  if (in.flag()) {
    seed = in.chunk(40);
  }
  const bytes payload = in.rest();
  auto record = qel::fuzz::service<QELi_crypto_enc_data>(qel::names::crypto_enc_data);

  if (!round_trip) {
    record->encrypted_data()->assign(payload.data(), static_cast<uint32_t>(payload.size()));
    record->set_algorithm(id);
    check_decrypt(*encryptor.get(), a, key, seed, *record.get(), into_record);
    return 0;
  }
  if (a == nullptr || key.size() != 32 || a->evp_name == nullptr) {
    return 0;
  }
  QEL_interface_ptr<QELi_buffer> key_buffer = buffer_of(key);
  QEL_interface_ptr<QELi_buffer> plaintext = buffer_of(payload);
  QEL_interface_ptr<QELi_buffer> seed_buffer = seed ? buffer_of(*seed) : QEL_interface_ptr<QELi_buffer>();
  try {
    encryptor->encrypt(a->name, key_buffer.get(), plaintext.get(), record.get(), seed_buffer.get());
  } catch (const QEL_crypto_encryption_exception& e) {
    check(payload.empty() && qel::fuzz::is_failure(e, qel::error_encryption, "Failed to encrypt data"),
          "encryption failed");
    return 0;
  }
  check(record->algorithm() == id, "record algorithm id");
  check(record->plaintext_length() == static_cast<int32_t>(payload.size()), "record plaintext length");
  const bytes ciphertext = contents(record->encrypted_data());
  check(ciphertext.size() == (a->block > 1 ? payload.size() / 16 * 16 + 16 : payload.size()),
        "ciphertext length");
  const std::optional<bytes> back = expected_plaintext(*a, key, seed, ciphertext);
  check(back && *back == payload, "OpenSSL does not decrypt the ciphertext to the plaintext");
  check_decrypt(*encryptor.get(), a, key, seed, *record.get(), into_record);
  return 0;
}
