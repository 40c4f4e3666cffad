// RSA decryption of arbitrary records under arbitrary private keys, and encryption
// followed by decryption under keys that OpenSSL accepts as consistent. Failures
// must be the documented exceptions; a decryption that succeeds gives an output of
// the record's plaintext length; a round trip gives the plaintext back.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/buffer.h"
#include "fuzz_support.h"
#include "qel/crypto.h"
#include "qel/error_codes.h"
#include "qel/interface_names.h"
#include "qel/random.h"

namespace {

using qel::fuzz::bytes;
using qel::fuzz::check;

QEL_interface_ptr<QELi_buffer> buffer_of(const bytes& b) {
  QEL_interface_ptr<QELi_buffer> out(new QEL_buffer(1));
  out->assign(b.data(), static_cast<uint32_t>(b.size()));
  return out;
}

bytes contents(QELi_buffer* b) { return b->size() == 0 ? bytes{} : bytes(b->data(), b->data() + b->size()); }

// An RSA private key that OpenSSL reads whole (RSAPrivateKey DER), of a size that
// keeps a run short.
EVP_PKEY* read_key(const bytes& private_der) {
  const unsigned char* p = private_der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(private_der.size()));
  if (key != nullptr && (p != private_der.data() + private_der.size() || EVP_PKEY_get_bits(key) < 512 ||
                         EVP_PKEY_get_bits(key) > 4096)) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// OpenSSL's full check of the key (primes, exponents, CRT values); slow, so asked
// only to judge a failed round trip.
bool consistent(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  const bool ok = ctx != nullptr && EVP_PKEY_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

bytes public_key_of(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PublicKey(key, &der);
  bytes out;
  if (n > 0) {
    out.assign(der, der + n);
  }
  OPENSSL_free(der);
  return out;
}

// The exceptions decryption may throw for what the caller gave.
void check_decrypt_failure(const QEL_exception& e) {
  using qel::fuzz::is_failure;
  const bool known =
      (typeid(e) == typeid(QEL_crypto_invalid_key_exception) &&
       is_failure(e, qel::error_invalid_key, "Key data is invalid failed to create key")) ||
      (typeid(e) == typeid(QEL_crypto_decryption_exception) &&
       is_failure(e, qel::error_decryption, "Decrypt failure")) ||
      (typeid(e) == typeid(QEL_initialization_exception) &&
       (is_failure(e, qel::error_initialization, "Failed to create cryptographic object") ||
        is_failure(e, qel::error_initialization, "Failed to initialize cryptographic object") ||
        is_failure(e, qel::error_initialization, "Failed to get block size"))) ||
      (typeid(e) == typeid(QEL_invalid_parameter_exception) && e.code() == qel::error_invalid_parameter);
  check(known, e.what());
}

constexpr int32_t ids[] = {6, 4105, 150, 64};

}  // namespace

// Input: mode, overhead choice, algorithm choice, plaintext length, key, then the
// ciphertext (mode 0) or the plaintext to encrypt first (mode 1).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static QEL_interface_ptr<QELi_crypto_asym_encryptor_var_pad> encryptor =
      qel::fuzz::service<QELi_crypto_asym_encryptor_var_pad>(qel::names::crypto_asym_encryptor_var_pad);
  qel::fuzz::input in(data, size);
  const bool round_trip = in.flag();
  const uint8_t overhead_choice = in.u8();
  const uint8_t id_choice = in.u8();
  const int32_t id = id_choice < 4 * 60 ? ids[id_choice % 4] : static_cast<int32_t>(in.u32());
  // The output is sized to the record's plaintext length before any block is
  // decrypted; lengths stay small here so that a run measures decryption, not
  // allocation.
  const uint16_t plaintext_length = in.u16();
  const bytes key = in.chunk(1300);
  const bytes payload = in.rest();
  QEL_interface_ptr<QELi_buffer> key_buffer = buffer_of(key);
  auto record = qel::fuzz::service<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
  QEL_interface_ptr<QELi_buffer> output(new QEL_buffer(1));

  if (!round_trip) {
    const uint32_t overhead = overhead_choice < 200 ? 11 : overhead_choice;
    // The same record decrypted into a buffer of its own and into the record's own
    // ciphertext buffer: the outcomes must agree.
    const auto attempt = [&](bool into_record) -> std::pair<std::string, bytes> {
      auto r = qel::fuzz::service<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
      r->encrypted_data()->assign(payload.data(), static_cast<uint32_t>(payload.size()));
      r->set_algorithm(id);
      r->set_plaintext_length(plaintext_length);
      QELi_buffer* out = into_record ? r->encrypted_data() : output.get();
      try {
        if (overhead_choice < 100) {
          encryptor->decrypt(key_buffer.get(), r.get(), out);
        } else {
          encryptor->decrypt_var_pad(key_buffer.get(), r.get(), overhead, out);
        }
      } catch (const QEL_exception& e) {
        check_decrypt_failure(e);
        return {e.what(), {}};
      }
      check(out->size() == plaintext_length, "output size is the record's plaintext length");
      return {"", contents(out)};
    };
    const auto apart = attempt(false);
    const auto in_place = attempt(true);
    check(apart == in_place, "decrypting into the record's own buffer gives another outcome");
    return 0;
  }

  EVP_PKEY* parsed = read_key(key);
  if (parsed == nullptr) {
    return 0;
  }
  const bytes public_key = public_key_of(parsed);
  QEL_interface_ptr<QELi_buffer> public_buffer = buffer_of(public_key);
  uint32_t block = 0;
  uint32_t maximum = 0;
  QEL_interface_ptr<QELi_buffer> plaintext = buffer_of(payload);
  uint32_t overhead = 0;
  // The public half of a key whose parts do not belong together may be refused.
  try {
    encryptor->get_block_sizes(public_buffer.get(), &block, &maximum, u"RSA_PKCS1");
    check(maximum == block - 11, "maximum input is the block size less 11");
    overhead = 11 + overhead_choice % (block - 11);
    encryptor->encrypt_var_pad(public_buffer.get(), plaintext.get(), record.get(), overhead, u"RSA-PKCS1");
  } catch (const QEL_exception& e) {
    check(!consistent(parsed), e.what());
    EVP_PKEY_free(parsed);
    return 0;
  }
  const uint32_t chunk = block - overhead;
  const std::size_t blocks = (payload.size() + chunk - 1) / chunk;
  check(record->encrypted_data()->size() == blocks * block, "ciphertext is whole blocks");
  check(record->algorithm() == 6 && record->plaintext_length() == static_cast<int32_t>(payload.size()),
        "record fields");
  // A key whose parts do not belong together may fail to decrypt what its public
  // half encrypted; a consistent key must not.
  bool restored = false;
  try {
    encryptor->decrypt_var_pad(key_buffer.get(), record.get(), overhead, output.get());
    restored = contents(output.get()) == payload;
  } catch (const QEL_crypto_decryption_exception&) {
  }
  check(restored || !consistent(parsed), "decryption does not restore the plaintext");
  // Into the record's own ciphertext buffer, the same plaintext.
  if (restored) {
    encryptor->decrypt_var_pad(key_buffer.get(), record.get(), overhead, record->encrypted_data());
    check(contents(record->encrypted_data()) == payload, "decryption into the record's buffer differs");
  }
  EVP_PKEY_free(parsed);
  return 0;
}
