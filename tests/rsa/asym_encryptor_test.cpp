// The block-wise RSA encryptor: layout, round trips, interoperability with OpenSSL
// both ways, names, keys, and the guarded edge cases.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "openssl_rsa.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "rsa/crypto_asym_encryptor.h"
#include "support/expect_failure.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace {

using qel::test::bytes_of;

// Generated on first use and kept for the whole run, as making an RSA key is slow. The tests share
// it, so it is handed out as const.
const qel::test::openssl_key& key_a() {
  static const qel::test::openssl_key k = qel::test::make_openssl_key();
  return k;
}
// A second, unrelated key pair, for the case where a key is well formed but doesn't belong to the
// ciphertext.
const qel::test::openssl_key& key_b() {
  static const qel::test::openssl_key k = qel::test::make_openssl_key();
  return k;
}

// Reproducible test bytes. The term i * 13 alone repeats every 256 bytes; adding i >> 8 shifts
// each further run by one, so with the default seed byte 0 is 3 and byte 256 is 4. Swapped or
// repeated blocks therefore show up in a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 3) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  }
  return v;
}

// DER pieces for malformed keys (X.690 definite lengths).
std::vector<uint8_t> tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  // Lengths below 128 take one byte. Longer ones take a count byte with the top bit set, followed
  // by the length, most significant byte first: 300 bytes of content give 82 01 2C after the tag.
  std::vector<uint8_t> out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    std::vector<uint8_t> length;
    for (size_t left = n; left != 0; left >>= 8) {
      // Inserting at the front turns the low-byte-first order of the loop into the big-endian
      // order DER requires.
      length.insert(length.begin(), static_cast<uint8_t>(left));
    }
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Expects complete TLVs and computes the outer length anew, so an altered list of elements still
// ends up in a consistent SEQUENCE.
std::vector<uint8_t> sequence(const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<uint8_t> content;
  for (const auto& e : elements) {
    content.insert(content.end(), e.begin(), e.end());
  }
  return tlv(0x30, content);
}

// The elements (whole TLVs) of a DER SEQUENCE.
std::vector<std::vector<uint8_t>> elements_of(const std::vector<uint8_t>& der) {
  // Takes the offset of a tag, stores the content length and returns the offset of the content.
  // For 30 82 01 0A the length is 266 and the content starts four bytes after the tag. The at()
  // calls throw if the header runs past the end.
  auto header = [&](size_t at, size_t& length) {
    const uint8_t first = der.at(at + 1);
    if (first < 0x80) {
      length = first;
      return at + 2;
    }
    length = 0;
    for (size_t i = 0; i < (first & 0x7Fu); ++i) {
      length = (length << 8) | der.at(at + 2 + i);
    }
    return at + 2 + (first & 0x7Fu);
  };
  size_t length = 0;
  size_t at = header(0, length);
  std::vector<std::vector<uint8_t>> out;
  // The outer length is read just to get past the header; the walk runs to the end of the vector.
  // The input must therefore be exactly one SEQUENCE with nothing after it.
  while (at < der.size()) {
    const size_t content = header(at, length);
    out.emplace_back(der.begin() + static_cast<std::ptrdiff_t>(at),
                     der.begin() + static_cast<std::ptrdiff_t>(content + length));
    at = content + length;
  }
  return out;
}

// Takes the first vector by value, so the caller's copy stays unchanged and can be used for the
// next variant.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Length byte 0x80 means that the content runs until two zero bytes. BER permits this form and DER
// forbids it, so the elements are fine and the encoding alone is at fault.
std::vector<uint8_t> indefinite(const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<uint8_t> out{0x30, 0x80};
  for (const auto& e : elements) {
    out = concat(out, e);
  }
  return concat(out, {0, 0});
}

// One row of a key table: the text names the case in SCOPED_TRACE when a check fails.
struct bad_key {
  const char* what;
  std::vector<uint8_t> der;
};

