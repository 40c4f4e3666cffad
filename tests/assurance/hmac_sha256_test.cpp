// HMAC-SHA-256 on the library's own SHA-256: RFC 4231, OpenSSL's HMAC for key
// lengths around the block size, and the long outputs (value, then inner digest).
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assurance/hmac_sha256.h"
#include "support/hex.h"

namespace {

using qel::hmac_sha256;
using qel::test::from_hex;
using qel::test::to_hex;

// Runs the library's HMAC in one pass, init, update and final, and asks for m bytes of output; m
// may differ from the 32 bytes of the plain value.
std::vector<uint8_t> mac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, std::size_t m) {
  hmac_sha256 h;
  h.init(key.data(), key.size());
  h.update(data.data(), data.size());
  std::vector<uint8_t> out(m);
  h.final(out.data(), m);
  return out;
}

// The reference value from OpenSSL in a single call, 32 bytes long for SHA-256. An empty vector
// may give a null data pointer, so a dummy byte stands in for it.
std::vector<uint8_t> openssl_hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(32);
  unsigned len = 0;
  static const uint8_t none = 0;  // OpenSSL refuses a null key even of length 0
  HMAC(EVP_sha256(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
       data.empty() ? &none : data.data(), data.size(), out.data(), &len);
  out.resize(len);
  return out;
}

// The braces choose the constructor from two iterators, since pointers cannot become uint8_t
// elements. The terminating zero is not copied.
std::vector<uint8_t> text(const char* s) { return {s, s + std::char_traits<char>::length(s)}; }

TEST(HmacSha256, Rfc4231TestCases) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* expected;
  };
  // 131 bytes is more than the 64-byte block of SHA-256, so HMAC hashes this key first and uses
  // the digest as the key.
  const std::vector<uint8_t> aa131(131, 0xaa);
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::vector<uint8_t>(20, 0x0c), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {aa131, text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {aa131,
       text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 1;
  for (const Case& c : cases) {
    // Two hex digits stand for one byte: the truncation case has 32 digits and asks for m = 16,
    // the others have 64 and ask for 32.
    const std::size_t m = std::char_traits<char>::length(c.expected) / 2;
    EXPECT_EQ(to_hex(mac(c.key, c.data, m)), c.expected) << "test case " << number;
    // OpenSSL returns the full 32 bytes here, so its hex form is cut to the same 2 * m digits.
    // This checks the expected strings as well as the library.
    EXPECT_EQ(to_hex(openssl_hmac(c.key, c.data)).substr(0, 2 * m), c.expected) << "test case " << number;
    ++number;
  }
}

TEST(HmacSha256, AgreesWithOpenSslForKeysAroundTheBlockSize) {
  // A fixed seed gives the same keys and data on each run, so a failing pair of lengths can be
  // reproduced.
  std::mt19937 rng(4);
  // Up to 64 bytes the key is padded with zeros to a block, above that it is hashed first; 63, 64
  // and 65 lie on both sides of that switch.
  for (std::size_t key_length : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200}) {
    // 55 is the longest tail that still fits in one SHA-256 block with its padding (55 + 1 + 8 =
    // 64); 64 fills a block exactly and pushes the padding into another.
    for (std::size_t data_length : {0, 1, 55, 64, 100, 1000}) {
      std::vector<uint8_t> key(key_length), data(data_length);
      for (auto& b : key) {
        b = static_cast<uint8_t>(rng());
      }
      for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
      }
      EXPECT_EQ(mac(key, data, 32), openssl_hmac(key, data))
          << "key " << key_length << " data " << data_length;
    }
  }
}

// Outputs longer than 32 bytes continue with the inner digest H((K ^ ipad) || data).
TEST(HmacSha256, OutputLengthsUpTo64TakeTheInnerDigestAfterTheValue) {
  const std::vector<uint8_t> key = text("integrity key of 32 bytes.......");
  const std::vector<uint8_t> data = text("module bytes");
  // The inner hash starts with one block of key XOR 0x36. Bytes past the end of the key count as
  // zero and stay 0x36. This direct XOR holds only for keys of at most 64 bytes; a longer key
  // would also run past this vector.
  std::vector<uint8_t> inner_input(64, 0x36);
  for (std::size_t i = 0; i < key.size(); ++i) {
    inner_input[i] ^= key[i];
  }
  inner_input.insert(inner_input.end(), data.begin(), data.end());
  std::vector<uint8_t> expected = openssl_hmac(key, data);
  // Grown to 64 bytes: the HMAC value stays in bytes 0 to 31 and the inner digest is written into
  // bytes 32 to 63.
  expected.resize(64);
  SHA256(inner_input.data(), inner_input.size(), expected.data() + 32);
  // Each output must be a prefix of the same 64 bytes. 33, for example, is the whole value plus
  // the first byte of the inner digest.
  for (std::size_t m : {1, 16, 31, 32, 33, 48, 63, 64}) {
    EXPECT_EQ(mac(key, data, m), std::vector<uint8_t>(expected.begin(), expected.begin() + m)) << m;
  }
}

TEST(HmacSha256, NullDataAddsNothingAndUpdatesMayBeSplit) {
  const std::vector<uint8_t> key(32, 0x42);
  const std::vector<uint8_t> data =
      text("abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789");
  hmac_sha256 h;
  h.init(key.data(), key.size());
  // A null pointer must be ignored together with its length: if the 100 were added to the message
  // length, the padding and so the result would differ.
  h.update(nullptr, 100);
  // 72 single-byte updates, so the collected bytes fill a 64-byte block partway and 8 more follow
  // it.
  for (uint8_t b : data) {
    h.update(&b, 1);
  }
  uint8_t out[32];
  h.final(out, 32);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 32), openssl_hmac(key, data));
}

}  // namespace
