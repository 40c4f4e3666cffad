// Every malformed input a caller can hand the RSA encryptor, the key generator's
// exports and the random source, one table per service, with the exact failure and
// what the caller's data looks like afterwards; then one buffer as input and output.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include "core/interface_ptr.h"
#include "core/test_seams.h"
#include "openssl_rsa.h"
#include "qel/interface_names.h"
#include "qel/random.h"
#include "support/bad_input.h"
#include "support/claimed_size_buffer.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace qel::test {
namespace {

using bytes = std::vector<uint8_t>;

// The key is made on first use and then shared by the tests, so the returned reference and the
// pointers taken from it stay valid for the whole run.
const openssl_key& rsa_key() {
  static const openssl_key k = make_openssl_key();
  return k;
}

// Passing a null output pointer makes the OpenSSL encoder allocate the buffer itself, which is why
// it is freed here after copying. An encoder that reports zero or a negative length yields an
// empty vector.
template <class Encode>
bytes der_of(EVP_PKEY* key, Encode encode) {
  unsigned char* out = nullptr;
  const int n = encode(key, &out);
  bytes v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

// The same RSA key in its container forms, and an EC key: DER of other kinds.
struct foreign_keys {
  bytes subject_public_key_info, private_key_info, ec_private, ec_public;
  // Builds the encodings once per object. The RSA pointer is borrowed from rsa_key() and must not
  // be freed here, while info and out belong to this function.
  foreign_keys() {
    EVP_PKEY* rsa = rsa_key().key.get();
    subject_public_key_info = der_of(rsa, [](EVP_PKEY* k, unsigned char** o) { return i2d_PUBKEY(k, o); });
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(rsa);
    unsigned char* out = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
    private_key_info.assign(out, out + n);
    OPENSSL_free(out);
    PKCS8_PRIV_KEY_INFO_free(info);
    pkey ec(EVP_EC_gen("P-256"));
    // Writes the EC key in the form of its own type, so that it is a private key but not an RSA
    // one.
    ec_private = der_of(ec.get(), [](EVP_PKEY* k, unsigned char** o) { return i2d_PrivateKey(k, o); });
    ec_public = der_of(ec.get(), [](EVP_PKEY* k, unsigned char** o) { return i2d_PUBKEY(k, o); });
  }
};

// Byte i is start + 13 * i cut to eight bits: 3, 16, 29, and at i = 20 the sum 263 becomes 7. As
// 13 is odd, the sequence repeats only after 256 bytes, so neighbouring 245-byte blocks differ and
// a swapped or repeated block would show.
bytes pattern(std::size_t n, uint8_t start = 3) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>(start + i * 13);
  }
  return b;
}

// Gives each test a working encryptor, an empty record and a matching key pair, so that a case can
// spoil one argument and leave the others valid.
class BadInput : public ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    enc_ = tree_.get<QELi_crypto_asym_encryptor_var_pad>(names::crypto_asym_encryptor_var_pad);
    // A fatal failure in SetUp keeps the test body from running, so the tests use enc_ without
    // checking it again.
    ASSERT_TRUE(enc_);
    record_ = record();
    public_key_ = buffer(rsa_key().public_der);
    private_key_ = buffer(rsa_key().private_der);
  }
  // Returns a new buffer on each call, filled with a copy of the bytes; without an argument it is
  // empty.
  QEL_interface_ptr<QELi_buffer> buffer(const bytes& b = {}) {
    auto out = tree_.get<QELi_buffer>(names::buffer);
    out->assign(b.data(), static_cast<uint32_t>(b.size()));
    return out;
  }
  QEL_interface_ptr<QELi_crypto_enc_data> record() {
    return tree_.get<QELi_crypto_enc_data>(names::crypto_enc_data);
  }

  // Declared first and so destroyed last, after the interfaces that were taken from it.
  FactoryTree tree_;
  QEL_interface_ptr<QELi_crypto_asym_encryptor_var_pad> enc_;
  QEL_interface_ptr<QELi_crypto_enc_data> record_;
  QEL_interface_ptr<QELi_buffer> public_key_;
  QEL_interface_ptr<QELi_buffer> private_key_;
};

