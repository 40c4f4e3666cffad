// One service object of each stateless kind used from several threads at once, each
// thread with its own buffers and record (bounded; meant for ThreadSanitizer too).
#include "services.h"

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

// Shares one encryptor, one digest generator and one PBKDF2 service among four threads and counts
// wrong answers. Each thread writes to buffers and a record of its own; the message abc and the
// reference digest are shared and only read. The test thread computes the reference before it
// starts the workers and reads the counter after joining them all.
class Concurrency : public ServiceTest {};

TEST_F(Concurrency, SharedServicesGiveEveryThreadItsOwnRightAnswer) {
  auto encryptor = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
  auto digest = get<QELi_crypto_digest_gen>(names::crypto_digest_gen);
  auto pbkdf2 = get<QELi_crypto_pkcs5_hash_gen2>(names::crypto_pkcs5_hash_gen2);
  ASSERT_TRUE(encryptor && digest && pbkdf2);
  // Reference answers, computed on this thread.
  auto reference_digest = empty_buffer();
  auto abc = buffer_of(bytes_of("abc"));
  digest->compute_digest(abc.get(), reference_digest.get(), u"SHA256");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Fetched inside the thread, so the factory lookup runs concurrently too.
      auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
      auto key = buffer_of(bytes(32, static_cast<uint8_t>(t)));
      // Key, length and content differ by thread: thread 2 encrypts 102 bytes of value 6 under a
      // key of 2s. Data mixed up between threads would therefore show after decryption.
      auto plain = buffer_of(bytes(100 + t, static_cast<uint8_t>(t * 3)));
      auto back = empty_buffer();
      auto hash = empty_buffer();
      auto password = buffer_of(bytes_of("password"));
      auto salt = buffer_of(bytes_of("salt"));
      auto derived = empty_buffer();
      int32_t algorithm = 0;
      for (int i = 0; i < 50; ++i) {
        encryptor->encrypt(t % 2 == 0 ? u"AES_256_CBC" : u"AES-256-CFB", key.get(), plain.get(), record.get(),
                           nullptr);
        encryptor->decrypt(key.get(), record.get(), back.get(), nullptr);
        digest->compute_digest(abc.get(), hash.get(), u"SHA256");
        pbkdf2->derive_key(password.get(), salt.get(), 1, 20, &algorithm, derived.get());
        if (back->compare_buffer(plain.get()) != 0 || hash->compare_buffer(reference_digest.get()) != 0 ||
            derived->size() != 20 || derived->at(0) != 0x0c) {  // RFC 6070, c = 1
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qel::test