// Malformed and wrong-kind encodings around a valid PKCS #1 key `own` (elements
// `parts`), shared by the public and the private key tables.
std::vector<bad_key> malformed_around(const std::vector<uint8_t>& own,
                                      const std::vector<std::vector<uint8_t>>& parts) {
  // Each variant is a copy with a single defect, so a refusal can be traced to that defect. Here
  // the outer tag alone changes; lengths and contents stay valid.
  auto set_tag = own;
  set_tag[0] = 0x31;
  auto first_as_octets = parts;
  // Replaces the INTEGER tag of the first element with OCTET STRING and leaves its length and
  // value intact.
  first_as_octets[0][0] = 0x04;
  auto missing_last = parts;
  // sequence() recomputes the outer length for this and the following variant, so the number of
  // elements is wrong but the lengths add up.
  missing_last.pop_back();
  auto extra_integer = parts;
  extra_integer.push_back(tlv(0x02, {0x01}));
  return {
      {"empty", {}},
      {"truncated", std::vector<uint8_t>(own.begin(), own.end() - 1)},
      {"one trailing zero byte", concat(own, {0})},
      {"the key twice", concat(own, own)},
      {"SET instead of SEQUENCE", set_tag},
      {"first element an OCTET STRING", sequence(first_as_octets)},
      {"last element missing", sequence(missing_last)},
      {"one INTEGER too many", sequence(extra_integer)},
      {"indefinite length (BER)", indefinite(parts)},
      {"sixteen bytes 0xFF", std::vector<uint8_t>(16, 0xFF)},
  };
}

// Gives each test an encryptor, an empty record and both halves of key_a. Encryption fills the
// record with ciphertext, algorithm id and plaintext length, and decryption takes all three from
// there.
class AsymEncryptor : public qel::test::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    enc_ = tree_.get<QELi_crypto_asym_encryptor_var_pad>(qel::names::crypto_asym_encryptor_var_pad);
    ASSERT_TRUE(enc_);
    record_ = tree_.get<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
    ASSERT_TRUE(record_);
    public_key_ = buffer(key_a().public_der);
    private_key_ = buffer(key_a().private_der);
  }
  // Returns a new buffer on each call, so filling one leaves the others alone. Without an argument
  // the buffer is empty.
  QEL_interface_ptr<QELi_buffer> buffer(const std::vector<uint8_t>& bytes = {}) {
    auto b = tree_.get<QELi_buffer>(qel::names::buffer);
    b->assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return b;
  }
  // Declared before the interface pointers and therefore destroyed after them, so the objects are
  // released while their tree still exists.
  qel::test::FactoryTree tree_;
  QEL_interface_ptr<QELi_crypto_asym_encryptor_var_pad> enc_;
  QEL_interface_ptr<QELi_crypto_enc_data> record_;
  QEL_interface_ptr<QELi_buffer> public_key_;
  QEL_interface_ptr<QELi_buffer> private_key_;
};

TEST_F(AsymEncryptor, BlockSizesAndIds) {
  uint32_t block = 0;
  uint32_t maximum = 0;
  enc_->get_block_sizes(public_key_.get(), &block, &maximum, u"RSA_PKCS1");
  // A 2048-bit modulus gives 256-byte blocks, and the default overhead of 11 leaves 256 - 11 = 245
  // bytes of text in each.
  EXPECT_EQ(block, 256u);
  EXPECT_EQ(maximum, 245u);
  enc_->get_block_sizes(public_key_.get(), &block, &maximum, u"RSA_PKCS1_RAW");
  EXPECT_EQ(maximum, 245u) << "block size - 11 whatever the algorithm";
  EXPECT_EQ(enc_->algorithm_id(u"RSA-PKCS1"), 6);
  EXPECT_EQ(enc_->algorithm_id(u"RSA_PKCS1_RAW"), 4105);
  EXPECT_EQ(enc_->algorithm_id(u"SHA256"), 162);
  // Names are matched with regard to case: the lower-case spelling of a valid name is unknown.
  qel::test::expect_failure<QEL_initialization_exception>([&] { enc_->algorithm_id(u"rsa_pkcs1"); },
                                                          0xCC000007u, "Invalid algorithm passed");
  // SHA256 has an id and so gets past the name lookup, but no encryptor can be made from it. That
  // is why this message differs from the one for an unknown name.
  qel::test::expect_failure<QEL_initialization_exception>(
      [&] { enc_->get_block_sizes(public_key_.get(), &block, &maximum, u"SHA256"); }, 0xCC000007u,
      "Failed to create cryptographic object");
  // One object answers to both names.
  auto plain = tree_.get<QELi_crypto_asym_encryptor>(qel::names::crypto_asym_encryptor);
  ASSERT_TRUE(plain);
  EXPECT_NE(dynamic_cast<QELi_crypto_asym_encryptor_var_pad*>(plain.get()), nullptr);
}