TEST_F(BadInput, AsymmetricEncryptor) {
  const foreign_keys foreign;
  auto input = buffer(pattern(100));
  // A good encryption fills the record first, so that a refused call has known contents it could
  // damage.
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  const bytes ciphertext = bytes_of(record_->encrypted_data());
  auto out = buffer(bytes{'k', 'e', 'p', 't'});
  // Both sizes start at a marker value, so a write by a refused call would be seen.
  uint32_t block = 7;
  uint32_t maximum = 7;
  // Checks all three parts of the record, because a call that fails halfway could change the
  // identifier or the length and leave the ciphertext alone.
  auto record_kept = [&] {
    EXPECT_EQ(bytes_of(record_->encrypted_data()), ciphertext);
    EXPECT_EQ(record_->algorithm(), 6);
    EXPECT_EQ(record_->plaintext_length(), 100);
  };
  auto out_kept = [&] { EXPECT_EQ(bytes_of(out.get()), (bytes{'k', 'e', 'p', 't'})); };
  auto sizes_kept = [&] {
    EXPECT_EQ(block, 7u);
    EXPECT_EQ(maximum, 7u);
  };
  // The key is captured by value because the returned call runs later, in run_table. The rest is
  // captured by reference and lives until the end of the test.
  auto encrypt_with = [&](const bytes& key) {
    return [&, key] { enc_->encrypt(buffer(key).get(), input.get(), record_.get(), u"RSA_PKCS1"); };
  };
  auto decrypt_with = [&](const bytes& key) {
    return [&, key] { enc_->decrypt(buffer(key).get(), record_.get(), out.get()); };
  };
  const bytes& pub = rsa_key().public_der;
  const bytes& priv = rsa_key().private_der;
  // One check serves all the key rows: whatever is wrong with the encoding, the caller sees the
  // same exception, code and text.
  const failure_check invalid_key = fails_with<QEL_crypto_invalid_key_exception>(
      error_invalid_key, "Key data is invalid failed to create key");
  struct key_row {
    const char* what;
    bytes key;
  };
  // Besides damaged encodings, this lists well-formed keys of the wrong kind or in the wrong
  // container, which must not be accepted in place of an RSAPublicKey. The cut after the header
  // leaves the SEQUENCE tag and its three length octets, which promise a body that is not there.
  const key_row wrong_public[] = {
      {"empty", {}},
      {"1 byte", {0x30}},
      {"private key", priv},
      {"SubjectPublicKeyInfo", foreign.subject_public_key_info},
      {"EC public key", foreign.ec_public},
      {"cut by one byte", bytes(pub.begin(), pub.end() - 1)},
      {"cut after the header", bytes(pub.begin(), pub.begin() + 4)},
      {"trailing byte",
       [&] {
         bytes b = pub;
         // The key in front of the extra byte is intact, so this row holds only if the decoder
         // insists on using up the whole buffer.
         b.push_back(0);
         return b;
       }()},
  };
  // The same idea for decryption, where only an RSAPrivateKey will do; the matching public key is
  // refused as well.
  const key_row wrong_private[] = {
      {"empty", {}},
      {"1 byte", {0x30}},
      {"public key", pub},
      {"PrivateKeyInfo", foreign.private_key_info},
      {"EC private key", foreign.ec_private},
      {"cut by one byte", bytes(priv.begin(), priv.end() - 1)},
      {"cut in half", bytes(priv.begin(), priv.begin() + static_cast<std::ptrdiff_t>(priv.size() / 2))},
  };
  // Each row names a call, the failure it must give and, where there is something to compare, a
  // check that the caller's data is untouched. One argument is wrong per row, so the failure can
  // only come from that one.
  std::vector<bad_call> table = {
      {"encrypt: null key", [&] { enc_->encrypt(nullptr, input.get(), record_.get(), u"RSA_PKCS1"); },
       null_pointer(), record_kept},
      {"encrypt: null input", [&] { enc_->encrypt(public_key_.get(), nullptr, record_.get(), u"RSA_PKCS1"); },
       null_pointer(), record_kept},
      {"encrypt: null record", [&] { enc_->encrypt(public_key_.get(), input.get(), nullptr, u"RSA_PKCS1"); },
       null_pointer()},
      {"encrypt: null name", [&] { enc_->encrypt(public_key_.get(), input.get(), record_.get(), nullptr); },
       null_pointer(), record_kept},
      {"encrypt_var_pad: null record",
       [&] { enc_->encrypt_var_pad(public_key_.get(), input.get(), nullptr, 11, u"RSA_PKCS1"); },
       null_pointer()},
      {"decrypt: null key", [&] { enc_->decrypt(nullptr, record_.get(), out.get()); }, null_pointer(),
       out_kept},
      {"decrypt: null record", [&] { enc_->decrypt(private_key_.get(), nullptr, out.get()); }, null_pointer(),
       out_kept},
      {"decrypt: null output", [&] { enc_->decrypt(private_key_.get(), record_.get(), nullptr); },
       null_pointer(), record_kept},
      {"decrypt_var_pad: null output",
       [&] { enc_->decrypt_var_pad(private_key_.get(), record_.get(), 11, nullptr); }, null_pointer(),
       record_kept},
      {"get_block_sizes: null key", [&] { enc_->get_block_sizes(nullptr, &block, &maximum, u"RSA_PKCS1"); },
       null_pointer(), sizes_kept},
      {"get_block_sizes: null block size",
       [&] { enc_->get_block_sizes(public_key_.get(), nullptr, &maximum, u"RSA_PKCS1"); }, null_pointer(),
       sizes_kept},
      {"get_block_sizes: null maximum input",
       [&] { enc_->get_block_sizes(public_key_.get(), &block, nullptr, u"RSA_PKCS1"); }, null_pointer(),
       sizes_kept},
      {"get_block_sizes: null name",
       [&] { enc_->get_block_sizes(public_key_.get(), &block, &maximum, nullptr); }, null_pointer(),
       sizes_kept},
      {"algorithm_id: null name", [&] { enc_->algorithm_id(nullptr); }, null_pointer()},
      {"overhead 2^32 - 1",
       [&] {
         // The largest 32-bit overhead: any sum with it would wrap round to a small number, so the
         // row shows that the limit is compared without being fooled by that.
         enc_->encrypt_var_pad(public_key_.get(), input.get(), record_.get(), 0xFFFFFFFFu, u"RSA_PKCS1");
       },
       fails_with<QEL_invalid_parameter_exception>(error_invalid_parameter,
                                                   "padding overhead must be smaller than the block size"),
       record_kept},
  };
  // An encryption with a bad key must leave the record as it was, while the decryptions in the
  // next loop must leave the output buffer as it was.
  for (const key_row& k : wrong_public) {
    table.push_back({k.what, encrypt_with(k.key), invalid_key, record_kept});
  }
  for (const key_row& k : wrong_private) {
    table.push_back({k.what, decrypt_with(k.key), invalid_key, out_kept});
  }
  run_table(table);
}

