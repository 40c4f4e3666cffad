// The symmetric encryptor, every ciphertext rebuilt independently with OpenSSL's EVP.
#include "services.h"

#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include <openssl/evp.h>

#include "crypto/sym_encryptor.h"

namespace qel::test {
namespace {

// AES-256 under key with OpenSSL's EVP, PKCS #7 padding unless no_padding.
bytes evp_cipher(const char* name, bool encrypt, const bytes& key, const uint8_t* iv, const bytes& in,
                 bool no_padding = false) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Update can write slightly more than the input when it completes a block, and final can add one
  // padding block. The 32 spare bytes cover two AES blocks.
  bytes out(in.size() + 32);
  int n = 0, f = 0;
  // No key length is passed, so OpenSSL reads as many bytes as the cipher needs, 32 for AES-256. A
  // null iv is fine for ECB, which uses none.
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, EVP_get_cipherbyname(name), key.data(), iv, encrypt ? 1 : 0, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, no_padding ? 0 : 1);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  // Final writes directly behind the n bytes from update. For 20 bytes under CBC, update gives 16
  // and final 16, so the result is cut to 32; under CFB they give 20 and 0.
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &f), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

// One row ties the name given to the encryptor to OpenSSL's name for the same cipher and to the id
// expected in the record. A block of 1 marks a mode that doesn't pad, which changes both the seed
// length used for the IV and the expected ciphertext size.
struct algorithm {
  const char16_t* name;
  const char* evp_name;
  int32_t id;
  std::size_t block;
};
const algorithm cbc{u"AES_256_CBC", "AES-256-CBC", 150, 16};
const algorithm cfb{u"AES_256_CFB", "AES-256-CFB", 152, 1};
const algorithm ecb{u"AES_256_ECB", "AES-256-ECB", 149, 16};

// The IV the encryptor derives: AES-256-ECB under key of the seed cut or zero-padded
// to n bytes (n = 16 for block size 16, the key length for block size 1); the cipher
// uses its first 16 bytes.
bytes expected_iv(const bytes& key, const std::optional<bytes>& seed, std::size_t block) {
  const std::size_t n = block > 1 ? block : key.size();
  // A missing seed and an empty one both become all zeros here, so they must lead to the same IV.
  bytes adjusted = seed.value_or(bytes{});
  adjusted.resize(n, 0);
  // The input is 16 or 32 bytes, already whole blocks, so padding is off. ECB encrypts each block
  // by itself, so the first 16 output bytes depend only on the first 16 seed bytes, and the IV is
  // the same for both values of n.
  bytes iv = evp_cipher("AES-256-ECB", true, key, nullptr, adjusted, true);
  iv.resize(16);
  return iv;
}

// Values wrap at 256, and since 13 is odd they repeat only after 256 bytes, so neighbouring blocks
// differ and a swapped or repeated block would show. With start 0x10 the bytes begin 0x10, 0x1D,
// 0x2A.
bytes pattern(std::size_t n, uint8_t start) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>(start + i * 13);
  }
  return b;
}

// Both helpers work on the shared record_: encrypt stores ciphertext, algorithm and plaintext
// length there, and decrypt takes the ciphertext and algorithm from it. A decrypt therefore undoes
// the latest encrypt and needs the same key and seed.
class SymEncryptor : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    encryptor_ = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
    ASSERT_TRUE(encryptor_);
    record_ = get<QELi_crypto_enc_data>(names::crypto_enc_data);
    ASSERT_TRUE(record_);
  }
  bytes encrypt(const char16_t* name, const bytes& key, const bytes& plain, QELi_buffer* seed) {
    auto k = buffer_of(key);
    auto p = buffer_of(plain);
    encryptor_->encrypt(name, k.get(), p.get(), record_.get(), seed);
    return bytes_of(record_->encrypted_data());
  }
  bytes decrypt(const bytes& key, QELi_buffer* seed) {
    auto k = buffer_of(key);
    auto out = empty_buffer();
    encryptor_->decrypt(k.get(), record_.get(), out.get(), seed);
    return bytes_of(out.get());
  }

  const bytes key_ = pattern(32, 0x10);
  QEL_interface_ptr<QELi_crypto_sym_encryptor> encryptor_;
  QEL_interface_ptr<QELi_crypto_enc_data> record_;
};