TEST_F(AsymEncryptor, RoundTripsAndBlockLayoutForEveryLength) {
  struct row {
    uint32_t length;
    uint32_t blocks;
  };
  // The block count is the length divided by 245, rounded up: 490 fills two blocks, 491 needs a
  // third, and 3000 takes twelve full blocks (2940 bytes) plus one. Empty input gives no block at
  // all.
  const row rows[] = {{0, 0}, {1, 1}, {244, 1}, {245, 1}, {246, 2}, {490, 2}, {491, 3}, {3000, 13}};
  for (const char16_t* name : {u"RSA_PKCS1", u"RSA-PKCS1"}) {
    for (const row& r : rows) {
      const auto text = pattern(r.length);
      auto input = buffer(text);
      enc_->encrypt(public_key_.get(), input.get(), record_.get(), name);
      EXPECT_EQ(record_->encrypted_data()->size(), r.blocks * 256u) << r.length;
      EXPECT_EQ(record_->algorithm(), 6);
      EXPECT_EQ(record_->plaintext_length(), static_cast<int32_t>(r.length));
      // Old content in the output must be replaced, not appended to; with length 0 the buffer has
      // to end up empty.
      auto output = buffer(pattern(7));
      enc_->decrypt(private_key_.get(), record_.get(), output.get());
      EXPECT_EQ(bytes_of(output.get()), text) << r.length;
    }
  }
}

TEST_F(AsymEncryptor, OpenSslDecryptsOurBlocksAndWeDecryptOpenSsls) {
  const auto text = pattern(600);
  auto input = buffer(text);
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  const auto blocks = bytes_of(record_->encrypted_data());
  // 600 bytes split into 245, 245 and 110, hence three blocks. Each is decrypted on its own, which
  // shows that the blocks don't depend on one another.
  ASSERT_EQ(blocks.size(), 3u * 256);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < 3; ++i) {
    const auto plain =
        qel::test::openssl_rsa(key_a().key.get(), false, RSA_PKCS1_PADDING, blocks.data() + i * 256, 256);
    joined.insert(joined.end(), plain.begin(), plain.end());
  }
  EXPECT_EQ(joined, text);

  // OpenSSL's ciphertexts of the chunks, as a record.
  std::vector<uint8_t> theirs;
  // Cuts the text the way the encryptor does, with a last chunk of 110 bytes, because the joined
  // blocks must read as one record.
  for (size_t done = 0; done < text.size(); done += 245) {
    const size_t len = std::min<size_t>(245, text.size() - done);
    const auto block =
        qel::test::openssl_rsa(key_a().key.get(), true, RSA_PKCS1_PADDING, text.data() + done, len);
    ASSERT_EQ(block.size(), 256u);
    theirs.insert(theirs.end(), block.begin(), block.end());
  }
  record_->encrypted_data()->assign(theirs.data(), static_cast<uint32_t>(theirs.size()));
  // decrypt gets no algorithm name, so the id and the plaintext length have to be set by hand on a
  // record that encrypt didn't fill.
  record_->set_algorithm(6);
  record_->set_plaintext_length(static_cast<int32_t>(text.size()));
  auto output = buffer();
  enc_->decrypt(private_key_.get(), record_.get(), output.get());
  EXPECT_EQ(bytes_of(output.get()), text);
}