TEST_F(BadInput, AsymmetricDecryptionRecords) {
  auto input = buffer(pattern(100));
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  // A valid ciphertext for the rows whose fault lies in the identifier or the plaintext length, so
  // that nothing else can be the cause.
  const bytes good = bytes_of(record_->encrypted_data());
  struct row {
    const char* what;
    int32_t id;
    bytes ciphertext;
    int32_t plaintext_length;
    failure_check expect;
  };
  const failure_check decrypt_failure =
      fails_with<QEL_crypto_decryption_exception>(error_decryption, "Decrypt failure");
  // An identifier that names no asymmetric cipher fails with this error and not as a decryption
  // failure, even though the ciphertext in those rows is good.
  const failure_check no_cipher = initialization("Failed to create cryptographic object");
  // Ciphertexts must be whole 256-byte blocks, so 1, 255 and 257 bytes are refused. The block of
  // 256 bytes of 0xFF has a sound length but stands for 2^2048 - 1, which is not below any
  // 2048-bit modulus, so it fails only in the RSA operation.
  const row rows[] = {
      {"id 0", 0, good, 100, no_cipher},
      {"id of AES-256-CBC", 150, good, 100, no_cipher},
      {"id of SHA-256", 162, good, 100, no_cipher},
      {"id -1", -1, good, 100, no_cipher},
      {"1 byte", 6, pattern(1), 1, decrypt_failure},
      {"one byte short of a block", 6, bytes(good.begin(), good.end() - 1), 100, decrypt_failure},
      {"one byte past a block", 6,
       [&] {
         bytes b = good;
         b.push_back(1);
         return b;
       }(),
       100, decrypt_failure},
      {"negative plaintext length", 6, good, -1, decrypt_failure},
      {"block not below the modulus", 6, bytes(256, 0xFF), 100, decrypt_failure},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The record is filled by hand because encrypt() would never produce these combinations.
    auto hand = record();
    hand->encrypted_data()->assign(r.ciphertext.data(), static_cast<uint32_t>(r.ciphertext.size()));
    hand->set_algorithm(r.id);
    hand->set_plaintext_length(r.plaintext_length);
    auto out = buffer(bytes{'k', 'e', 'p', 't'});
    r.expect([&] { enc_->decrypt(private_key_.get(), hand.get(), out.get()); });
    // Converting to std::string compares the text and not the addresses of two literals. This row
    // is left out because the output has already been sized when its block fails.
    if (r.what != std::string("block not below the modulus")) {  // that one fails in the block loop
      EXPECT_EQ(bytes_of(out.get()), (bytes{'k', 'e', 'p', 't'}));
    }
  }
  // A plaintext length of 2^31 - 1 sizes the output before any block is decrypted:
  // with the storage short that is the allocation failure, the output as it was.
  seams::buffer_allocation_fails = [](std::size_t n) { return n >= (std::size_t{1} << 30); };
  // The ciphertext in record_ is still the good one, so its length and identifier pass and the
  // call gets as far as sizing the output.
  record_->set_plaintext_length(0x7FFFFFFF);
  auto out = buffer(bytes{'k', 'e', 'p', 't'});
  fails_with<QEL_out_of_memory_exception>(error_out_of_memory, "can't allocate memory")(
      [&] { enc_->decrypt(private_key_.get(), record_.get(), out.get()); });
  // The hook is global, so it is removed before anything else allocates.
  seams::buffer_allocation_fails = nullptr;
  EXPECT_EQ(bytes_of(out.get()), (bytes{'k', 'e', 'p', 't'}));
}

