// Ciphers, digests and PBKDF2 of the toolkit, checked against OpenSSL's EVP.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "algorithms/resource_lists.h"
#include "support/hex.h"
#include "toolkit/digest.h"
#include "toolkit/key_derivation.h"
#include "toolkit/symmetric_cipher.h"

namespace qel::toolkit {
namespace {

using bytes = std::vector<uint8_t>;

// Gives each test fresh contexts and one 32-byte key, kept both as raw bytes and as a key object.
// The raw copy lets evp compute the expected result with OpenSSL directly, from the same key.
class ToolkitObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(library_context::create(service_resource_list, 0, library_), status::ok);
    ASSERT_EQ(crypto_context::create(*library_, 0, crypto_), status::ok);
    for (std::size_t i = 0; i < sizeof key_bytes_; ++i) {
      // Gives 1, 8, 15 and so on up to 218 for i = 31, so the bytes all differ and none wraps.
      key_bytes_[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_EQ(secret_key::create(*library_, key_bytes_, 32, key_), status::ok);
  }
  symmetric_cipher_ptr cipher(int32_t id) {
    symmetric_cipher_ptr c;
    EXPECT_EQ(symmetric_cipher::create(*crypto_, id, 0, c), status::ok);
    return c;
  }
  // OpenSSL's own one-shot result for comparison.
  bytes evp(const char* name, bool encrypt, const bytes& in, const uint8_t* iv, bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one block of 16 bytes.
    bytes out(in.size() + 16);
    int n = 0, f = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, EVP_get_cipherbyname(name), key_bytes_, iv, encrypt ? 1 : 0, nullptr),
              1);
    // Padding belongs to the initialised cipher, so it is set after the init and before any data
    // goes in.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    // Appends behind the n bytes already written; the result is n + f bytes long.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &f), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + f));
    return out;
  }

  library_context_ptr library_;
  crypto_context_ptr crypto_;
  uint8_t key_bytes_[32];
  secret_key_ptr key_;
};

