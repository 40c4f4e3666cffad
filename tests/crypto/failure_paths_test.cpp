// Every toolkit step of every service call made to fail in turn through the fault
// seam: each failure gives its own exception, leaves the caller's data as promised,
// and frees every handle (run under ASan/LSan to see the last part).
#include "services.h"

#include <cstring>
#include <functional>
#include <map>
#include <typeinfo>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "qel/random.h"
#include "toolkit/fault_seam.h"

namespace qel::test {
namespace {

// Makes each toolkit step of a service call fail in turn and checks the exception's type, code and
// text, then what is left of the caller's data. fail_every_step does the work: it records the
// steps of one successful run, then repeats the call with one passing of one step failing. Each
// test supplies a map from step name to expected failure, a function that restores the data and a
// check. A step missing from the map ends the sweep with a failure, so a step added to the toolkit
// needs an entry here.
struct expected_failure {
  const std::type_info* type;
  uint32_t code;
  std::string message;
};

// The type_info object lives for the whole program, so keeping its address is enough.
expected_failure init(const char* message) {
  return {&typeid(QEL_initialization_exception), error_initialization, message};
}

const std::map<std::string, expected_failure> context_messages = {
    {"library_context.create", init("Unable to create library context")},
    {"crypto_context.create", init("Unable to create cryptographic context")},
};

using step_check = std::function<void(const std::string&, unsigned)>;

// Runs call once to learn its steps, then once per step with that passing failing;
// prepare sets up the caller's data before every run, after_failure(step, passing)
// checks it after a failed one.
void fail_every_step(const std::function<void()>& prepare, const std::function<void()>& call,
                     std::map<std::string, expected_failure> messages, const step_check& after_failure) {
  // insert leaves existing keys alone, so an entry that a test gives for a context step takes
  // precedence over the shared one.
  messages.insert(context_messages.begin(), context_messages.end());
  std::vector<std::string> steps;
  prepare();
  {
    // Tracing ends with this block, before the first fault is set, and the steps are copied out
    // while the trace still exists.
    toolkit::seams::scoped_step_trace trace;
    call();
    steps = trace.steps();
  }
  ASSERT_FALSE(steps.empty());
  std::map<std::string, unsigned> passings;
  for (const std::string& step : steps) {
    // Passings count from 1 for each step name. A trace of create, encrypt, encrypt gives create
    // #1, encrypt #1 and encrypt #2, so a step that runs twice is made to fail at both places.
    const unsigned passing = ++passings[step];
    SCOPED_TRACE(step + " #" + std::to_string(passing));
    const auto want = messages.find(step);
    ASSERT_NE(want, messages.end()) << "no expected failure for " << step;
    prepare();
    // Set after prepare, so that toolkit steps run while restoring the data can't use up the
    // passing.
    toolkit::seams::scoped_step_failure fault(step, passing);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const QEL_exception& e) {
      // e is a reference to a polymorphic class, so typeid gives the class actually thrown. A
      // class derived from the expected one doesn't pass.
      EXPECT_EQ(typeid(e), *want->second.type) << e.what();
      EXPECT_EQ(e.code(), want->second.code);
      char text[600];
      // The full text is the code as eight hex digits in brackets, a space and the message, so
      // both the number and the wording are compared.
      std::snprintf(text, sizeof text, "[0x%08X] %s", want->second.code, want->second.message.c_str());
      EXPECT_STREQ(e.what(), text);
    }
    // Guards against an exception from some other cause: the call must have reached the chosen
    // passing.
    EXPECT_TRUE(fault.fired());
    after_failure(step, passing);
  }
}

class FailurePaths : public ServiceTest {
 protected:
  const bytes key_ = bytes(32, 0x42);
};

TEST_F(FailurePaths, SymmetricEncryptAndDecrypt) {
  auto encryptor = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
  auto key = buffer_of(key_);
  auto plain = buffer_of(bytes_of("twenty bytes of text"));
  auto seed = buffer_of(bytes_of("seed"));
  encryptor->encrypt(u"AES-256-CFB", key.get(), plain.get(), record.get(), seed.get());  // something to keep
  std::map<std::string, expected_failure> messages = {
      {"secret_key.create",
       {&typeid(QEL_crypto_invalid_key_exception), error_invalid_key,
        "Failed to create key object, invalid data"}},
      {"cipher.create", init("Failed to create the cryptographic object")},
      {"cipher.block_size", init("Failed to get block size")},
      {"cipher.set_padding", init("Unable to set padding mode")},
      {"cipher.encrypt_init", init("Unable to initialize encryption object")},
      {"cipher.decrypt_init", init("Unable to initialize decryption object")},
      {"cipher.encrypt",
       {&typeid(QEL_crypto_encryption_exception), error_encryption, "Failed to encrypt data"}},
      {"cipher.decrypt", {&typeid(QEL_crypto_decryption_exception), error_decryption, "Decrypt failure"}},
  };
  const bytes cipher_text = bytes_of(record->encrypted_data());
  // Puts back what the CFB encryption above stored: its ciphertext, the id 152 and the 20 bytes of
  // plaintext length. The sweep encrypts with CBC, so an id stored too early would differ from
  // 152.
  auto refill = [&] {
    record->encrypted_data()->assign(cipher_text.data(), static_cast<uint32_t>(cipher_text.size()));
    record->set_algorithm(152);
    record->set_plaintext_length(20);
  };
  fail_every_step(
      refill, [&] { encryptor->encrypt(u"AES_256_CBC", key.get(), plain.get(), record.get(), seed.get()); },
      messages,
      [&](const std::string& step, unsigned passing) {
        // Id and length keep their old values at every failing step, the data step included, so
        // encrypt may store them only once nothing more can fail.
        EXPECT_EQ(record->algorithm(), 152);
        EXPECT_EQ(record->plaintext_length(), 20);
        // cipher.encrypt is passed twice in one call. A failure at the first passing must leave
        // the old ciphertext whole; at the second the output has already been resized, so its
        // content isn't compared.
        if (!(step == "cipher.encrypt" && passing == 2)) {  // only the data step itself resizes the output
          EXPECT_EQ(bytes_of(record->encrypted_data()), cipher_text);
        }
      });
  auto out = buffer_of(bytes_of("kept"));
  auto keep = [&] { out->assign(reinterpret_cast<const uint8_t*>("kept"), 4); };
  // The record isn't refilled between the two sweeps. It still carries the id 152, as the checks
  // above demand, so decryption runs in CFB, which has no padding to verify.
  fail_every_step(
      keep, [&] { encryptor->decrypt(key.get(), record.get(), out.get(), seed.get()); }, messages,
      [&](const std::string& step, unsigned) {
        // A failing cipher.decrypt is left out because the output is already being written by
        // then; at the steps before it the buffer must still read as it did.
        if (step != "cipher.decrypt") {
          EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
        }
      });
  // With an empty map only the shared context steps have an expected failure, so this also shows
  // that looking up an id passes no other toolkit step.
  fail_every_step([] {}, [&] { encryptor->algorithm_id(u"SHA1"); }, {}, [](const std::string&, unsigned) {});
}

TEST_F(FailurePaths, Digest) {
  auto digest = get<QELi_crypto_digest_gen>(names::crypto_digest_gen);
  auto in = buffer_of(bytes_of("abc"));
  auto out = buffer_of(bytes_of("kept"));
  auto keep = [&] { out->assign(reinterpret_cast<const uint8_t*>("kept"), 4); };
  // A failure in digest.final finds the output already resized to 32 bytes, although a SHA1 digest
  // has 20. Failures before that leave the 4 bytes of the old content.
  fail_every_step(
      keep, [&] { digest->compute_digest(in.get(), out.get(), u"SHA1"); },
      {{"digest.create", init("Failed to create digest cryptographic object")},
       {"digest.init", init("Digest initialization failure")},
       {"digest.update", init("Digest update failure")},
       {"digest.final", init("Digest final failure")}},
      [&](const std::string& step, unsigned) { EXPECT_EQ(out->size(), step == "digest.final" ? 32u : 4u); });
}

TEST_F(FailurePaths, PasswordHashingBothForms) {
  auto record_form = get<QELi_crypto_pkcs5_hash_gen>(names::crypto_pkcs5_hash_gen);
  auto buffer_form = get<QELi_crypto_pkcs5_hash_gen2>(names::crypto_pkcs5_hash_gen2);
  // Both forms share this map, so they must fail with the same words at the same steps. The
  // newline at the end of the kdf.derive text is part of the message and is compared too.
  const std::map<std::string, expected_failure> messages = {
      {"kdf.create", init("Failed to create KDF object")},
      {"kdf.set_iteration_count", init("Failed to set iteration count")},
      {"kdf.set_key_length", init("Failed to set key length")},
      {"kdf.set_password", init("Failed to set password")},
      {"kdf.set_salt", init("Failed to set salt")},
      {"kdf.derive", init("Call to R_CR_derive_key() failed.\n")},
  };
  auto password = buffer_of(bytes_of("password"));
  pkcs5_hash_record record{};
  record.iteration_count = 2;
  record.key_length = 20;
  pkcs5_hash_record before{};
  // before is copied last, once the markers are in place, so it matches the record exactly as the
  // call receives it.
  auto fill = [&] {
    record.algorithm = 7;
    std::memset(record.derived_key, 0xEE, sizeof record.derived_key);
    before = record;
  };
  fail_every_step(
      fill, [&] { record_form->derive_key(password.get(), &record); }, messages,
      [&](const std::string& step, unsigned) {
        EXPECT_EQ(record.algorithm, 7);
        if (step != "kdf.derive") {  // the derived-key field is zeroed just before deriving
          // Compares the whole record, so a change to the iteration count or the key length would
          // be noticed as well as one to the derived key.
          EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        }
      });
  auto salt = buffer_of(bytes_of("salt"));
  auto out = buffer_of(bytes_of("kept"));
  int32_t algorithm = 7;
  auto keep = [&] {
    algorithm = 7;
    out->assign(reinterpret_cast<const uint8_t*>("kept"), 4);
  };
  // Here the output is resized just before deriving: a failing kdf.derive leaves the 20 bytes
  // asked for, an earlier failure the 4 bytes of the old content. The algorithm id stays at its
  // marker in both cases.
  fail_every_step(
      keep, [&] { buffer_form->derive_key(password.get(), salt.get(), 2, 20, &algorithm, out.get()); },
      messages,
      [&](const std::string& step, unsigned) {
        EXPECT_EQ(algorithm, 7);
        EXPECT_EQ(out->size(), step == "kdf.derive" ? 20u : 4u);
      });
}

TEST_F(FailurePaths, AsymmetricEncryptDecryptAndBlockSizes) {
  auto encryptor = get<QELi_crypto_asym_encryptor>(names::crypto_asym_encryptor);
  std::FILE* f = std::fopen(QEL_TEST_DATA_DIR "/rsa2048.pkcs1.der", "rb");
  ASSERT_NE(f, nullptr);
  bytes private_der(4096);
  // The vector is cut to the number of bytes read. The file has to fit in 4096 bytes, since
  // anything beyond that would be dropped without an error.
  private_der.resize(std::fread(private_der.data(), 1, private_der.size(), f));
  std::fclose(f);
  // d2i_PrivateKey moves the pointer it is given past the data it has read, so it gets a copy
  // instead of the vector's own pointer.
  const unsigned char* p = private_der.data();
  EVP_PKEY* pkey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(private_der.size()));
  ASSERT_NE(pkey, nullptr);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PublicKey allocates the output itself. The bytes are copied into
  // public_der before OPENSSL_free returns that memory.
  const int n = i2d_PublicKey(pkey, &der);
  ASSERT_GT(n, 0);
  const bytes public_der(der, der + n);
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);

  const expected_failure invalid_key = {&typeid(QEL_crypto_invalid_key_exception), error_invalid_key,
                                        "Key data is invalid failed to create key"};
  const std::map<std::string, expected_failure> messages = {
      {"key_context.create", init("Unable to create key context")},
      {"key.create", invalid_key},
      {"key.read_public_der", invalid_key},
      {"key.read_private_der", invalid_key},
      {"asym_cipher.create", init("Failed to create cryptographic object")},
      {"asym_cipher.init", init("Failed to initialize cryptographic object")},
      {"asym_cipher.block_size", init("Failed to get block size")},
      {"asym_cipher.encrypt",
       {&typeid(QEL_crypto_encryption_exception), error_encryption, "Failed to encrypt data"}},
      {"asym_cipher.decrypt",
       {&typeid(QEL_crypto_decryption_exception), error_decryption, "Decrypt failure"}},
  };
  auto public_key = buffer_of(public_der);
  auto private_key = buffer_of(private_der);
  // A 2048-bit key has 256-byte blocks, and PKCS #1 v1.5 padding takes at least 11 of them,
  // leaving 245. So 300 bytes split into 245 and 55 and encrypt to 2 * 256 = 512 bytes.
  auto plain = buffer_of(bytes(300, 0x61));  // two blocks
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
  encryptor->encrypt(public_key.get(), plain.get(), record.get(), u"RSA_PKCS1");
  const bytes cipher_text = bytes_of(record->encrypted_data());
  auto refill = [&] {
    record->encrypted_data()->assign(cipher_text.data(), static_cast<uint32_t>(cipher_text.size()));
    record->set_algorithm(6);
    record->set_plaintext_length(300);
  };
  refill();
  // The record starts with values that a successful call would replace: 4105 instead of the id 6,
  // and a length of 4 instead of 300. When asym_cipher.encrypt fails, at either block, the output
  // already has its full 512 bytes, but id and length must still be the old ones.
  fail_every_step(
      [&] {
        record->encrypted_data()->assign(reinterpret_cast<const uint8_t*>("kept"), 4);
        record->set_algorithm(4105);
        record->set_plaintext_length(4);
      },
      [&] { encryptor->encrypt(public_key.get(), plain.get(), record.get(), u"RSA_PKCS1"); }, messages,
      [&](const std::string& step, unsigned) {
        EXPECT_EQ(record->algorithm(), 4105);
        EXPECT_EQ(record->plaintext_length(), 4);
        EXPECT_EQ(record->encrypted_data()->size(), step == "asym_cipher.encrypt" ? 512u : 4u);
      });
  // The encryption sweep left placeholder values in the record, so the real ciphertext, id and
  // length go back in before it is decrypted.
  refill();
  auto out = buffer_of(bytes_of("kept"));
  // A failing asym_cipher.decrypt leaves the output at 300 bytes, the plaintext length held in the
  // record, not at two full blocks.
  fail_every_step([&] { out->assign(reinterpret_cast<const uint8_t*>("kept"), 4); },
                  [&] { encryptor->decrypt(private_key.get(), record.get(), out.get()); }, messages,
                  [&](const std::string& step, unsigned) {
                    EXPECT_EQ(out->size(), step == "asym_cipher.decrypt" ? 300u : 4u);
                  });
  uint32_t block = 7;
  uint32_t maximum = 7;
  // prepare is empty on purpose: both variables start at 7, the learning run sets them to 256 and
  // 256 - 11 = 245, and each later run must leave them alone.
  fail_every_step(
      [] {}, [&] { encryptor->get_block_sizes(public_key.get(), &block, &maximum, u"RSA_PKCS1"); }, messages,
      [&](const std::string&, unsigned) {
        EXPECT_EQ(block, 256u);  // from the learning run; a failure stores nothing
        EXPECT_EQ(maximum, 245u);
      });
}

