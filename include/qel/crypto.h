// The cryptographic services: symmetric encryption, the encrypted-data record,
// digests, password hashing and PKCS #8 conversion.
//
// Algorithm names are zero-terminated strings of 16-bit code units such as
// u"AES_256_CBC"; "-" reads as "_" (u"AES-256-CBC" works), case matters.
// Unless stated otherwise an operation throws QEL_exception 0xCC000009 while the
// module is in the error state, and every service object may be used from several
// threads at once (records and buffers serve one thread at a time).
//
// A null buffer, record, name or result pointer throws
// QEL_invalid_parameter_exception (0xCC000003 "null pointer") before anything is
// read or written, except where a null is documented (the IV seed). One buffer may
// be an operation's input and its output (a record's own encrypted_data() as the
// plaintext, say): the input is read first, and the result is what separate buffers
// give.
#ifndef QEL_CRYPTO_H
#define QEL_CRYPTO_H

#include <cstddef>
#include <cstdint>

#include "qel/buffer.h"
#include "qel/instance.h"

/// Algorithm ids used by the services.
namespace qel::algorithm {
inline constexpr int32_t rsa_pkcs1 = 6;
inline constexpr int32_t rsa_pkcs1_raw = 4105;
inline constexpr int32_t sha1 = 64;
inline constexpr int32_t aes_256_ecb = 149;
inline constexpr int32_t aes_256_cbc = 150;
inline constexpr int32_t aes_256_cfb = 152;
inline constexpr int32_t sha256 = 162;
inline constexpr int32_t pbkdf2_hmac_sha1 = 4140;
inline constexpr int32_t random_hmac_sha256 = 4158;
}  // namespace qel::algorithm

/// A ciphertext with the algorithm id that produced it and the plaintext length.
/// Works also while the module is in the error state.
class QEL_VISIBLE QELi_crypto_enc_data : public QELi_instance {
 public:
  /// Stores the plaintext length; returns the value stored.
  virtual int32_t set_plaintext_length(int32_t length) = 0;
  /// The plaintext length in bytes as last stored (by the caller or by an encrypt
  /// into this record); 0 for a new record. Never throws.
  virtual int32_t plaintext_length() = 0;
  /// Stores the algorithm id (not checked).
  virtual void set_algorithm(int32_t id) = 0;
  /// The algorithm id as last stored (qel::algorithm, for instance 150 after an
  /// AES_256_CBC encryption); 0 for a new record. Decryption reads it to choose the
  /// cipher. Never throws.
  virtual int32_t algorithm() = 0;
  /// The ciphertext buffer, owned by the record: no reference is added, do not
  /// release it, do not use it after the record is gone. Always the same pointer.
  virtual QELi_buffer* encrypted_data() = 0;
};

/// AES-256 encryption of buffers (AES_256_CBC and AES_256_ECB with PKCS #7 padding,
/// AES_256_CFB without). The IV is derived from the caller's seed: AES-256-ECB under
/// the data key of the seed cut or zero-padded to one block. The IV is not stored in
/// the record; decryption needs the same seed again.
class QEL_VISIBLE QELi_crypto_sym_encryptor : public QELi_instance {
 public:
  /// Encrypts plaintext under key (32 bytes) into record, replacing its ciphertext,
  /// algorithm id and plaintext length. iv_seed may be null (read as empty). A
  /// plaintext of 2^31 bytes or more (its length would not fit the record) throws
  /// QEL_crypto_encryption_exception (0xCC060003 "Failed to encrypt data") with the
  /// record unchanged.
  virtual void encrypt(const char16_t* algorithm, QELi_buffer* key, QELi_buffer* plaintext,
                       QELi_crypto_enc_data* record, QELi_buffer* iv_seed) = 0;
  /// Decrypts record (its ciphertext and algorithm id) into plaintext. A ciphertext
  /// that is empty, not whole blocks or wrongly padded throws
  /// QEL_crypto_decryption_exception (0xCC060004 "Decrypt failure") and leaves the
  /// plaintext buffer's whole storage zeroed.
  virtual void decrypt(QELi_buffer* key, QELi_crypto_enc_data* record, QELi_buffer* plaintext,
                       QELi_buffer* iv_seed) = 0;
  /// Key length in bytes of AES_256_CBC (150) and AES_256_CFB (152): 32. Any other
  /// id throws QEL_initialization_exception (0xCC000007 "Unsupported algorithm").
  virtual int32_t key_length(int32_t algorithm_id) = 0;
  /// key_length of the algorithm with this name.
  virtual int32_t key_length_by_name(const char16_t* algorithm) = 0;
  /// The id of any algorithm name the library knows (also of algorithms that this
  /// service cannot use: u"SHA1" gives 64).
  virtual int32_t algorithm_id(const char16_t* algorithm) = 0;
};

