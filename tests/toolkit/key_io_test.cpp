// Key reading and writing of the toolkit against OpenSSL's own encodings.
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "algorithms/resource_lists.h"
#include "toolkit/asymmetric_cipher.h"
#include "toolkit/key_io.h"

namespace qel::toolkit {
namespace {

using bytes = std::vector<uint8_t>;

// Collects the output of an OpenSSL i2d function. Given a pointer to null, such a function
// allocates the buffer itself and returns its length; the buffer then belongs to the caller and is
// released with OPENSSL_free.
template <class F>
bytes der(F&& i2d) {
  unsigned char* p = nullptr;
  const int n = i2d(&p);
  EXPECT_GT(n, 0);
  // On failure n is not positive and p is still null, so the range is empty rather than invalid.
  bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

// Generating an RSA key is slow, so one key and its four encodings are made once and shared by the
// tests, which only read them. The library and key contexts are made anew for each test.
class ToolkitKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = EVP_RSA_gen(2048);
    ASSERT_NE(key_, nullptr);
    // For an RSA key, i2d_PrivateKey and i2d_PublicKey give the bare PKCS#1 structures, while
    // i2d_PUBKEY wraps the public key in a SubjectPublicKeyInfo that also names the algorithm.
    pkcs1_ = der([](unsigned char** p) { return i2d_PrivateKey(key_, p); });
    public_pkcs1_ = der([](unsigned char** p) { return i2d_PublicKey(key_, p); });
    spki_ = der([](unsigned char** p) { return i2d_PUBKEY(key_, p); });
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_);
    pkcs8_ = der([info](unsigned char** p) { return i2d_PKCS8_PRIV_KEY_INFO(info, p); });
    // The structure is separate from key_ and is no longer needed once it is encoded.
    PKCS8_PRIV_KEY_INFO_free(info);
  }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  void SetUp() override {
    ASSERT_EQ(library_context::create(converter_resource_list, 0, library_), status::ok);
    ASSERT_EQ(key_context::create(*library_, 0, 6, keys_), status::ok);
  }
  // Returns a value, so its checks are EXPECT: ASSERT works only in functions returning void.
  memory_stream_ptr stream_with(const bytes& b) {
    memory_stream_ptr s;
    EXPECT_EQ(memory_stream::create(s), status::ok);
    EXPECT_EQ(s->write(b.data(), b.size()), static_cast<int64_t>(b.size()));
    return s;
  }
  // Takes everything pending, which leaves the stream empty. The tests rely on that when they
  // write several forms to one stream in turn.
  static bytes drain(memory_stream& s) {
    bytes out(s.pending());
    EXPECT_EQ(s.read(out.data(), out.size()), static_cast<int64_t>(out.size()));
    return out;
  }

  // Static because SetUpTestSuite runs before any fixture object exists; TearDownTestSuite frees
  // it.
  static inline EVP_PKEY* key_ = nullptr;
  static inline bytes pkcs1_, public_pkcs1_, spki_, pkcs8_;
  library_context_ptr library_;
  key_context_ptr keys_;
};

TEST_F(ToolkitKeys, PlainKeyReadsAsIsAndPkcs8IsKeptUntilDecoded) {
  key_object_ptr key;
  auto in = stream_with(pkcs1_);
  ASSERT_EQ(read_private_key(*in, *keys_, key_format::binary, key), status::ok);
  ASSERT_NE(key->native(), nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key->native(), key_), 1);

  in = stream_with(pkcs8_);
  // The wrapped form is recognised but not decoded: the status is pkcs8_kept rather than ok, the
  // key object exists, and native() stays null until decode_pkcs8.
  ASSERT_EQ(read_private_key(*in, *keys_, key_format::binary, key), status::pkcs8_kept);
  EXPECT_TRUE(key->holds_pkcs8());
  EXPECT_EQ(key->native(), nullptr);
  ASSERT_EQ(decode_pkcs8(*key), status::ok);
  EXPECT_EQ(EVP_PKEY_eq(key->native(), key_), 1);

  memory_stream_ptr out;
  ASSERT_EQ(memory_stream::create(out), status::ok);
  ASSERT_EQ(write_private_key(*out, *key, key_format::binary, 0), status::ok);
  // The key came in as PKCS#8 and goes out as PKCS#1, so binary means the bare structure whatever
  // the source was. The container format gives PKCS#8 for the private and SubjectPublicKeyInfo for
  // the public half.
  EXPECT_EQ(drain(*out), pkcs1_);
  ASSERT_EQ(write_private_key(*out, *key, key_format::container, 0), status::ok);
  EXPECT_EQ(drain(*out), pkcs8_);
  ASSERT_EQ(write_public_key(*out, *key, key_format::binary, 0), status::ok);
  EXPECT_EQ(drain(*out), public_pkcs1_);
  ASSERT_EQ(write_public_key(*out, *key, key_format::container, 0), status::ok);
  EXPECT_EQ(drain(*out), spki_);
}

