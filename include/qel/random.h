// Randomness and RSA: the random generator, entropy sources, RSA key generation and
// block-wise RSA encryption.
#ifndef QEL_RANDOM_H
#define QEL_RANDOM_H

#include <cstdint>

#include "qel/buffer.h"
#include "qel/crypto.h"
#include "qel/instance.h"

/// The library's HMAC_DRBG (SHA-256, SP 800-90A), fed by its own entropy sources.
/// One generator per factory tree, shared by all requesters; safe to call from
/// several threads.
class QEL_VISIBLE QELi_rand_source : public QELi_instance {
 public:
  /// Fills the first length bytes of buffer with random bytes; returns 0. A null
  /// buffer with a length throws QEL_invalid_parameter_exception (0xCC000003 "null
  /// pointer"). Ten failed generate attempts in a row put the module into the error
  /// state and throw QEL_crypto_random_gen_exception (0xCC060006).
  virtual uint32_t get_random(uint32_t length, uint8_t* buffer) = 0;
  /// Mixes caller-supplied seed material into the generator. Reports nothing but the
  /// module error state.
  virtual void add_seed(const uint8_t* data, uint32_t length) = 0;
};

/// A source of raw entropy for the random generator.
class QEL_VISIBLE QELi_rand_entropy : public QELi_instance {
 public:
  /// Writes at most buffer_size bytes of entropy (about `requested`) into buffer;
  /// returns the number written and, when produced is not null, stores it there.
  virtual uint32_t get_entropy(uint32_t requested, uint8_t* buffer, uint32_t buffer_size,
                               uint32_t* produced) = 0;
};

/// A FIPS entropy source: the same shape as QELi_rand_entropy. The library serves no
/// object under this name; a caller's own factory may.
class QEL_VISIBLE QELi_rand_entropy_fips : public QELi_instance {
 public:
  /// As QELi_rand_entropy::get_entropy: writes at most buffer_size bytes of entropy
  /// (about `requested`) into buffer and returns the number written, also stored in
  /// *produced when produced is not null. What a caller's implementation may throw is
  /// its own affair; the library calls no such object.
  virtual uint32_t get_entropy(uint32_t requested, uint8_t* buffer, uint32_t buffer_size,
                               uint32_t* produced) = 0;
};

/// RSA-2048 key-pair generation (exponent 65537); keys are held in PKCS #1 DER.
class QEL_VISIBLE QELi_crypto_asym_key_gen : public QELi_instance {
 public:
  /// Generates a new pair, replacing both key buffers.
  virtual void generate_key_pair() = 0;
  /// The public key (DER RSAPublicKey), owned by the generator: no reference is added;
  /// valid while the generator lives. The caller may read and change it in place.
  virtual QELi_buffer* get_public_key() = 0;
  /// The private key (DER RSAPrivateKey), owned like get_public_key's buffer.
  virtual QELi_buffer* get_private_key() = 0;
  /// Zeroes both key buffers (sizes unchanged).
  virtual void wipe_keys() = 0;
};

/// Key export, the second interface of the key generator (one object serves both).
class QEL_VISIBLE QELi_crypto_asym_key_gen2 : public QELi_crypto_asym_key_gen {
 public:
  /// Format 2: SubjectPublicKeyInfo (RFC 5280); any other value: RSAPublicKey. A null
  /// output throws QEL_invalid_parameter_exception (0xCC000003 "null pointer"); the
  /// output may be the generator's own key buffer.
  virtual void export_public_key(int32_t format, QELi_buffer* output) = 0;
  /// Format 2: unencrypted PKCS #8 PrivateKeyInfo (RFC 5208); any other value:
  /// RSAPrivateKey. A null output throws as export_public_key's.
  virtual void export_private_key(int32_t format, QELi_buffer* output) = 0;
};

/// RSA encryption of buffers of any length, block by block, with u"RSA_PKCS1"
/// (PKCS #1 v1.5, 11 bytes of overhead per block) or u"RSA_PKCS1_RAW". Keys are
/// PKCS #1 DER buffers as the key generator produces them.
///
/// A null key, buffer, record, name or result pointer throws
/// QEL_invalid_parameter_exception (0xCC000003 "null pointer") before anything is
/// read or written. The input may be the record's own encrypted_data() buffer, and
/// the output of a decryption may be that buffer: the input is read first.
class QEL_VISIBLE QELi_crypto_asym_encryptor : public QELi_instance {
 public:
  /// encrypt_var_pad with overhead 11.
  virtual void encrypt(QELi_buffer* key, QELi_buffer* input, QELi_crypto_enc_data* record,
                       const char16_t* algorithm) = 0;
  /// decrypt_var_pad with overhead 11.
  virtual void decrypt(QELi_buffer* key, QELi_crypto_enc_data* record, QELi_buffer* output) = 0;
  /// Stores the key's block size (modulus bytes) and that size minus 11.
  virtual void get_block_sizes(QELi_buffer* key, uint32_t* block_size, uint32_t* maximum_input,
                               const char16_t* algorithm) = 0;
  /// The id of any algorithm name the library knows.
  virtual int32_t algorithm_id(const char16_t* algorithm) = 0;
};

/// Block-wise RSA with a caller-chosen per-block overhead (one object serves both
/// interfaces).
class QEL_VISIBLE QELi_crypto_asym_encryptor_var_pad : public QELi_crypto_asym_encryptor {
 public:
  /// Encrypts input in chunks of (block size - overhead) bytes, one block each, into
  /// record (ciphertext, algorithm id, plaintext length).
  virtual void encrypt_var_pad(QELi_buffer* key, QELi_buffer* input, QELi_crypto_enc_data* record,
                               uint32_t overhead, const char16_t* algorithm) = 0;
  /// Decrypts record with the private key into output, sized to the record's
  /// plaintext length.
  virtual void decrypt_var_pad(QELi_buffer* key, QELi_crypto_enc_data* record, uint32_t overhead,
                               QELi_buffer* output) = 0;
};

#endif