/// One-call message digests: u"SHA1" (20 bytes) and u"SHA256" (32 bytes).
class QEL_VISIBLE QELi_crypto_digest_gen : public QELi_instance {
 public:
  /// output = digest of input's bytes; input and output may be the same buffer. An
  /// input without storage throws QEL_initialization_exception
  /// (0xCC000007 "Digest update failure").
  virtual void compute_digest(QELi_buffer* input, QELi_buffer* output, const char16_t* algorithm) = 0;
};

/// The password hash record of QELi_crypto_pkcs5_hash_gen, filled and read by the
/// caller.
struct pkcs5_hash_record {
  uint8_t salt[32];          ///< in: always all 32 bytes are used
  uint32_t iteration_count;  ///< in: PBKDF2 iteration count
  int32_t algorithm;         ///< out: 4140 (PBKDF2_HMAC_SHA1) on success
  uint8_t derived_key[512];  ///< out: the key in its first key_length bytes, zeros after
  uint32_t key_length;       ///< in: bytes to derive, at most 512
};
static_assert(sizeof(pkcs5_hash_record) == 556, "pkcs5_hash_record is an external layout");
static_assert(offsetof(pkcs5_hash_record, salt) == 0);
static_assert(offsetof(pkcs5_hash_record, iteration_count) == 32);
static_assert(offsetof(pkcs5_hash_record, algorithm) == 36);
static_assert(offsetof(pkcs5_hash_record, derived_key) == 40);
static_assert(offsetof(pkcs5_hash_record, key_length) == 552);

/// PBKDF2 with HMAC-SHA-1 (RFC 8018, 5.2), record form.
class QEL_VISIBLE QELi_crypto_pkcs5_hash_gen : public QELi_instance {
 public:
  /// Derives record->key_length bytes from the password bytes, the record's salt and
  /// iteration count into record->derived_key; sets record->algorithm to 4140.
  virtual void derive_key(QELi_buffer* password, pkcs5_hash_record* record) = 0;
};

/// PBKDF2 with HMAC-SHA-1 (RFC 8018, 5.2), buffer form. Served by the same object
/// as QELi_crypto_pkcs5_hash_gen under its own name; a reference taken through one
/// interface may be released through the other.
class QEL_VISIBLE QELi_crypto_pkcs5_hash_gen2 : public QELi_instance {
 public:
  /// derived_key = exactly key_length bytes of PBKDF2(password, salt, iteration_count);
  /// *algorithm = 4140. key_length 0 or above 2^31 - 1 throws
  /// QEL_initialization_exception (0xCC000007 "Failed to set key length") before
  /// anything is allocated; a password or salt of 2^31 bytes or more gives "Failed to
  /// set password" or "Failed to set salt".
  virtual void derive_key(QELi_buffer* password, QELi_buffer* salt, uint32_t iteration_count,
                          uint32_t key_length, int32_t* algorithm, QELi_buffer* derived_key) = 0;
};

/// Converts a DER PKCS #8 PrivateKeyInfo (RFC 5208, unencrypted) to the key's own
/// form: for RSA the DER RSAPrivateKey of RFC 8017. Works also while the module is in
/// the error state.
class QEL_VISIBLE QELi_crypto_pkcs8_to_binary_converter : public QELi_instance {
 public:
  /// Replaces output's contents with the converted key. Failures throw
  /// QEL_initialization_exception (0xCC000007); a PKCS #1 input gives
  /// "not PKCS#8 format".
  virtual void convert(QELi_buffer* pkcs8, QELi_buffer* output) = 0;
};

/// Algorithm information object of the dynamic part of the library.
class QEL_VISIBLE QELi_crypto_info : public QELi_instance {
 public:
  /// Always 0.
  virtual uint32_t get_info() = 0;
};

#endif