TEST_F(FailurePaths, Pkcs8Conversion) {
  auto converter = get<QELi_crypto_pkcs8_to_binary_converter>(names::crypto_pkcs8_to_binary_converter);
  std::FILE* f = std::fopen(QEL_TEST_DATA_DIR "/rsa2048.pk8.der", "rb");
  ASSERT_NE(f, nullptr);
  bytes pkcs8(4096);
  pkcs8.resize(std::fread(pkcs8.data(), 1, pkcs8.size(), f));
  std::fclose(f);
  auto in = buffer_of(pkcs8);
  auto out = buffer_of(bytes_of("kept"));
  auto keep = [&] { out->assign(reinterpret_cast<const uint8_t*>("kept"), 4); };
  // Three different key steps share one message, so a caller can't tell from the text at which
  // point decoding stopped.
  fail_every_step(
      keep, [&] { converter->convert(in.get(), out.get()); },
      {{"key_context.create", init("Unable to create key context")},
       {"stream.create", init("Unable to create memory for BIO")},
       {"stream.write", init("Error reading data into BIO")},
       {"key.read_private", init("Failed to decode PKCS8 key")},
       {"key.create", init("Failed to decode PKCS8 key")},
       {"key.decode_pkcs8", init("Failed to decode PKCS8 key")},
       {"key.write_private", init("Failed to output private key")},
       {"stream.read", init("Failed to copy private key from BIO to buffer")}},
      [&](const std::string& step, unsigned) {
        if (step == "stream.read") {
          // Only a failing stream.read finds the output resized. Every byte must then be zero, so
          // that no part of the converted private key stays behind. A fatal assertion here leaves
          // just this check, and the sweep goes on to the next step.
          ASSERT_EQ(out->size(), 4352u);
          for (uint32_t i = 0; i < 4352; ++i) {
            ASSERT_EQ(out->data()[i], 0);
          }
        } else {
          EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
        }
      });
}

}  // namespace
}  // namespace qel::test