TEST_F(SymEncryptor, CiphertextsEqualOpenSslsFromKeySeedAndPlaintext) {
  // No seed, an empty one, one to be padded, one that fits exactly, and one of 40 bytes that is
  // cut for both the 16-byte and the 32-byte length.
  const std::optional<bytes> seeds[] = {std::nullopt, bytes{}, pattern(5, 1), pattern(16, 2), pattern(40, 3)};
  for (const algorithm& a : {cbc, cfb, ecb}) {
    for (const auto& seed : seeds) {
      // The sizes lie below, at and above a block boundary. 16 matters most, because padding must
      // then add a whole block.
      for (std::size_t n : {1u, 15u, 16u, 20u, 33u, 1000u}) {
        SCOPED_TRACE(std::string(a.evp_name) + " seed " + (seed ? std::to_string(seed->size()) : "null") +
                     " n " + std::to_string(n));
        const bytes plain = pattern(n, static_cast<uint8_t>(n));
        // A default-constructed pointer gives a null seed, which is a different argument from a
        // seed buffer of size 0.
        auto seed_buffer = seed ? buffer_of(*seed) : QEL_interface_ptr<QELi_buffer>();
        const bytes cipher_text = encrypt(a.name, key_, plain, seed_buffer.get());
        const bytes iv = expected_iv(key_, seed, a.block);
        EXPECT_EQ(cipher_text, evp_cipher(a.evp_name, true, key_, a.id == 149 ? nullptr : iv.data(), plain));
        EXPECT_EQ(record_->algorithm(), a.id);
        EXPECT_EQ(record_->plaintext_length(), static_cast<int32_t>(n));
        // Padding always adds 1 to 16 bytes: 15 becomes 16, 16 becomes 32, and 1000 becomes 1008.
        // With a block of 1 the size stays the same.
        EXPECT_EQ(cipher_text.size(), a.block == 1 ? n : (n / 16 + 1) * 16);
        EXPECT_EQ(decrypt(key_, seed_buffer.get()), plain);
      }
    }
  }
}

TEST_F(SymEncryptor, SeedsThatAgreeOnSixteenZeroPaddedBytesGiveTheSameIv) {
  const bytes plain = pattern(40, 7);
  auto empty_with_storage = buffer_of(bytes(4, 1));
  empty_with_storage->set_size(0, 1);
  auto never_stored = empty_buffer();
  auto zeros = buffer_of(bytes(16, 0));
  const bytes reference = encrypt(u"AES_256_CBC", key_, plain, nullptr);
  // Size zero with storage, no storage, and sixteen explicit zeros must all act like the null seed
  // used for the reference.
  for (QELi_buffer* seed : {empty_with_storage.get(), never_stored.get(), zeros.get()}) {
    EXPECT_EQ(encrypt(u"AES_256_CBC", key_, plain, seed), reference);
  }
  bytes long_seed = pattern(30, 9);
  auto a = buffer_of(long_seed);
  // Byte 20 lies beyond the first 16, so this change must not reach the IV.
  long_seed[20] ^= 0xFF;
  auto b = buffer_of(long_seed);
  EXPECT_EQ(encrypt(u"AES_256_CBC", key_, plain, a.get()), encrypt(u"AES_256_CBC", key_, plain, b.get()));
}