// Inputs and records of a caller's own that claim 2^31 - 1 bytes and more: refused
// before a byte is read (their length does not fit the record, or is not whole
// blocks), or, where the length is sound, the output's growth is the allocation
// failure when the storage is short.
TEST_F(BadInput, AsymmetricClaimedLengths) {
  auto input = buffer(pattern(100));
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  const bytes ciphertext = bytes_of(record_->encrypted_data());
  auto record_kept = [&] { EXPECT_EQ(bytes_of(record_->encrypted_data()), ciphertext); };
  auto out = buffer(bytes{'k', 'e', 'p', 't'});
  auto out_kept = [&] { EXPECT_EQ(bytes_of(out.get()), (bytes{'k', 'e', 'p', 't'})); };
  // The claimed buffer is created inside the call, so each row has its own.
  auto encrypt_claimed = [&](uint32_t n) {
    return [&, n] {
      QEL_interface_ptr<QELi_buffer> huge(new ClaimedSizeBuffer(n));
      enc_->encrypt(public_key_.get(), huge.get(), record_.get(), u"RSA_PKCS1");
    };
  };
  // Identifier 6 and plaintext length 100 are what a real record of this cipher carries; only the
  // ciphertext length is out of order.
  auto decrypt_claimed = [&](uint32_t n) {
    return [&, n] {
      QEL_interface_ptr<QELi_crypto_enc_data> huge(new ClaimedSizeRecord(n, 6, 100));
      enc_->decrypt(private_key_.get(), huge.get(), out.get());
    };
  };
  const failure_check encryption =
      fails_with<QEL_crypto_encryption_exception>(error_encryption, "Failed to encrypt data");
  const failure_check decryption =
      fails_with<QEL_crypto_decryption_exception>(error_decryption, "Decrypt failure");
  seams::buffer_allocation_fails = [](std::size_t n) { return n >= (std::size_t{1} << 30); };
  // The record keeps the plaintext length as a signed 32-bit number, so 2^31 - 1 still fits and
  // goes on to the allocation: 8765240 blocks, or 2243901440 bytes, well above the hook's limit.
  // From 2^31 on the length is refused outright. Both decryption lengths leave 255 over when
  // divided by 256, so they are not whole blocks.
  run_table({
      {"encrypt 2^31 - 1 bytes, storage short", encrypt_claimed(0x7FFFFFFFu),
       fails_with<QEL_out_of_memory_exception>(error_out_of_memory, "can't allocate memory"), record_kept},
      {"encrypt 2^31 bytes", encrypt_claimed(0x80000000u), encryption, record_kept},
      {"encrypt 2^32 - 1 bytes", encrypt_claimed(0xFFFFFFFFu), encryption, record_kept},
      {"decrypt 2^31 - 1 bytes", decrypt_claimed(0x7FFFFFFFu), decryption, out_kept},
      {"decrypt 2^32 - 1 bytes", decrypt_claimed(0xFFFFFFFFu), decryption, out_kept},
  });
  seams::buffer_allocation_fails = nullptr;
}