TEST_F(AsymEncryptor, RawRsaIsRsaepOnWholeOrShortChunks) {
  // Overhead 0: 256-byte chunks, one per block, each RSAEP of the chunk as an integer.
  auto text = pattern(512);
  // Without padding each chunk is a number that must be smaller than the modulus. A 2048-bit
  // modulus starts with a byte of at least 0x80, so these first bytes keep both chunks below it.
  // The zero also checks that a leading zero byte survives the round trip.
  text[0] = 0x00;  // below the modulus
  text[256] = 0x01;
  auto input = buffer(text);
  enc_->encrypt_var_pad(public_key_.get(), input.get(), record_.get(), 0, u"RSA_PKCS1_RAW");
  ASSERT_EQ(record_->encrypted_data()->size(), 512u);
  EXPECT_EQ(record_->algorithm(), 4105);
  const auto blocks = bytes_of(record_->encrypted_data());
  // Raw RSA adds no random padding, so the same input gives the same block and the ciphertext can
  // be compared directly. Under PKCS #1 v1.5 encryption two results for one text differ.
  EXPECT_EQ(std::vector<uint8_t>(blocks.begin(), blocks.begin() + 256),
            qel::test::openssl_rsa(key_a().key.get(), true, RSA_NO_PADDING, text.data(), 256));
  auto output = buffer();
  enc_->decrypt_var_pad(private_key_.get(), record_.get(), 0, output.get());
  EXPECT_EQ(bytes_of(output.get()), text);
  // With the default overhead of 11 the 245-byte chunks round-trip too.
  for (uint32_t n : {1u, 245u, 300u}) {
    const auto short_text = pattern(n, 0x91);
    auto short_input = buffer(short_text);
    enc_->encrypt(public_key_.get(), short_input.get(), record_.get(), u"RSA_PKCS1_RAW");
    enc_->decrypt(private_key_.get(), record_.get(), output.get());
    EXPECT_EQ(bytes_of(output.get()), short_text) << n;
  }
}

TEST_F(AsymEncryptor, BlockNotBelowTheModulusIsRetriedWithOneByteLess) {
  // 0xFF.. is above every 2048-bit modulus: OpenSSL refuses it (the first of the two
  // input rejections) and the block is decrypted again without its last byte.
  const std::vector<uint8_t> high(256, 0xFF);
  record_->encrypted_data()->assign(high.data(), 256);
  record_->set_algorithm(4105);
  record_->set_plaintext_length(256);
  auto output = buffer();
  enc_->decrypt_var_pad(private_key_.get(), record_.get(), 0, output.get());
  // The expected value is OpenSSL's result for the first 255 bytes, so the test fixes which byte
  // is left out.
  EXPECT_EQ(bytes_of(output.get()),
            qel::test::openssl_rsa(key_a().key.get(), false, RSA_NO_PADDING, high.data(), 255));
  // Under PKCS #1 the retried block has no valid padding either.
  record_->set_algorithm(6);
  record_->set_plaintext_length(245);
  qel::test::expect_failure<QEL_crypto_decryption_exception>(
      [&] { enc_->decrypt(private_key_.get(), record_.get(), output.get()); }, 0xCC060004u,
      "Decrypt failure");
}