TEST_F(SymEncryptor, AnotherSeedSpoilsOnlyTheFirstBlock) {
  const bytes plain = pattern(64, 1);
  auto seed = buffer_of(bytes_of("seed one"));
  auto other = buffer_of(bytes_of("seed two"));
  // ECB is left out because it has no IV. In CBC the IV is only XORed into the first block, and in
  // CFB it only feeds the first block's keystream; later blocks depend on the preceding
  // ciphertext. The CBC padding sits in the last block and stays valid, so decryption succeeds
  // with wrong data instead of throwing.
  for (const algorithm& a : {cbc, cfb}) {
    encrypt(a.name, key_, plain, seed.get());
    const bytes wrong = decrypt(key_, other.get());
    ASSERT_EQ(wrong.size(), plain.size()) << a.evp_name;
    EXPECT_NE(std::memcmp(wrong.data(), plain.data(), 16), 0) << a.evp_name;
    EXPECT_EQ(bytes(wrong.begin() + 16, wrong.end()), bytes(plain.begin() + 16, plain.end())) << a.evp_name;
  }
}

TEST_F(SymEncryptor, AHandFilledRecordDecryptsLikeOneFromEncrypt) {
  const bytes plain = pattern(20, 3);
  auto seed = buffer_of(bytes_of("hand"));
  const bytes iv = expected_iv(key_, bytes_of("hand"), 16);
  const bytes cipher_text = evp_cipher("AES-256-CBC", true, key_, iv.data(), plain);
  // The plaintext length is not set on this record. The 20 bytes must come from removing the
  // padding of the 32-byte ciphertext, so decrypt needs only data and algorithm.
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
  record->encrypted_data()->assign(cipher_text.data(), static_cast<uint32_t>(cipher_text.size()));
  record->set_algorithm(150);
  auto k = buffer_of(key_);
  // The output starts with other content to show that decrypt replaces it.
  auto out = buffer_of(bytes(3, 0xAA));
  encryptor_->decrypt(k.get(), record.get(), out.get(), seed.get());
  EXPECT_EQ(bytes_of(out.get()), plain);
}

// Names are accepted with hyphens or underscores but are case-sensitive. An unknown name and a
// known algorithm without a key length give different messages: SHA1 has the id 64, yet asking for
// its key length is refused as unsupported.
TEST_F(SymEncryptor, NamesIdsAndKeyLengths) {
  EXPECT_EQ(encrypt(u"AES-256-CBC", key_, pattern(20, 0), nullptr).size(), 32u);
  EXPECT_EQ(record_->algorithm(), 150);
  EXPECT_EQ(encryptor_->algorithm_id(u"SHA1"), 64);
  EXPECT_EQ(encryptor_->algorithm_id(u"AES-256-CFB"), 152);
  EXPECT_EQ(encryptor_->key_length(150), 32);
  EXPECT_EQ(encryptor_->key_length(152), 32);
  EXPECT_EQ(encryptor_->key_length_by_name(u"AES-256-CBC"), 32);
  // ECB can encrypt under id 149, but its key length is not offered, by id or by name.
  expect_init_failure([&] { encryptor_->key_length(149); }, "Unsupported algorithm");
  expect_init_failure([&] { encryptor_->key_length(64); }, "Unsupported algorithm");
  expect_init_failure([&] { encryptor_->key_length_by_name(u"AES_256_ECB"); }, "Unsupported algorithm");
  expect_init_failure([&] { encryptor_->key_length_by_name(u"aes_256_cbc"); }, "Invalid algorithm passed");
  expect_init_failure([&] { encryptor_->algorithm_id(u"aes_256_cbc"); }, "Invalid algorithm passed");
  expect_init_failure([&] { encryptor_->algorithm_id(u"UNKNOWN"); }, "Invalid algorithm passed");
}