TEST_F(BadInput, KeyExportAndRandomSource) {
  auto keys = tree_.get<QELi_crypto_asym_key_gen2>(names::crypto_asym_key_gen2);
  ASSERT_TRUE(keys);
  // Valid keys are planted in the generator's buffers, so that the null output is the only thing
  // wrong in the export rows.
  keys->get_public_key()->assign(rsa_key().public_der.data(),
                                 static_cast<uint32_t>(rsa_key().public_der.size()));
  keys->get_private_key()->assign(rsa_key().private_der.data(),
                                  static_cast<uint32_t>(rsa_key().private_der.size()));
  auto random = tree_.get<QELi_rand_source>(names::rand_source);
  ASSERT_TRUE(random);
  // Formats 1 and 2 are both tried because a plain copy and a container encoding write the output
  // in different ways.
  run_table({
      {"export_public_key(2, null)", [&] { keys->export_public_key(2, nullptr); }, null_pointer()},
      {"export_public_key(1, null)", [&] { keys->export_public_key(1, nullptr); }, null_pointer()},
      {"export_private_key(2, null)", [&] { keys->export_private_key(2, nullptr); }, null_pointer()},
      {"export_private_key(1, null)", [&] { keys->export_private_key(1, nullptr); }, null_pointer()},
      {"get_random(1, null)", [&] { random->get_random(1, nullptr); }, null_pointer()},
  });
  // A null buffer is an error only when bytes are asked for; a request for none succeeds.
  EXPECT_EQ(random->get_random(0, nullptr), 0u);
  random->add_seed(nullptr, 16);  // reports nothing, reads nothing
  // The refused exports must not have disturbed the stored key.
  EXPECT_EQ(bytes_of(keys->get_private_key()), rsa_key().private_der);
}

// One buffer as input and output: the result is what separate buffers give.
TEST_F(BadInput, OneBufferAsInputAndOutput) {
  // The lengths sit around the block limit: a 256-byte block carries at most 245 bytes of text, so
  // 245 fills one block, 246 needs two and 700 needs three. Length 0 is the empty case.
  for (uint32_t n : {0u, 1u, 100u, 245u, 246u, 700u}) {
    SCOPED_TRACE(n);
    const bytes text = pattern(n);
    QELi_buffer* own = record_->encrypted_data();
    own->assign(text.data(), n);
    // The ciphertext replaces the text it is made from and is longer than it, so the input must be
    // read before the buffer is overwritten.
    enc_->encrypt(public_key_.get(), own, record_.get(), u"RSA_PKCS1");
    // Rounds up to whole blocks: 246 gives 490 / 245 = 2 blocks or 512 bytes, 700 gives 3 blocks
    // or 768 bytes, and 0 gives nothing.
    EXPECT_EQ(own->size(), (n + 244) / 245 * 256) << "input in the record's own buffer";
    EXPECT_EQ(record_->plaintext_length(), static_cast<int32_t>(n));
    auto separate = buffer();
    // The separate output comes first because the decryption after it overwrites the ciphertext.
    enc_->decrypt(private_key_.get(), record_.get(), separate.get());
    EXPECT_EQ(bytes_of(separate.get()), text);
    enc_->decrypt(private_key_.get(), record_.get(), own);
    EXPECT_EQ(bytes_of(own), text) << "output over the record's ciphertext";
  }
  // Exports over the generator's own key buffers.
  auto keys = tree_.get<QELi_crypto_asym_key_gen2>(names::crypto_asym_key_gen2);
  ASSERT_TRUE(keys);
  QELi_buffer* priv = keys->get_private_key();
  priv->assign(rsa_key().private_der.data(), static_cast<uint32_t>(rsa_key().private_der.size()));
  // Format 1 is the stored form itself, so exporting a key onto its own buffer must leave it
  // unchanged.
  keys->export_private_key(1, priv);
  EXPECT_EQ(bytes_of(priv), rsa_key().private_der);
  QELi_buffer* pub = keys->get_public_key();
  pub->assign(rsa_key().public_der.data(), static_cast<uint32_t>(rsa_key().public_der.size()));
  // Here the result is longer than the source, since the container wraps the stored key, so the
  // key must be taken out before the buffer is refilled.
  keys->export_public_key(2, pub);
  const foreign_keys foreign;
  // The expected bytes come from OpenSSL's own encoder for the same key, not from another export.
  EXPECT_EQ(bytes_of(pub), foreign.subject_public_key_info);
}

}  // namespace
}  // namespace qel::test
