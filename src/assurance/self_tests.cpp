/*
 * Runs four groups of cryptographic self tests, for AES, RSA key generation, the random generator
 * and the digests, and puts the module in its error state at the first group that fails.
 * run_self_tests() calls the groups through run_group(), which turns an exception into a failure,
 * so a group returns false for a wrong answer and throws through fail() when a preparatory step
 * fails. Each group builds its own library context over the service resource list and shares no
 * toolkit object with the others.
 */
#include "assurance/self_tests.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "algorithms/pairwise_consistency.h"
#include "algorithms/resource_lists.h"
#include "core/module_state.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/context.h"
#include "toolkit/digest.h"
#include "toolkit/drbg.h"
#include "toolkit/key.h"
#include "toolkit/rsa_key_generation.h"
#include "toolkit/secret_key.h"
#include "toolkit/symmetric_cipher.h"

namespace qel {
namespace {

namespace tk = toolkit;

#if defined(QEL_TEST_SEAMS)
// Atomic because the hook may be set on one thread while another reads it; null means no tracing.
std::atomic<void (*)(const char*, uint32_t)> trace_hook{nullptr};
#endif

// ---- known answers -----------------------------------------------------------------

// NIST SP 800-38A, appendix F: the AES-256 key, the four plaintext blocks, and the
// IVs and ciphertexts of F.1.5 (ECB), F.2.5 (CBC) and F.3.13 (CFB128).
constexpr uint8_t aes_key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                 0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
constexpr uint8_t aes_plaintext[64] = {
    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
    0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
    0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};
// ECB uses no IV; this only fills the argument that aes_test() passes in every case.
constexpr uint8_t zero_iv[16] = {};
constexpr uint8_t counting_iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr uint8_t ecb_ciphertext[64] = {
    0xf3, 0xee, 0xd1, 0xbd, 0xb5, 0xd2, 0xa0, 0x3c, 0x06, 0x4b, 0x5a, 0x7e, 0x3d, 0xb1, 0x81, 0xf8,
    0x59, 0x1c, 0xcb, 0x10, 0xd4, 0x10, 0xed, 0x26, 0xdc, 0x5b, 0xa7, 0x4a, 0x31, 0x36, 0x28, 0x70,
    0xb6, 0xed, 0x21, 0xb9, 0x9c, 0xa6, 0xf4, 0xf9, 0xf1, 0x53, 0xe7, 0xb1, 0xbe, 0xaf, 0xed, 0x1d,
    0x23, 0x30, 0x4b, 0x7a, 0x39, 0xf9, 0xf3, 0xff, 0x06, 0x7d, 0x8d, 0x8f, 0x9e, 0x24, 0xec, 0xc7};
constexpr uint8_t cbc_ciphertext[64] = {
    0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6,
    0x9c, 0xfc, 0x4e, 0x96, 0x7e, 0xdb, 0x80, 0x8d, 0x67, 0x9f, 0x77, 0x7b, 0xc6, 0x70, 0x2c, 0x7d,
    0x39, 0xf2, 0x33, 0x69, 0xa9, 0xd9, 0xba, 0xcf, 0xa5, 0x30, 0xe2, 0x63, 0x04, 0x23, 0x14, 0x61,
    0xb2, 0xeb, 0x05, 0xe2, 0xc3, 0x9b, 0xe9, 0xfc, 0xda, 0x6c, 0x19, 0x07, 0x8c, 0x6a, 0x9d, 0x1b};
constexpr uint8_t cfb_ciphertext[64] = {
    0xdc, 0x7e, 0x84, 0xbf, 0xda, 0x79, 0x16, 0x4b, 0x7e, 0xcd, 0x84, 0x86, 0x98, 0x5d, 0x38, 0x60,
    0x39, 0xff, 0xed, 0x14, 0x3b, 0x28, 0xb1, 0xc8, 0x32, 0x11, 0x3c, 0x63, 0x31, 0xe5, 0x40, 0x7b,
    0xdf, 0x10, 0x13, 0x24, 0x15, 0xe5, 0x4b, 0x92, 0xa1, 0x3e, 0xd0, 0xa8, 0x26, 0x7a, 0xe2, 0xf9,
    0x75, 0xa3, 0x85, 0x74, 0x1a, 0xb9, 0xce, 0xf8, 0x20, 0x31, 0x62, 0x3d, 0x55, 0xb1, 0xe4, 0x71};

// FIPS 180-4 examples (via the NIST example values): digests of "abc".
constexpr uint8_t abc[3] = {'a', 'b', 'c'};
constexpr uint8_t sha1_abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                  0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
constexpr uint8_t sha256_abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                    0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                    0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// ---- handles with a shared count ---------------------------------------------------

// Every toolkit handle of a run is held by a shared owner; an object's owner keeps a
// copy of the owner of the context it was made in, so a context goes only after
// every object made in it, however the run ends.
template <class T>
using held = std::shared_ptr<T>;

// The deleter captures a copy of parent, which goes only after delete p has run. If allocating the
// shared count throws, shared_ptr itself calls the deleter, so the released object does not leak.
template <class T, class Parent>
held<T> hold(std::unique_ptr<T> object, const held<Parent>& parent) {
  return held<T>(object.release(), [parent](T* p) { delete p; });
}

// run_group() catches what is thrown here and drops the message; the effect is to end the group
// early.
[[noreturn]] void fail(const char* message) {
  throw QEL_initialization_exception(message, error_initialization);
}

// The root of every ownership chain in a group: it has no parent to keep alive, so the plain
// conversion from the unique pointer is enough.
held<tk::library_context> new_library() {
  tk::library_context_ptr library;
  if (failed(tk::library_context::create(service_resource_list, 0, library))) {
    fail("Unable to create library context");
  }
  return held<tk::library_context>(std::move(library));
}

held<tk::crypto_context> new_crypto(const held<tk::library_context>& library) {
  tk::crypto_context_ptr crypto;
  if (failed(tk::crypto_context::create(*library, 0, crypto))) {
    fail("Unable to create cryptographic context");
  }
  return hold(std::move(crypto), library);
}

// ---- the groups --------------------------------------------------------------------

struct aes_case {
  int32_t algorithm;
  const uint8_t* iv;
  const uint8_t* ciphertext;
};

// Sends four blocks one by one through the same cipher state, so for CBC and CFB the chaining from
// block to block is tested as well. A wrong length or byte answers false at once; only a failing
// update() throws.
bool blocks_pass(tk::symmetric_cipher& cipher, const uint8_t* in, const uint8_t* expected) {
  for (int block = 0; block < 4; ++block) {
    uint8_t out[16] = {};
    std::size_t length = sizeof out;
    if (failed(cipher.update(in + 16 * block, 16, out, length))) {
      fail("Unable to initialize encryption object");
    }
    if (length != 16 || std::memcmp(out, expected + 16 * block, 16) != 0) {
      return false;
    }
  }
  return true;
}

// Checks one mode in both directions, in a crypto context of its own, with a single cipher object
// that is initialised twice.
bool aes_test(const held<tk::library_context>& library, const held<tk::secret_key>& key,
              const aes_case& test) {
  const held<tk::crypto_context> crypto = new_crypto(library);
  tk::symmetric_cipher_ptr made;
  if (failed(tk::symmetric_cipher::create(*crypto, test.algorithm, 0, made))) {
    fail("Failed to create the cypher object");
  }
  const held<tk::symmetric_cipher> cipher = hold(std::move(made), crypto);
  // blocks_pass() wants 16 bytes out for every 16 in and no finishing call follows, so padding
  // must not add or hold back a block.
  if (failed(cipher->set_padding(false))) {
    fail("Failed to disable padding");
  }
  if (failed(cipher->encrypt_init(*key, test.iv, 16))) {
    fail("Failed to initialise cipher");
  }
  const bool encrypted = blocks_pass(*cipher, aes_plaintext, test.ciphertext);
  // Starts again from the original IV, since encrypting four blocks has moved the chaining state
  // on. A wrong ciphertext is remembered in encrypted and skips the decryption itself, but not
  // this call.
  if (failed(cipher->decrypt_init(*key, test.iv, 16))) {
    fail("Failed to initialise cipher");
  }
  return encrypted && blocks_pass(*cipher, test.ciphertext, aes_plaintext);
}

bool symmetric_group() {
  const held<tk::library_context> library = new_library();
  tk::secret_key_ptr made;
  if (failed(tk::secret_key::create(*library, aes_key, sizeof aes_key, made))) {
    fail("Failed to create key");
  }
  // The key hangs on the library context and not on a crypto context, so the three cases can share
  // it although each makes its own crypto context.
  const held<tk::secret_key> key = hold(std::move(made), library);
  const aes_case cases[] = {{tk::ids::aes_256_ecb, zero_iv, ecb_ciphertext},
                            {tk::ids::aes_256_cbc, counting_iv, cbc_ciphertext},
                            {tk::ids::aes_256_cfb, counting_iv, cfb_ciphertext}};
  for (const aes_case& test : cases) {
    if (!aes_test(library, key, test)) {
      return false;
    }
  }
  return true;
}

// Generates a fresh key pair, for which no fixed answer can exist, and so judges it by whether the
// two halves work together.
bool rsa_group() {
  const held<tk::library_context> library = new_library();
  const held<tk::crypto_context> crypto = new_crypto(library);
  // The generation draws from the context's own random state, unseeded here.
  tk::context_random_ptr random_made;
  tk::key_context_ptr keys_made;
  tk::key_object_ptr key_made;
  tk::rsa_key_generation_ptr generation;
  if (failed(tk::context_random::get(*crypto, 0, random_made))) {
    fail("Failed to create key");
  }
  const held<tk::context_random> random = hold(std::move(random_made), crypto);
  if (failed(tk::key_context::create(*library, 0, tk::ids::rsa_pkcs1, keys_made))) {
    fail("Failed to create key");
  }
  const held<tk::key_context> keys = hold(std::move(keys_made), library);
  if (failed(tk::key_object::create_empty(*keys, key_made))) {
    fail("Failed to create key");
  }
  // The key lives on the random state's library context: it holds that owner too.
  const auto key_parent =
      std::make_shared<std::pair<held<tk::key_context>, held<tk::context_random>>>(keys, random);
  // hold() takes a single parent, so the pair bundles two owners into one; the key's deleter then
  // keeps both the key context and the random state alive.
  const held<tk::key_object> key = hold(std::move(key_made), key_parent);
  // The chain stops at the first failing step, and the parameters are set before init(). A
  // 2048-bit modulus gives 256-byte ciphertexts, exactly the buffer size in
  // pairwise_consistency_test(), so a larger modulus here needs larger buffers there.
  const bool generated =
      succeeded(
          tk::rsa_key_generation::create(*crypto, tk::ids::rsa_key_generation_fips186_3, 0, generation)) &&
      succeeded(generation->set_parameter(tk::rsa_key_generation::modulus_bits, 2048)) &&
      succeeded(generation->set_parameter(tk::rsa_key_generation::public_exponent, 65537)) &&
      succeeded(generation->set_parameter(tk::rsa_key_generation::prime_count, 2)) &&
      succeeded(generation->init()) && succeeded(generation->generate(*random, *key));
  // Declared before random, keys and key, the generator would otherwise be destroyed after them at
  // the end of the function; here it goes while they still exist, on success and failure alike.
  generation.reset();
  if (!generated) {
    fail("Failed to create key");
  }
  return pairwise_consistency_test(*key, *crypto);
}

bool random_group() {
  const held<tk::library_context> library = new_library();
  const held<tk::crypto_context> crypto = new_crypto(library);
  tk::drbg_ptr made;
  if (failed(tk::drbg::create(*crypto, tk::ids::random_hmac_sha256, 0, made))) {
    fail("Failed to create cryptographic object");
  }
  const held<tk::drbg> drbg = hold(std::move(made), crypto);
  // The verdict is the toolkit's own: no vectors are supplied here, and a failed self test answers
  // false instead of throwing.
  return succeeded(drbg->self_test());
}

bool digest_test(const held<tk::library_context>& library, int32_t algorithm, const uint8_t* expected,
                 std::size_t expected_length) {
  const held<tk::crypto_context> crypto = new_crypto(library);
  tk::digest_ptr made;
  if (failed(tk::digest::create(*crypto, algorithm, 0, made))) {
    fail("Failed to create cryptographic object");
  }
  const held<tk::digest> digest = hold(std::move(made), crypto);
  if (failed(digest->init())) {
    fail("Digest initialization failure");
  }
  if (failed(digest->update(abc, sizeof abc))) {
    fail("Digest update failure");
  }
  uint8_t out[64] = {};
  // Goes in as the capacity of 64 and must come back as the digest's size, 20 for SHA-1 or 32 for
  // SHA-256.
  std::size_t length = sizeof out;
  if (failed(digest->final(out, length))) {
    fail("Digest final failure");
  }
  // The lengths must agree before memcmp runs, or it could read past the end of the expected
  // bytes.
  return length != 0 && length == expected_length && std::memcmp(out, expected, length) == 0;
}

bool digest_group() {
  const held<tk::library_context> library = new_library();
  return digest_test(library, tk::ids::sha1, sha1_abc, sizeof sha1_abc) &&
         digest_test(library, tk::ids::sha256, sha256_abc, sizeof sha256_abc);
}

// Whatever the group still held when it threw is released by unwinding before false is returned.
bool run_group(bool (*group)()) noexcept {
  try {
    return group();
  } catch (...) {
    return false;  // toolkit failures and memory exhaustion alike
  }
}

}  // namespace

// Without QEL_TEST_SEAMS the body is empty, and maybe_unused keeps the idle parameters from
// causing warnings.
void self_test_trace([[maybe_unused]] const char* text, [[maybe_unused]] uint32_t code) noexcept {
#if defined(QEL_TEST_SEAMS)
  // Loaded once, so the pointer tested is the one called even if the hook changes in between.
  if (auto hook = trace_hook.load()) {
    hook(text, code);
  }
#endif
}

#if defined(QEL_TEST_SEAMS)
void seams::set_self_test_trace_hook(void (*hook)(const char*, uint32_t)) noexcept { trace_hook.store(hook); }
#endif

}  // namespace qel

bool QEL_crypto_self_tests::run_self_tests() {
  // The array order is the order of the run; a new group must be added here to take part.
  static constexpr bool (*groups[])() = {&qel::symmetric_group, &qel::rsa_group, &qel::random_group,
                                         &qel::digest_group};
  for (bool (*group)() : groups) {
    if (!qel::run_group(group)) {
      // The error state is entered before the trace, so a hook runs after the change. The
      // remaining groups are skipped: if RSA fails, the random generator and the digests are not
      // tested.
      qel::enter_error_state();
      qel::self_test_trace("Kat self tests failed", qel::error_module_state);
      return false;
    }
  }
  return true;
}