TEST_F(SymEncryptor, RefusalsLeaveTheRecordAsItWas) {
  // This fills the record with known values, so that each refusal below has something to damage.
  encrypt(u"AES_256_CBC", key_, pattern(20, 0), nullptr);
  const bytes kept = bytes_of(record_->encrypted_data());
  auto k = buffer_of(key_);
  auto plain = buffer_of(pattern(20, 0));
  auto check_record = [&] {
    EXPECT_EQ(bytes_of(record_->encrypted_data()), kept);
    EXPECT_EQ(record_->algorithm(), 150);
    EXPECT_EQ(record_->plaintext_length(), 20);
  };
  expect_init_failure(
      [&] { encryptor_->encrypt(u"aes_256_cbc", k.get(), plain.get(), record_.get(), nullptr); },
      "Invalid algorithm passed");
  check_record();
  // The name SHA1 is known, so this gets past the name check and fails at a later step, where no
  // cipher can be made from it.
  expect_init_failure([&] { encryptor_->encrypt(u"SHA1", k.get(), plain.get(), record_.get(), nullptr); },
                      "Failed to create the cryptographic object");
  check_record();
  // AES-256 needs 32 key bytes; 16 must be refused, not padded. An empty key, tried further down,
  // fails earlier and with another exception class.
  auto short_key = buffer_of(pattern(16, 0));
  expect_init_failure(
      [&] { encryptor_->encrypt(u"AES_256_CBC", short_key.get(), plain.get(), record_.get(), nullptr); },
      "Unable to initialize encryption object");
  check_record();
  auto out = buffer_of(bytes_of("out"));
  expect_init_failure([&] { encryptor_->decrypt(short_key.get(), record_.get(), out.get(), nullptr); },
                      "Unable to initialize encryption object");
  EXPECT_EQ(bytes_of(out.get()), bytes_of("out"));
  auto no_key = empty_buffer();
  expect_failure<QEL_crypto_invalid_key_exception>(
      [&] { encryptor_->encrypt(u"AES_256_CBC", no_key.get(), plain.get(), record_.get(), nullptr); },
      error_invalid_key, "Failed to create key object, invalid data");
  check_record();
  // An empty plaintext is refused even though padding could turn it into a block. After this case
  // only the algorithm and the plaintext length are compared, not the stored ciphertext.
  auto empty = buffer_of(bytes(4, 1));
  empty->set_size(0, 1);
  expect_failure<QEL_crypto_encryption_exception>(
      [&] { encryptor_->encrypt(u"AES_256_CBC", k.get(), empty.get(), record_.get(), nullptr); },
      error_encryption, "Failed to encrypt data");
  EXPECT_EQ(record_->algorithm(), 150);  // set only on success
  EXPECT_EQ(record_->plaintext_length(), 20);
}

TEST_F(SymEncryptor, CiphertextsThatCannotDecrypt) {
  auto k = buffer_of(key_);
  auto out = empty_buffer();
  // Each call uses a new record filled by hand, so the failure depends only on the given bytes and
  // id and not on an earlier encryption.
  auto decrypt_fails = [&](const bytes& cipher_text, int32_t id) {
    auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
    record->encrypted_data()->assign(cipher_text.data(), static_cast<uint32_t>(cipher_text.size()));
    record->set_algorithm(id);
    expect_failure<QEL_crypto_decryption_exception>(
        [&] { encryptor_->decrypt(k.get(), record.get(), out.get(), nullptr); }, error_decryption,
        "Decrypt failure");
  };
  decrypt_fails(bytes{}, 150);
  decrypt_fails(bytes{}, 152);
  // 17 bytes are not a whole number of blocks, which CBC and ECB cannot decrypt. CFB is not tried,
  // since any nonzero length suits it.
  decrypt_fails(pattern(17, 1), 150);
  decrypt_fails(pattern(17, 1), 149);
  bytes bad_padding = encrypt(u"AES_256_CBC", key_, pattern(16, 0), nullptr);
  // The 16-byte plaintext gave 32 bytes, the second block being padding only. Changing one bit of
  // that block scrambles all of its decrypted bytes, so the padding check fails. Key, IV and
  // plaintext are fixed, so the outcome is the same on each run.
  bad_padding.back() ^= 0x01;
  decrypt_fails(bad_padding, 150);
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);  // algorithm 0
  record->encrypted_data()->append_string("0123456789abcdef");
  expect_init_failure([&] { encryptor_->decrypt(k.get(), record.get(), out.get(), nullptr); },
                      "Failed to create the cryptographic object");
}

