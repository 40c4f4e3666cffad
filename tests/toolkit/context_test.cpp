// Library contexts over resource lists, crypto contexts and the fault seam.
#include <cstring>

#include <gtest/gtest.h>

#include "algorithms/resource_lists.h"
#include "toolkit/context.h"
#include "toolkit/digest.h"
#include "toolkit/fault_seam.h"
#include "toolkit/key_derivation.h"
#include "toolkit/symmetric_cipher.h"

namespace qel::toolkit {
namespace {

// The contexts a test needs, built in order because the crypto context is created from the library
// context. Members are destroyed in reverse, so crypto goes first. The checks are EXPECT, since
// fatal assertions cannot be used in a constructor.
struct pair {
  library_context_ptr library;
  crypto_context_ptr crypto;
  explicit pair(const resource_list& list) {
    EXPECT_EQ(library_context::create(list, 0, library), status::ok);
    EXPECT_EQ(crypto_context::create(*library, 0, crypto), status::ok);
  }
};

// The list is searched by class and id together: 150 is accepted as a cipher but refused as a
// digest, and 64 the other way round.
TEST(ToolkitContext, ObjectsExistOnlyForPairsOfTheList) {
  pair p(service_resource_list);
  symmetric_cipher_ptr cipher;
  digest_ptr md;
  key_derivation_ptr kdf;
  for (int32_t id : {149, 150, 152}) {
    EXPECT_EQ(symmetric_cipher::create(*p.crypto, id, 0, cipher), status::ok) << id;
  }
  for (int32_t id : {142, 151, 64, 0, -1}) {  // AES_128_CBC, AES_256_OFB, a digest id, NULL, UNKNOWN
    EXPECT_EQ(symmetric_cipher::create(*p.crypto, id, 0, cipher), status::not_provided) << id;
    // The loop before left a cipher in this pointer, so the check also shows that a refused create
    // empties it.
    EXPECT_FALSE(cipher);
  }
  EXPECT_EQ(digest::create(*p.crypto, 64, 0, md), status::ok);
  EXPECT_EQ(digest::create(*p.crypto, 162, 0, md), status::ok);
  for (int32_t id : {163, 4, 4098, 150}) {  // SHA384, MD5, HMAC_SHA1, a cipher id
    EXPECT_EQ(digest::create(*p.crypto, id, 0, md), status::not_provided) << id;
  }
  EXPECT_EQ(key_derivation::create(*p.crypto, 4140, 0, kdf), status::ok);
  EXPECT_EQ(key_derivation::create(*p.crypto, 4142, 0, kdf), status::not_provided);  // PBKDF2_HMAC_SHA256
  // Id 150 was accepted above with flags 0, so the refusal comes from the flags alone.
  EXPECT_EQ(symmetric_cipher::create(*p.crypto, 150, 1, cipher), status::invalid_argument);  // flags
}

TEST(ToolkitContext, AListWithoutAPairRefusesItEvenWhenImplemented) {
  constexpr resource_entry only_sha256[] = {{object_class::digest, 162}};
  const resource_list list{only_sha256};
  // With this one-entry list, ids 64 and 150 are refused although the service list grants both in
  // the test above.
  pair p(list);
  digest_ptr md;
  symmetric_cipher_ptr cipher;
  EXPECT_EQ(digest::create(*p.crypto, 162, 0, md), status::ok);
  EXPECT_EQ(digest::create(*p.crypto, 64, 0, md), status::not_provided);
  EXPECT_EQ(symmetric_cipher::create(*p.crypto, 150, 0, cipher), status::not_provided);
  // The two built-in lists differ: 4155 is in the service list and not in the converter list,
  // which has 4112.
  EXPECT_TRUE(service_resource_list.provides(object_class::key_generation, 4155));
  EXPECT_FALSE(converter_resource_list.provides(object_class::key_generation, 4155));
  EXPECT_TRUE(converter_resource_list.provides(object_class::key_generation, 4112));
}

TEST(ToolkitFaultSeam, FailsTheNamedStepAtTheChosenPassing) {
  library_context_ptr library;
  {
    // Counts passings of the named step from 1 and fails just the second: the three creates below
    // give ok, injected_failure, ok.
    seams::scoped_step_failure fault("library_context.create", 2);
    EXPECT_EQ(library_context::create(service_resource_list, 0, library), status::ok);
    EXPECT_FALSE(fault.fired());
    EXPECT_EQ(library_context::create(service_resource_list, 0, library), status::injected_failure);
    // The first create had filled this pointer; the injected failure empties it as a real one
    // would.
    EXPECT_FALSE(library);
    EXPECT_TRUE(fault.fired());
    // Succeeds again while the fault is still in scope, and refills library for the crypto context
    // steps below.
    EXPECT_EQ(library_context::create(service_resource_list, 0, library), status::ok);
  }
  crypto_context_ptr crypto;
  {
    seams::scoped_step_failure fault("crypto_context.create", 0);  // every passing
    EXPECT_EQ(crypto_context::create(*library, 0, crypto), status::injected_failure);
    EXPECT_EQ(crypto_context::create(*library, 0, crypto), status::injected_failure);
  }
  EXPECT_EQ(crypto_context::create(*library, 0, crypto), status::ok);  // removed with its scope
}

TEST(ToolkitFaultSeam, TraceRecordsEveryStepInOrder) {
  // Must exist before the pair, whose constructor already passes the first two expected steps.
  seams::scoped_step_trace trace;
  pair p(service_resource_list);
  digest_ptr md;
  ASSERT_EQ(digest::create(*p.crypto, 64, 0, md), status::ok);
  EXPECT_EQ(md->init(), status::ok);
  const std::vector<std::string> expected = {"library_context.create", "crypto_context.create",
                                             "digest.create", "digest.init"};
  // Compares the whole list, so an extra, absent or reordered step fails the test.
  EXPECT_EQ(trace.steps(), expected);
}

// Encrypts the same input twice, the second time with a hook that alters the output, and expects
// the two results to differ in exactly the bit the hook flips.
TEST(ToolkitFaultSeam, TamperChangesCipherOutput) {
  struct flip {
    static void hook(void*, const char* step, unsigned char* out, std::size_t n) {
      // The length test keeps index 16 inside the output; the step name leaves other steps
      // untouched.
      if (std::string(step) == "cipher.update" && n > 16) {
        out[16] ^= 1;  // the second block
      }
    }
  };
  pair p(service_resource_list);
  symmetric_cipher_ptr cipher;
  ASSERT_EQ(symmetric_cipher::create(*p.crypto, 150, 0, cipher), status::ok);
  const uint8_t key_bytes[32] = {1};
  const uint8_t iv[16] = {2};
  secret_key_ptr key;
  ASSERT_EQ(secret_key::create(*p.library, key_bytes, 32, key), status::ok);
  uint8_t in[32] = {}, clean[32], tampered[32];
  for (uint8_t* out : {clean, tampered}) {
    // Without padding, 32 bytes in give 32 bytes out, which is just what the buffers hold.
    ASSERT_EQ(cipher->set_padding(false), status::ok);
    // Starting again from the same key and IV makes both runs equal but for the hook.
    ASSERT_EQ(cipher->encrypt_init(*key, iv, 16), status::ok);
    if (out == tampered) {
      seams::set_tamper_hook(&flip::hook, nullptr);
    }
    std::size_t n = 32;
    ASSERT_EQ(cipher->update(in, 32, out, n), status::ok);
    EXPECT_EQ(n, 32u);
    // The hook is not tied to a scope, so it is removed by hand before anything else uses a
    // cipher.
    seams::set_tamper_hook(nullptr, nullptr);
  }
  EXPECT_EQ(std::memcmp(clean, tampered, 16), 0);
  EXPECT_EQ(clean[16] ^ tampered[16], 1);
}

}  // namespace
}  // namespace qel::toolkit
