// The known-answer self tests: a healthy run, the failure of each group, the order
// and stop at the first failure, the error state, the pair-wise test.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "algorithms/pairwise_consistency.h"
#include "algorithms/resource_lists.h"
#include "assurance/self_tests.h"
#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "support/factory_tree.h"
#include "support/module_state.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/context.h"
#include "toolkit/fault_seam.h"
#include "toolkit/key.h"

namespace {

namespace seams = qel::toolkit::seams;
namespace tk = qel::toolkit;

// Drives the self tests through the factory tree and steers them with toolkit seams that trace
// steps, alter a step's output or make a named step fail. A run is judged by its result, the
// module error state, the traced message and the steps taken. The error state and the hooks
// outlive a single run, so fixtures and loops reset them between runs. The second fixture calls
// the pair-wise test directly on RSA keys made or assembled with OpenSSL.
std::string traced_text;
uint32_t traced_code = 0;
// The hook is a plain function with no context argument, so it leaves what it was given in globals
// for the tests to read.
void record_trace(const char* text, uint32_t code) {
  traced_text = text;
  traced_code = code;
}

class SelfTests : public qel::test::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    traced_text.clear();
    traced_code = 0;
    qel::seams::set_self_test_trace_hook(&record_trace);
    tests_ = tree_.get<QELi_crypto_self_tests>(qel::names::crypto_self_tests);
    ASSERT_TRUE(tests_);
  }
  void TearDown() override {
    // Both hooks are taken out here even when a test stops early at a failed assertion, so none
    // stays installed for the next test.
    qel::seams::set_self_test_trace_hook(nullptr);
    seams::set_tamper_hook(nullptr, nullptr);
    ModuleStateTest::TearDown();
  }
  qel::test::FactoryTree tree_;
  QEL_interface_ptr<QELi_crypto_self_tests> tests_;
};

TEST_F(SelfTests, HealthyRunPassesAndLeavesServicesAvailable) {
  seams::scoped_step_trace trace;
  EXPECT_TRUE(tests_->run_self_tests());
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  EXPECT_TRUE(traced_text.empty());
  EXPECT_TRUE(tree_.get<QELi_crypto_sym_encryptor>(qel::names::crypto_sym_encryptor));
  // Every group ran, in order.
  const auto steps = trace.steps();
  // A step that never ran yields steps.size(), which is less than no other result. Each comparison
  // below therefore also proves that its left-hand step ran, and the last one does so for the
  // digests.
  const auto first = [&](const char* step) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == step) {
        return i;
      }
    }
    return steps.size();
  };
  EXPECT_LT(first("cipher.create"), first("key_generation.generate"));
  EXPECT_LT(first("key_generation.generate"), first("random.self_test"));
  EXPECT_LT(first("random.self_test"), first("digest.create"));
  EXPECT_LT(first("digest.create"), steps.size());
  // A second object, a second run: nothing of the first is needed.
  auto again = tree_.get<QELi_crypto_self_tests>(qel::names::crypto_self_tests);
  EXPECT_NE(again.get(), tests_.get());
}

TEST_F(SelfTests, WrongCbcBlockStopsTheRunEntersTheErrorStateAndServicesAreRefused) {
  // ECB takes eight block updates (four each way); the tenth is CBC's second block.
  static std::atomic<int> updates{0};
  updates = 0;
  seams::set_tamper_hook(
      [](void*, const char* step, unsigned char* out, std::size_t) {
        // The counter moves only on cipher.update, since the && stops at other steps. Blocks 1 to
        // 8 are ECB's, 9 is CBC's first, and in 10 one bit of byte 3 is flipped.
        if (std::strcmp(step, "cipher.update") == 0 && ++updates == 10) {
          out[3] ^= 0x40;
        }
      },
      nullptr);
  seams::scoped_step_trace trace;
  EXPECT_FALSE(tests_->run_self_tests());
  EXPECT_EQ(qel::module_error_state.load(), 1u);
  EXPECT_EQ(traced_text, "Kat self tests failed");
  EXPECT_EQ(traced_code, 0xCC000009u);
  int ciphers = 0;
  int decrypt_inits = 0;
  for (const std::string& step : trace.steps()) {
    ciphers += step == "cipher.create";
    decrypt_inits += step == "cipher.decrypt_init";
    // rfind with position 0 matches only at the start, so a result other than 0 means the step
    // lacks the prefix.
    EXPECT_NE(step.rfind("key_generation.", 0), 0u) << "RSA ran";
    EXPECT_NE(step.rfind("random.", 0), 0u) << "the DRBG test ran";
    EXPECT_NE(step.rfind("digest.", 0), 0u) << "the digests ran";
  }
  // One cipher object each for ECB and CBC.
  EXPECT_EQ(ciphers, 2) << "CFB must not run";
  EXPECT_EQ(decrypt_inits, 2) << "CBC's decryption is initialised even after the failed block";
  EXPECT_EQ(updates, 10) << "no decryption blocks after a failed encryption";
  // The error state refuses the encryptor but not everything: the plain buffer on the next line is
  // still served.
  EXPECT_FALSE(tree_.get<QELi_crypto_sym_encryptor>(qel::names::crypto_sym_encryptor));
  EXPECT_TRUE(tree_.get<QELi_buffer>(qel::names::buffer));
}