// A plaintext that claims 2^32 - 8 bytes: only its size is read before the refusal.
class huge_plaintext final : public QELi_buffer {
 public:
  // The object lives on the stack, so the count is a constant and release must not delete
  // anything.
  int32_t add_ref() override { return 1; }
  void release() override {}
  // The plaintext is input only, so an attempt to resize it fails the test.
  void set_size(uint32_t, uint32_t) override { ADD_FAILURE(); }
  void reserve(uint32_t, uint32_t) override { ADD_FAILURE(); }
  uint8_t* extend(uint32_t) override { return nullptr; }
  // This is 4294967288. Adding one 16-byte block gives 2^32 + 8, which would wrap to 8 in 32 bits
  // and make a far too small output look sufficient.
  uint32_t size() override { return std::numeric_limits<uint32_t>::max() - 7; }
  uint8_t* data() override { return byte_; }
  void wipe() override {}
  void assign_buffer(QELi_buffer*) override {}
  void assign(const uint8_t*, uint32_t) override {}
  void append_wstring(const char16_t*) override {}
  void append_string(const char*) override {}
  void append(const uint8_t*, uint32_t) override {}
  uint8_t at(uint32_t) override { return 0; }
  int32_t compare(const uint8_t*, uint32_t) override { return 0; }
  int32_t compare_buffer(QELi_buffer*) override { return 0; }

 private:
  uint8_t byte_[1] = {};
};

TEST_F(SymEncryptor, CapacityPastThirtyTwoBitsIsAnEncryptionFailure) {
  encrypt(u"AES_256_CBC", key_, pattern(20, 0), nullptr);
  // Taken before the failing call, so the comparison afterwards shows that the earlier ciphertext,
  // length and algorithm survive.
  const bytes kept = bytes_of(record_->encrypted_data());
  huge_plaintext huge;
  auto k = buffer_of(key_);
  expect_failure<QEL_crypto_encryption_exception>(
      [&] { encryptor_->encrypt(u"AES_256_CBC", k.get(), &huge, record_.get(), nullptr); }, error_encryption,
      "Failed to encrypt data");
  EXPECT_EQ(bytes_of(record_->encrypted_data()), kept);
  EXPECT_EQ(record_->plaintext_length(), 20);
  EXPECT_EQ(record_->algorithm(), 150);
}

// A factory that serves nothing: the encryptor gets no IV buffer.
class empty_factory final : public QELi_factory {
 public:
  // The count starts at 1 for the test's own stack object and release never deletes. The test can
  // therefore read the count after the encryptor is gone.
  int32_t add_ref() override { return ++count_; }
  void release() override { --count_; }
  void shutdown() override {}
  QELi_instance* create_interface(const char*, QELi_factory*) override { return nullptr; }
  int32_t count_ = 1;
};

// A caller's factory that answers "class QELi_buffer" with an object of another type:
// the encryptor must type-test the answer, release it and report no buffer.
class not_a_buffer final : public QELi_instance {
 public:
  int32_t add_ref() override { return ++count_; }
  void release() override { --count_; }
  // Starting at 0 means only references handed out are counted, so 0 at the end shows that each
  // one was released.
  int32_t count_ = 0;
};

class wrong_type_factory final : public QELi_factory {
 public:
  int32_t add_ref() override { return 2; }
  void release() override {}
  void shutdown() override {}
  QELi_instance* create_interface(const char*, QELi_factory*) override {
    // The reference is added before the pointer is returned, so the caller owns it and has to
    // release it even when the type is wrong.
    answer_.add_ref();
    return &answer_;
  }
  not_a_buffer answer_;
};