TEST_F(AsymEncryptor, WrongKeysAndNames) {
  auto input = buffer(pattern(100));
  const char* invalid_key = "Key data is invalid failed to create key";
  // A key of the wrong kind is already refused when it is parsed, so it yields the invalid-key
  // error and not an encryption or decryption failure.
  qel::test::expect_failure<QEL_crypto_invalid_key_exception>(
      [&] { enc_->encrypt(private_key_.get(), input.get(), record_.get(), u"RSA_PKCS1"); }, 0xCC060002u,
      invalid_key);
  // Fills the record with a valid ciphertext, so that the failures below come from the key alone.
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  auto output = buffer();
  qel::test::expect_failure<QEL_crypto_invalid_key_exception>(
      [&] { enc_->decrypt(public_key_.get(), record_.get(), output.get()); }, 0xCC060002u, invalid_key);
  // This key is well formed and of the right kind, so it passes the parsing; the mismatch shows up
  // only when the block is decrypted.
  auto other_private = buffer(key_b().private_der);
  qel::test::expect_failure<QEL_crypto_decryption_exception>(
      [&] { enc_->decrypt(other_private.get(), record_.get(), output.get()); }, 0xCC060004u,
      "Decrypt failure");
  qel::test::expect_failure<QEL_initialization_exception>(
      [&] { enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"rsa_pkcs1"); }, 0xCC000007u,
      "Invalid algorithm passed");
  qel::test::expect_failure<QEL_initialization_exception>(
      [&] { enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"SHA256"); }, 0xCC000007u,
      "Failed to create cryptographic object");
  // A PKCS #1 v1.5 block takes at most 245 bytes: overhead 10 is refused by the scheme.
  auto long_input = buffer(pattern(246));
  qel::test::expect_failure<QEL_crypto_encryption_exception>(
      [&] { enc_->encrypt_var_pad(public_key_.get(), long_input.get(), record_.get(), 10, u"RSA_PKCS1"); },
      0xCC060003u, "Failed to encrypt data");
}

TEST_F(AsymEncryptor, EveryMalformedOrWrongKindKeyIsInvalidKeyData) {
  const auto& k = key_a();
  auto public_rows = malformed_around(k.public_der, elements_of(k.public_der));
  // Beyond the damaged encodings, each table gets valid keys in another structure: the opposite
  // half of the pair, and the wrapped form that carries an algorithm identifier around the key.
  public_rows.push_back({"the private key", k.private_der});
  public_rows.push_back({"SubjectPublicKeyInfo", qel::test::der_spki(k.key.get())});
  auto private_rows = malformed_around(k.private_der, elements_of(k.private_der));
  private_rows.push_back({"the public key", k.public_der});
  private_rows.push_back({"PKCS #8 PrivateKeyInfo", qel::test::der_pkcs8(k.key.get())});

  auto input = buffer(pattern(32));
  // The record is filled once with a valid ciphertext. The public rows must leave it as it is, and
  // the private rows use it, so there the key is the sole reason for a failure.
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  const auto ciphertext = bytes_of(record_->encrypted_data());
  const char* invalid_key = "Key data is invalid failed to create key";
  // Preset so that the checks after the loop can tell that get_block_sizes wrote nothing before
  // refusing a key.
  uint32_t block = 7;
  uint32_t maximum = 7;
  for (const bad_key& row : public_rows) {
    SCOPED_TRACE(row.what);
    auto key = buffer(row.der);
    qel::test::expect_failure<QEL_crypto_invalid_key_exception>(
        [&] { enc_->encrypt(key.get(), input.get(), record_.get(), u"RSA_PKCS1"); }, 0xCC060002u,
        invalid_key);
    qel::test::expect_failure<QEL_crypto_invalid_key_exception>(
        [&] { enc_->get_block_sizes(key.get(), &block, &maximum, u"RSA_PKCS1"); }, 0xCC060002u, invalid_key);
  }
  EXPECT_EQ(bytes_of(record_->encrypted_data()), ciphertext);
  EXPECT_EQ(block, 7u);
  EXPECT_EQ(maximum, 7u);
  for (const bad_key& row : private_rows) {
    SCOPED_TRACE(row.what);
    auto key = buffer(row.der);
    // Given content in advance, so that the comparison after the failure proves the output was not
    // cleared or resized.
    auto output = buffer(pattern(5));
    qel::test::expect_failure<QEL_crypto_invalid_key_exception>(
        [&] { enc_->decrypt(key.get(), record_.get(), output.get()); }, 0xCC060002u, invalid_key);
    EXPECT_EQ(bytes_of(output.get()), pattern(5));
  }
}