// Runs each mode through encryption and back with one cipher object. The ciphertext must equal
// OpenSSL's and the decrypted text the input.
TEST_F(ToolkitObjects, CipherBlockSizesAndOneCallResultsMatchOpenSsl) {
  struct row {
    int32_t id;
    const char* name;
    uint32_t block;
  };
  // OpenSSL reads 16 bytes of this, so equal results show that the four 0xEE bytes are ignored.
  const uint8_t iv[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE};
  // CFB works as a stream and reports a block of 1: 17 bytes stay 17, while CBC and ECB pad them
  // to 32.
  for (const row& r :
       {row{150, "AES-256-CBC", 16}, row{152, "AES-256-CFB", 1}, row{149, "AES-256-ECB", 16}}) {
    // The lengths lie on both sides of a block edge. In the padded modes 15 bytes become 16, but
    // 16 become 32, since a full block gains a whole block of padding.
    for (std::size_t n : {1u, 15u, 16u, 17u, 33u, 1000u}) {
      SCOPED_TRACE(std::string(r.name) + " n=" + std::to_string(n));
      auto c = cipher(r.id);
      uint32_t block = 0;
      ASSERT_EQ(c->block_size(block), status::ok);
      EXPECT_EQ(block, r.block);
      bytes plain(n);
      for (std::size_t i = 0; i < n; ++i) {
        plain[i] = static_cast<uint8_t>(i);
      }
      ASSERT_EQ(c->encrypt_init(*key_, iv, sizeof iv), status::ok);  // a longer IV: its first 16 bytes
      // One block beyond the input is enough capacity: for 16 bytes in CBC it is exactly the 32
      // needed.
      bytes out(n + block);
      // len goes in as the capacity and comes back as the number of bytes written.
      std::size_t len = out.size();
      ASSERT_EQ(c->encrypt(plain.data(), n, out.data(), len), status::ok);
      out.resize(len);
      EXPECT_EQ(out, evp(r.name, true, plain, iv, true));
      ASSERT_EQ(c->decrypt_init(*key_, iv, 16), status::ok);
      bytes back(out.size());
      len = back.size();
      ASSERT_EQ(c->decrypt(out.data(), out.size(), back.data(), len), status::ok);
      back.resize(len);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST_F(ToolkitObjects, CipherRefusals) {
  const uint8_t iv[16] = {};
  uint8_t out[64];
  std::size_t len = sizeof out;
  auto cbc = cipher(150);
  // Key length, IV length.
  secret_key_ptr short_key;
  ASSERT_EQ(secret_key::create(*library_, key_bytes_, 16, short_key), status::ok);
  // Ids with 256-bit keys take 32 bytes; a 16-byte key is refused in both directions, not
  // extended.
  EXPECT_NE(cbc->encrypt_init(*short_key, iv, 16), status::ok);
  EXPECT_NE(cbc->decrypt_init(*short_key, iv, 16), status::ok);
  EXPECT_NE(cbc->encrypt_init(*key_, iv, 15), status::ok);
  EXPECT_NE(cbc->encrypt_init(*key_, nullptr, 0), status::ok);
  EXPECT_EQ(cipher(149)->encrypt_init(*key_, nullptr, 0), status::ok);  // ECB takes no IV
  secret_key_ptr none;
  EXPECT_EQ(secret_key::create(*library_, nullptr, 0, none), status::invalid_argument);
  // Without init, and empty input.
  EXPECT_EQ(cbc->encrypt(out, 16, out, len), status::not_initialised);
  // Each case below starts with a new init, so that a refusal cannot be the after-effect of the
  // one before.
  ASSERT_EQ(cbc->encrypt_init(*key_, iv, 16), status::ok);
  len = sizeof out;
  EXPECT_NE(cbc->encrypt(out, 0, out, len), status::ok);
  // Capacity below the padded result.
  ASSERT_EQ(cbc->encrypt_init(*key_, iv, 16), status::ok);
  // 16 bytes pad to 32, so a buffer as long as the input is too small.
  len = 16;
  const uint8_t plain[16] = {};
  EXPECT_EQ(cbc->encrypt(plain, 16, out, len), status::buffer_too_small);
  // Decryption: empty, partial block, wrong padding (wiped output).
  const bytes cipher_text = evp("AES-256-CBC", true, bytes(20, 0x41), iv, true);
  // The 20 bytes of plain text gave 32 of cipher text; 17 of them are one block and a stray byte.
  for (std::size_t n : {std::size_t{0}, std::size_t{17}}) {
    ASSERT_EQ(cbc->decrypt_init(*key_, iv, 16), status::ok);
    len = sizeof out;
    EXPECT_NE(cbc->decrypt(cipher_text.data(), n, out, len), status::ok) << n;
  }
  bytes bad = cipher_text;
  // Changing one byte of the last cipher block scrambles that whole block on decryption, and with
  // it the padding. Key, IV and text are fixed, so the outcome is the same on every run.
  bad[bad.size() - 1] ^= 0x55;
  ASSERT_EQ(cbc->decrypt_init(*key_, iv, 16), status::ok);
  // A non-zero fill, so that the zero found in out[0] afterwards must have been written by the
  // failed call.
  std::memset(out, 0xAA, sizeof out);
  len = sizeof out;
  EXPECT_EQ(cbc->decrypt(bad.data(), bad.size(), out, len), status::failure);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out[0], 0);
  // Padding off: a partial block is refused, whole blocks pass unpadded.
  ASSERT_EQ(cbc->set_padding(false), status::ok);
  // The padding setting outlives an init: it is switched off once and holds for both encryptions
  // below.
  ASSERT_EQ(cbc->encrypt_init(*key_, iv, 16), status::ok);
  len = sizeof out;
  EXPECT_EQ(cbc->encrypt(plain, 15, out, len), status::invalid_argument);
  ASSERT_EQ(cbc->encrypt_init(*key_, iv, 16), status::ok);
  // The same capacity was too small above with padding on; now 16 bytes in give 16 out.
  len = 16;
  EXPECT_EQ(cbc->encrypt(plain, 16, out, len), status::ok);
  EXPECT_EQ(len, 16u);
}

// Feeds 48 bytes in three calls and compares them with OpenSSL's single call, so chaining must
// carry over from one call to the next.
TEST_F(ToolkitObjects, UpdateGivesExactlyOneBlockPerBlock) {
  const uint8_t iv[16] = {5};
  const bytes plain(48, 0x33);
  for (auto [id, name] :
       {std::pair{150, "AES-256-CBC"}, std::pair{152, "AES-256-CFB"}, std::pair{149, "AES-256-ECB"}}) {
    auto c = cipher(id);
    ASSERT_EQ(c->set_padding(false), status::ok);
    // Decryption runs over the same plain bytes as if they were cipher text. Without padding,
    // whole blocks of any content decrypt, and OpenSSL is given the same input.
    for (bool encrypt : {true, false}) {
      ASSERT_EQ(encrypt ? c->encrypt_init(*key_, iv, 16) : c->decrypt_init(*key_, iv, 16), status::ok);
      bytes out;
      for (std::size_t at = 0; at < plain.size(); at += 16) {
        uint8_t block[16];
        std::size_t len = 16;
        ASSERT_EQ(c->update(plain.data() + at, 16, block, len), status::ok) << name;
        // With padding on, decryption would have to hold back a block in case it was the last;
        // with padding off nothing is delayed.
        ASSERT_EQ(len, 16u) << name;
        out.insert(out.end(), block, block + 16);
      }
      EXPECT_EQ(out, evp(name, encrypt, plain, iv, false)) << name;
    }
  }
}

TEST_F(ToolkitObjects, DigestsOfFips180Examples) {
  struct row {
    int32_t id;
    const char* abc;
    const char* empty;
  };
  // FIPS 180-4 examples ("abc") and the digests of the empty message.
  for (const row& r :
       {row{64, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        row{162, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}) {
    digest_ptr md;
    ASSERT_EQ(digest::create(*crypto_, r.id, 0, md), status::ok);
    // Room for the longer digest of 32 bytes; the one of id 64 fills 20.
    uint8_t out[32];
    for (auto [data, n, expected] : {std::tuple{reinterpret_cast<const uint8_t*>("abc"), 3, r.abc},
                                     std::tuple{reinterpret_cast<const uint8_t*>(""), 0, r.empty}}) {
      // Starts a new message on the same object, so the second digest must not depend on the
      // first.
      ASSERT_EQ(md->init(), status::ok);
      ASSERT_EQ(md->update(data, static_cast<std::size_t>(n)), status::ok);
      std::size_t len = sizeof out;
      ASSERT_EQ(md->final(out, len), status::ok);
      EXPECT_EQ(test::to_hex(out, len), expected);
    }
    ASSERT_EQ(md->init(), status::ok);
    EXPECT_EQ(md->update(nullptr, 0), status::invalid_argument);  // null data, also with length 0
    // One byte short of the digest, 19 for id 64 and 31 for id 162, must be refused rather than
    // cut off.
    std::size_t small = md->length() - 1;
    EXPECT_EQ(md->final(out, small), status::buffer_too_small);
  }
}

TEST_F(ToolkitObjects, Pbkdf2HmacSha1OfRfc6070) {
  key_derivation_ptr kdf;
  ASSERT_EQ(key_derivation::create(*crypto_, 4140, 0, kdf), status::ok);
  ASSERT_EQ(kdf->set_iteration_count(2), status::ok);
  // derive takes no length of its own and fills as many bytes as are set here, so out must be at
  // least this long.
  ASSERT_EQ(kdf->set_key_length(20), status::ok);
  ASSERT_EQ(kdf->set_password(reinterpret_cast<const uint8_t*>("password"), 8), status::ok);
  ASSERT_EQ(kdf->set_salt(reinterpret_cast<const uint8_t*>("salt"), 4), status::ok);
  uint8_t out[20];
  ASSERT_EQ(kdf->derive(out), status::ok);
  EXPECT_EQ(test::to_hex(out, 20), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  // From here on the setters are tested alone; no key is derived from these values.
  EXPECT_EQ(kdf->set_iteration_count(0), status::invalid_argument);
  EXPECT_EQ(kdf->set_key_length(0), status::invalid_argument);
  EXPECT_EQ(kdf->set_password(nullptr, 1), status::invalid_argument);
  EXPECT_EQ(kdf->set_salt(nullptr, 0), status::ok);  // the empty salt
  key_derivation_ptr unset;
  ASSERT_EQ(key_derivation::create(*crypto_, 4140, 0, unset), status::ok);
  // Nothing has been set on this object, so there is nothing to derive from and no default steps
  // in.
  EXPECT_EQ(unset->derive(out), status::not_initialised);
}

}  // namespace
}  // namespace qel::toolkit
