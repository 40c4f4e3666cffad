// The cryptographic services as seen from a caller that loaded the library at run
// time: digest, encryption round trip, PBKDF2 and PKCS #8 conversion.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"

namespace {

using bytes = std::vector<uint8_t>;

// The empty case is split off so that no pointer from an empty buffer is used.
bytes contents(QELi_buffer* b) { return b->size() == 0 ? bytes{} : bytes(b->data(), b->data() + b->size()); }

// The count is in bytes and is given by the caller, so a literal such as "abc" with 3 goes in
// without its terminator. The tree has to serve buffers, because the new reference is used at
// once.
qel::ref<QELi_buffer> buffer(const qel_abi::Tree& tree, const void* data, uint32_t n) {
  auto b = tree.get<QELi_buffer>(qel::names::buffer);
  b->assign(static_cast<const uint8_t*>(data), n);
  return b;
}

std::string hex(const bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    // The high half goes first, so 0xba becomes 'b' and then 'a'.
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

// The key fixtures of the crypto tests, next to this folder.
bytes fixture(const char* name) {
  // The path is taken from this source file's own name, so the result doesn't depend on the
  // working directory. It is cut at the last forward slash, which must therefore occur in
  // __FILE__.
  std::string dir = __FILE__;
  dir.erase(dir.find_last_of('/'));
  std::ifstream in(dir + "/../crypto/data/" + name, std::ios::binary);
  // An ASSERT can't be used in a function that returns a value. A missing file is reported by name
  // here, and the function goes on to return an empty vector.
  EXPECT_TRUE(in) << name;
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CryptoAbi, Sha256Digest) {
  qel_abi::Tree tree;
  auto digest = tree.get<QELi_crypto_digest_gen>(qel::names::crypto_digest_gen);
  ASSERT_TRUE(digest);
  auto in = buffer(tree, "abc", 3);
  auto out = tree.get<QELi_buffer>(qel::names::buffer);
  digest->compute_digest(in.get(), out.get(), u"SHA256");
  EXPECT_EQ(hex(contents(out.get())), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  if (!qel_abi::catches_library_exceptions) {
    return;
  }
  try {
    digest->compute_digest(in.get(), out.get(), u"MD5");
    FAIL() << "no exception";
  } catch (const QEL_initialization_exception& e) {
    EXPECT_EQ(e.code(), qel::error_initialization);
    EXPECT_STREQ(e.what(), "[0xCC000007] Failed to create digest cryptographic object");
  }
}

TEST(CryptoAbi, EncryptDecryptRoundTrip) {
  qel_abi::Tree tree;
  auto encryptor = tree.get<QELi_crypto_sym_encryptor>(qel::names::crypto_sym_encryptor);
  auto record = tree.get<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
  ASSERT_TRUE(encryptor);
  ASSERT_TRUE(record);
  uint8_t key_bytes[32];
  for (int i = 0; i < 32; ++i) {
    key_bytes[i] = static_cast<uint8_t>(i);
  }
  auto key = buffer(tree, key_bytes, 32);
  auto plain = buffer(tree, "twenty bytes of text", 20);
  auto seed = buffer(tree, "seed", 4);
  for (const char16_t* name : {u"AES-256-CBC", u"AES_256_CFB", u"AES_256_ECB"}) {
    encryptor->encrypt(name, key.get(), plain.get(), record.get(), seed.get());
    EXPECT_EQ(record->plaintext_length(), 20);
    auto back = tree.get<QELi_buffer>(qel::names::buffer);
    encryptor->decrypt(key.get(), record.get(), back.get(), seed.get());
    EXPECT_EQ(contents(back.get()), contents(plain.get()));
  }
  EXPECT_EQ(encryptor->algorithm_id(u"AES-256-CBC"), 150);
  EXPECT_EQ(encryptor->key_length(150), 32);
  record->encrypted_data()->set_size(17, 1);
  record->set_algorithm(150);
  auto out = tree.get<QELi_buffer>(qel::names::buffer);
  if (!qel_abi::catches_library_exceptions) {
    return;
  }
  EXPECT_THROW(encryptor->decrypt(key.get(), record.get(), out.get(), seed.get()),
               QEL_crypto_decryption_exception);
}

TEST(CryptoAbi, Pbkdf2BothInterfaces) {
  qel_abi::Tree tree;
  auto second = tree.get<QELi_crypto_pkcs5_hash_gen2>(qel::names::crypto_pkcs5_hash_gen2);
  auto first = tree.get<QELi_crypto_pkcs5_hash_gen>(qel::names::crypto_pkcs5_hash_gen);
  ASSERT_TRUE(second);
  ASSERT_TRUE(first);
  auto password = buffer(tree, "password", 8);
  auto salt = buffer(tree, "salt", 4);
  auto out = tree.get<QELi_buffer>(qel::names::buffer);
  int32_t algorithm = 0;
  // The arguments after the salt are 4096 iterations and a 20-byte key. The algorithm is an
  // output: it starts at 0 and comes back as 4140.
  second->derive_key(password.get(), salt.get(), 4096, 20, &algorithm, out.get());  // RFC 6070
  EXPECT_EQ(hex(contents(out.get())), "4b007901b765489abead49d926f721d065a429c1");
  EXPECT_EQ(algorithm, 4140);
  // The record is zeroed first, and the caller then sets just the iteration count and the key
  // length. The derived key and the algorithm come back in the same record.
  pkcs5_hash_record record{};
  record.iteration_count = 2;
  record.key_length = 20;
  first->derive_key(password.get(), &record);
  EXPECT_EQ(record.algorithm, 4140);
  // Bytes from index 20 on lie past the requested key length and have to be zero, so no working
  // data shows up behind the key.
  for (uint32_t i = 20; i < sizeof record.derived_key; ++i) {
    ASSERT_EQ(record.derived_key[i], 0);
  }
}

TEST(CryptoAbi, Pkcs8ToRsaPrivateKey) {
  qel_abi::Tree tree;
  auto converter =
      tree.get<QELi_crypto_pkcs8_to_binary_converter>(qel::names::crypto_pkcs8_to_binary_converter);
  ASSERT_TRUE(converter);
  const bytes pkcs8 = fixture("rsa2048.pk8.der");
  auto in = buffer(tree, pkcs8.data(), static_cast<uint32_t>(pkcs8.size()));
  auto out = tree.get<QELi_buffer>(qel::names::buffer);
  converter->convert(in.get(), out.get());
  EXPECT_EQ(contents(out.get()), fixture("rsa2048.pkcs1.der"));
  const bytes pkcs1 = fixture("rsa2048.pkcs1.der");
  auto not_pkcs8 = buffer(tree, pkcs1.data(), static_cast<uint32_t>(pkcs1.size()));
  if (!qel_abi::catches_library_exceptions) {
    return;
  }
  try {
    converter->convert(not_pkcs8.get(), out.get());
    FAIL() << "no exception";
  } catch (const QEL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] not PKCS#8 format");
  }
}

}  // namespace