TEST_F(AsymEncryptor, ModulusOfNoBytesOrMoreThan16384BitsFailsTheInitialisation) {
  // A PKCS #1 public key is the modulus followed by the exponent, so index 1 is the exponent.
  // Reusing the real one leaves the modulus as the single unusual part.
  const auto exponent = elements_of(key_a().public_der)[1];
  // 2049 bytes with 0x01 in front make 2048 * 8 + 1 = 16385 bits, one more than the limit. The
  // leading 0x01 also keeps the INTEGER positive.
  std::vector<uint8_t> huge(2049, 0xA5);
  huge[0] = 0x01;
  auto input = buffer(pattern(32));
  uint32_t block = 7;
  uint32_t maximum = 7;
  // Both moduli are properly encoded INTEGERs, so the key itself is accepted and the failure comes
  // from the later initialisation, with a different exception than for malformed keys.
  for (const auto& modulus : {std::vector<uint8_t>{0x00}, huge}) {
    SCOPED_TRACE(modulus.size());
    auto key = buffer(sequence({tlv(0x02, modulus), exponent}));
    qel::test::expect_failure<QEL_initialization_exception>(
        [&] { enc_->encrypt(key.get(), input.get(), record_.get(), u"RSA_PKCS1"); }, 0xCC000007u,
        "Failed to initialize cryptographic object");
    qel::test::expect_failure<QEL_initialization_exception>(
        [&] { enc_->get_block_sizes(key.get(), &block, &maximum, u"RSA_PKCS1"); }, 0xCC000007u,
        "Failed to initialize cryptographic object");
  }
  EXPECT_EQ(block, 7u);
}

TEST_F(AsymEncryptor, OverheadNotBelowTheBlockSizeIsRefusedBeforeAnythingChanges) {
  auto input = buffer(pattern(20));
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  const auto before = bytes_of(record_->encrypted_data());
  auto output = buffer(pattern(5));
  // 256 would leave chunks of zero bytes. With 257 or more, 256 minus the overhead would wrap
  // around in unsigned arithmetic: 256 - 257 becomes 0xFFFFFFFF.
  for (uint32_t overhead : {256u, 257u, 0xFFFFFFFFu}) {
    qel::test::expect_failure<QEL_invalid_parameter_exception>(
        [&] { enc_->encrypt_var_pad(public_key_.get(), input.get(), record_.get(), overhead, u"RSA_PKCS1"); },
        0xCC000003u, "padding overhead must be smaller than the block size");
    qel::test::expect_failure<QEL_invalid_parameter_exception>(
        [&] { enc_->decrypt_var_pad(private_key_.get(), record_.get(), overhead, output.get()); },
        0xCC000003u, "padding overhead must be smaller than the block size");
  }
  // Record and output still hold what they had before the loop, so the overhead is checked ahead
  // of any write in both directions.
  EXPECT_EQ(bytes_of(record_->encrypted_data()), before);
  EXPECT_EQ(record_->plaintext_length(), 20);
  EXPECT_EQ(bytes_of(output.get()), pattern(5));
}

TEST_F(AsymEncryptor, PartialLastBlockIsADecryptFailureThatTouchesNothing) {
  auto input = buffer(pattern(300));
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  // 300 bytes of text take two blocks, 512 bytes. Cutting one byte leaves a ciphertext that is no
  // multiple of 256.
  record_->encrypted_data()->set_size(512 - 1, 1);
  auto output = buffer(pattern(9));
  qel::test::expect_failure<QEL_crypto_decryption_exception>(
      [&] { enc_->decrypt(private_key_.get(), record_.get(), output.get()); }, 0xCC060004u,
      "Decrypt failure");
  EXPECT_EQ(bytes_of(output.get()), pattern(9));
  // Makes the size a multiple of 256 again, so that the negative plaintext length is what gets
  // refused this time.
  record_->encrypted_data()->set_size(512, 1);
  record_->set_plaintext_length(-1);
  qel::test::expect_failure<QEL_crypto_decryption_exception>(
      [&] { enc_->decrypt(private_key_.get(), record_.get(), output.get()); }, 0xCC060004u,
      "Decrypt failure");
  EXPECT_EQ(bytes_of(output.get()), pattern(9));
}