// Without a usable IV buffer from the outer factory both directions refuse, and
// every reference taken is given back.
TEST_F(SymEncryptor, NoUsableIvBufferFromTheFactory) {
  empty_factory empty;
  wrong_type_factory wrong_type;
  struct Case {
    const char* what;
    QELi_factory* factory;
    // Runs once the encryptor exists, when the empty factory's count must have gone from 1 to 2.
    // The other callback runs after the inner scope has destroyed the encryptor.
    std::function<void()> while_held;
    std::function<void()> afterwards;
  };
  const Case cases[] = {
      {"no answer", &empty, [&] { EXPECT_EQ(empty.count_, 2); }, [&] { EXPECT_EQ(empty.count_, 1); }},
      {"an answer of another type", &wrong_type, [] {},
       [&] { EXPECT_EQ(wrong_type.answer_.count_, 0); }},  // each answer released again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      QEL_interface_ptr<QEL_crypto_sym_encryptor> encryptor(new QEL_crypto_sym_encryptor(c.factory));
      c.while_held();
      // The record comes from the fixture's own tree, not from the factory under test, so the only
      // object that can't be obtained is the encryptor's IV buffer.
      auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
      auto k = buffer_of(key_);
      auto plain = buffer_of(pattern(20, 0));
      expect_init_failure(
          [&] { encryptor->encrypt(u"AES_256_CBC", k.get(), plain.get(), record.get(), nullptr); },
          "Failed to create TYV buffer");
      auto out = empty_buffer();
      // A new record has algorithm 0, which is refused earlier with another message. Setting 150
      // lets decrypt get as far as asking for the buffer.
      record->set_algorithm(150);
      expect_init_failure([&] { encryptor->decrypt(k.get(), record.get(), out.get(), nullptr); },
                          "Failed to create TYV buffer");
    }
    c.afterwards();
  }
}

TEST_F(SymEncryptor, DeriveIvLengths) {
  // The test calls derive_iv on the implementation class, so it needs the concrete type behind the
  // interface pointer.
  auto* encryptor = static_cast<QEL_crypto_sym_encryptor*>(encryptor_.get());
  auto k = buffer_of(key_);
  auto seed = buffer_of(pattern(16, 4));
  auto iv = empty_buffer();
  // Hints above 1 are taken as the length itself, while 1 and 0 select the key length, 32. The
  // whole output is compared, not just the 16 bytes a cipher would use.
  for (int32_t hint : {16, 32, 1, 0}) {
    encryptor->derive_iv(hint, k.get(), seed.get(), iv.get());
    bytes adjusted = pattern(16, 4);
    adjusted.resize(hint > 1 ? static_cast<std::size_t>(hint) : key_.size(), 0);
    EXPECT_EQ(bytes_of(iv.get()), evp_cipher("AES-256-ECB", true, key_, nullptr, adjusted, true)) << hint;
  }
  // 15 bytes are not a whole block and no padding is applied, so the encryption of the seed must
  // fail.
  expect_failure<QEL_crypto_encryption_exception>(
      [&] { encryptor->derive_iv(15, k.get(), seed.get(), iv.get()); }, error_encryption,
      "Failed to encrypt data");
}

TEST_F(SymEncryptor, ErrorStateRefusesEverything) {
  auto k = buffer_of(key_);
  auto plain = buffer_of(pattern(20, 0));
  auto out = empty_buffer();
  // The encryptor and record were obtained in SetUp, before this point. The calls below use a
  // valid key and known names, so the state is what refuses them, and a new encryptor can't be
  // obtained either.
  enter_error_state();
  EXPECT_FALSE(get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor));
  expect_error_state(
      [&] { encryptor_->encrypt(u"AES_256_CBC", k.get(), plain.get(), record_.get(), nullptr); });
  expect_error_state([&] { encryptor_->decrypt(k.get(), record_.get(), out.get(), nullptr); });
  expect_error_state([&] { encryptor_->key_length(150); });
  expect_error_state([&] { encryptor_->key_length_by_name(u"AES_256_CBC"); });
  expect_error_state([&] { encryptor_->algorithm_id(u"AES_256_CBC"); });
  expect_error_state([&] {
    static_cast<QEL_crypto_sym_encryptor*>(encryptor_.get())->derive_iv(16, k.get(), nullptr, out.get());
  });
  // Nothing was encrypted in this test before the state change, so the record must still be empty
  // after the refused encrypt.
  EXPECT_EQ(record_->encrypted_data()->size(), 0u);
}

}  // namespace
}  // namespace qel::test