TEST_F(SelfTests, EveryGroupCanFailTheRun) {
  const char* const steps[] = {"library_context.create", "cipher.create",     "cipher.set_padding",
                               "cipher.decrypt_init",    "secret_key.create", "key_generation.generate",
                               "asym_cipher.decrypt",    "random.create",     "random.self_test",
                               "digest.create",          "digest.update",     "digest.final"};
  for (const char* step : steps) {
    // The pass before left the error state at 1 and the message set; without this reset the checks
    // below would hold even if the present step did nothing.
    qel::test::reset_module_state();
    traced_text.clear();
    // Lives for one pass of the loop, so only one step is made to fail at a time.
    seams::scoped_step_failure fail(step);
    EXPECT_FALSE(tests_->run_self_tests()) << step;
    // Shows that the run reached the named step, so a misspelt or skipped step cannot pass
    // unnoticed.
    EXPECT_TRUE(fail.fired()) << step;
    EXPECT_EQ(qel::module_error_state.load(), 1u) << step;
    EXPECT_EQ(traced_text, "Kat self tests failed") << step;
  }
}

TEST_F(SelfTests, RunInTheErrorStateMayPassButNeverLeavesIt) {
  qel::enter_error_state();
  auto fresh = tree_.get<QELi_crypto_self_tests>(qel::names::crypto_self_tests);
  ASSERT_TRUE(fresh) << "the self tests are served in the error state";
  EXPECT_TRUE(fresh->run_self_tests());
  // A passing run does not write the state back to 0.
  EXPECT_EQ(qel::module_error_state.load(), 1u);
}

// The pair-wise test on keys made by OpenSSL.
class Pairwise : public ::testing::Test {
 protected:
  // The crypto and key contexts are made from the library context, so it comes first; an assertion
  // that fails here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(tk::library_context::create(qel::service_resource_list, 0, library_), tk::status::ok);
    ASSERT_EQ(tk::crypto_context::create(*library_, 0, crypto_), tk::status::ok);
    ASSERT_EQ(tk::key_context::create(*library_, 0, tk::ids::rsa_pkcs1, keys_), tk::status::ok);
  }
  // The key passes to the returned object: the test below frees b by hand but neither a nor mixed,
  // which both go through wrap.
  tk::key_object_ptr wrap(EVP_PKEY* pkey) {
    tk::key_object_ptr key;
    EXPECT_EQ(tk::key_object::create_empty(*keys_, key), tk::status::ok);
    key->set_native(tk::pkey_ptr(pkey));
    return key;
  }
  tk::library_context_ptr library_;
  tk::crypto_context_ptr crypto_;
  tk::key_context_ptr keys_;
};

TEST_F(Pairwise, ProperPairPassesMismatchedPairDoesNot) {
  EVP_PKEY* a = EVP_RSA_gen(2048);
  EVP_PKEY* b = EVP_RSA_gen(2048);
  ASSERT_TRUE(a && b);
  // n and e of a with the private parts of b.
  const char* const names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> numbers;
  for (int i = 0; i < 8; ++i) {
    // Starting from null makes OpenSSL allocate the number, which the caller must then free.
    BIGNUM* v = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(i < 2 ? a : b, names[i], &v), 1);
    numbers.push_back(v);
    // The builder keeps only a pointer to the number until OSSL_PARAM_BLD_to_param copies it, so
    // the numbers are freed after that call and not in this loop.
    OSSL_PARAM_BLD_push_BN(bld, names[i], v);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* mixed = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  // The import succeeds although the halves do not belong together, so finding the mismatch is
  // left to the pair-wise test.
  ASSERT_EQ(EVP_PKEY_fromdata(ctx, &mixed, EVP_PKEY_KEYPAIR, params), 1);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* v : numbers) {
    // Clears before freeing, as six of the eight are private parts of b.
    BN_clear_free(v);
  }
  EVP_PKEY_free(b);

  const auto proper = wrap(a);
  EXPECT_TRUE(qel::pairwise_consistency_test(*proper, *crypto_));
  const auto wrong = wrap(mixed);
  // Starts as true so that only a false result or the expected exception can clear it. Decrypting
  // with the wrong private key may either give other bytes or fail outright, and both count as
  // detected. An exception of another type leaves the test and fails it.
  bool passed = true;
  try {
    passed = qel::pairwise_consistency_test(*wrong, *crypto_);
  } catch (const QEL_initialization_exception& e) {
    passed = false;
    EXPECT_STREQ(e.what(), "[0xCC000007] Unable to initialize encryption object");
  }
  EXPECT_FALSE(passed);
  // A decryption that comes back different fails without an exception.
  seams::set_tamper_hook(
      [](void*, const char* step, unsigned char* out, std::size_t n) {
        // Only the last byte of the output is changed, so a comparison that stopped one byte early
        // would miss it.
        if (std::strcmp(step, "asym_cipher.decrypt") == 0) {
          out[n - 1] ^= 1;  // the terminating zero
        }
      },
      nullptr);
  EXPECT_FALSE(qel::pairwise_consistency_test(*proper, *crypto_));
  // This fixture has no TearDown to remove the hook.
  seams::set_tamper_hook(nullptr, nullptr);
}

TEST_F(Pairwise, FailedStepsRaiseTheirMessages) {
  const auto key = wrap(EVP_RSA_gen(2048));
  struct row {
    const char* step;
    const char* message;
  };
  // Encryption and decryption share one message, so the text alone does not tell which of the two
  // failed.
  const row rows[] = {{"asym_cipher.create", "[0xCC000007] Failed to create the cypher object"},
                      {"asym_cipher.init", "[0xCC000007] Failed to initialise cipher"},
                      {"asym_cipher.encrypt", "[0xCC000007] Unable to initialize encryption object"},
                      {"asym_cipher.decrypt", "[0xCC000007] Unable to initialize encryption object"}};
  for (const row& r : rows) {
    seams::scoped_step_failure fail(r.step);
    try {
      qel::pairwise_consistency_test(*key, *crypto_);
      // Reached only if the call returns, whatever its result: a failed step must throw and not
      // merely give false.
      ADD_FAILURE() << r.step << ": no exception";
    } catch (const QEL_initialization_exception& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}

}  // namespace