TEST_F(AsymEncryptor, OutputBytesThatNoBlockFillsAreZero) {
  const auto text = pattern(10);
  auto input = buffer(text);
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  record_->set_plaintext_length(300);
  auto output = buffer(std::vector<uint8_t>(300, 0xEE));
  enc_->decrypt(private_key_.get(), record_.get(), output.get());
  std::vector<uint8_t> expected(300, 0);  // not text.resize(): GCC 12 warns falsely at -O3
  std::copy(text.begin(), text.end(), expected.begin());
  EXPECT_EQ(bytes_of(output.get()), expected);
  // A plaintext length shorter than the blocks hold: the output never grows past it.
  record_->set_plaintext_length(4);
  qel::test::expect_failure<QEL_crypto_decryption_exception>(
      [&] { enc_->decrypt(private_key_.get(), record_.get(), output.get()); }, 0xCC060004u,
      "Decrypt failure");
  EXPECT_EQ(output->size(), 4u);
}

TEST_F(AsymEncryptor, CiphertextThatWouldPass32BitsIsRefusedUntouched) {
  auto input = buffer(pattern(20));
  enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1");
  const auto before = bytes_of(record_->encrypted_data());
  // Overhead 255: one byte per 256-byte block; 2^24 + 1 bytes need more than 2^32.
  auto huge = tree_.get<QELi_buffer>(qel::names::buffer);
  // Each of the 16777217 bytes would become a 256-byte block, 2^32 + 256 bytes in total. A 32-bit
  // size would wrap to 256, so the total has to be checked before the record is resized.
  huge->set_size((1u << 24) + 1, 0);
  qel::test::expect_failure<QEL_crypto_encryption_exception>(
      [&] { enc_->encrypt_var_pad(public_key_.get(), huge.get(), record_.get(), 255, u"RSA_PKCS1"); },
      0xCC060003u, "Failed to encrypt data");
  EXPECT_EQ(bytes_of(record_->encrypted_data()), before);
  EXPECT_EQ(record_->plaintext_length(), 20);
  EXPECT_EQ(record_->algorithm(), 6);
}

TEST_F(AsymEncryptor, ErrorStateRefusesConstructionAndEveryOperation) {
  // Buffers, keys and the encryptor are created before the error state is entered, because the
  // tree refuses to hand out services afterwards.
  auto input = buffer(pattern(20));
  qel::enter_error_state();
  EXPECT_FALSE(tree_.get<QELi_crypto_asym_encryptor>(qel::names::crypto_asym_encryptor));
  uint32_t block = 0;
  uint32_t maximum = 0;
  qel::test::expect_error_state(
      [&] { enc_->encrypt(public_key_.get(), input.get(), record_.get(), u"RSA_PKCS1"); });
  // The record was never filled and the input doubles as output; neither matters, since the
  // refusal has to come before any argument is used.
  qel::test::expect_error_state([&] { enc_->decrypt(private_key_.get(), record_.get(), input.get()); });
  qel::test::expect_error_state(
      [&] { enc_->get_block_sizes(public_key_.get(), &block, &maximum, u"RSA_PKCS1"); });
  qel::test::expect_error_state([&] { enc_->algorithm_id(u"RSA_PKCS1"); });
  qel::test::expect_error_state(
      [&] { enc_->encrypt_var_pad(public_key_.get(), input.get(), record_.get(), 11, u"RSA_PKCS1"); });
  qel::test::expect_error_state(
      [&] { enc_->decrypt_var_pad(private_key_.get(), record_.get(), 11, input.get()); });
}

}  // namespace