TEST_F(ToolkitKeys, DerReadersTakeExactlyTheirOwnForm) {
  key_object_ptr key;
  ASSERT_EQ(read_private_key_der(*keys_, pkcs1_.data(), pkcs1_.size(), key), status::ok);
  EXPECT_EQ(EVP_PKEY_eq(key->native(), key_), 1);
  ASSERT_EQ(read_public_key_der(*keys_, public_pkcs1_.data(), public_pkcs1_.size(), key), status::ok);
  EXPECT_EQ(EVP_PKEY_eq(key->native(), key_), 1);
  EXPECT_NE(read_private_key_der(*keys_, pkcs8_.data(), pkcs8_.size(), key), status::ok);
  // key still held the public key read just before, so this shows that a failed read empties it.
  EXPECT_FALSE(key);
  // The input must be one complete encoding: a byte too few and, below, a byte too many are both
  // refused.
  EXPECT_NE(read_private_key_der(*keys_, pkcs1_.data(), pkcs1_.size() - 1, key), status::ok);
  bytes trailing = pkcs1_;
  trailing.push_back(0);
  EXPECT_NE(read_private_key_der(*keys_, trailing.data(), trailing.size(), key), status::ok);
  // Holds the same public key, but in its wrapper, which this reader does not unwrap.
  EXPECT_NE(read_public_key_der(*keys_, spki_.data(), spki_.size(), key), status::ok);
}

// Follows one cipher through its states: unbound, bound for the size only, fully bound, and
// unbound again after a refused binding.
TEST_F(ToolkitKeys, SizeOnlyBindingAnswersTheBlockSizeAndEncryptsNothing) {
  library_context_ptr library;
  crypto_context_ptr crypto;
  key_context_ptr keys;
  asymmetric_cipher_ptr cipher;
  key_object_ptr key;
  ASSERT_EQ(library_context::create(service_resource_list, 0, library), status::ok);
  ASSERT_EQ(crypto_context::create(*library, 0, crypto), status::ok);
  ASSERT_EQ(key_context::create(*library, 0, 6, keys), status::ok);
  ASSERT_EQ(read_public_key_der(*keys, public_pkcs1_.data(), public_pkcs1_.size(), key), status::ok);
  ASSERT_EQ(asymmetric_cipher::create(*crypto, 6, asymmetric_operation::public_encrypt, cipher), status::ok);
  uint32_t size = 0;
  EXPECT_EQ(cipher->block_size(size), status::not_initialised);
  ASSERT_EQ(cipher->init_block_size_only(*key), status::ok);
  ASSERT_EQ(cipher->block_size(size), status::ok);
  // A 2048-bit modulus takes 2048 / 8 = 256 bytes.
  EXPECT_EQ(size, 256u);
  uint8_t out[256];
  std::size_t written = sizeof out;
  EXPECT_EQ(cipher->encrypt(out, 1, out, written), status::not_initialised);
  // A full init after it encrypts; an empty key object binds nothing.
  ASSERT_EQ(cipher->init(*key), status::ok);
  EXPECT_EQ(cipher->encrypt(out, 1, out, written), status::ok);
  key_object_ptr empty;
  ASSERT_EQ(key_object::create_empty(*keys, empty), status::ok);
  EXPECT_EQ(cipher->init_block_size_only(*empty), status::invalid_argument);
  // The full init above had bound a key; the refused binding drops it instead of leaving the old
  // one in use.
  EXPECT_EQ(cipher->block_size(size), status::not_initialised);
}

TEST_F(ToolkitKeys, StreamsRefuseNullAndReadEmptyAsZero) {
  memory_stream_ptr s;
  ASSERT_EQ(memory_stream::create(s), status::ok);
  // Null is refused even with length 0, whereas reading an empty stream gives 0 and is no error.
  EXPECT_EQ(s->write(nullptr, 0), -1);
  uint8_t buf[4];
  EXPECT_EQ(s->read(buf, sizeof buf), 0);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(s->write(abc, 3), 3);
  EXPECT_EQ(s->read(buf, 2), 2);
  EXPECT_EQ(s->pending(), 1u);
  // Asks for 4 bytes with 1 left: the read is short, and 'c' shows that it went on where the last
  // one stopped.
  EXPECT_EQ(s->read(buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'c');
  key_context_ptr other;
  EXPECT_EQ(key_context::create(*library_, 0, 116, other),
            status::invalid_argument);  // DSA is no key context type
}

}  // namespace
}  // namespace qel::toolkit
