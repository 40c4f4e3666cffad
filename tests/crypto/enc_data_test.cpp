// The encrypted-data record.
#include "services.h"

#include <cstring>

#include "core/test_seams.h"
#include "crypto/enc_data.h"

namespace qel::test {
namespace {

// Checks the encrypted-data record: its number fields, the buffer inside it, its use in the error
// state and the wiping of the ciphertext when the record goes. The wipe test watches one storage
// block through a hook that runs before a free, while the bytes can still be read.
class EncData : public ServiceTest {};

TEST_F(EncData, NewRecordAndAccessors) {
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->plaintext_length(), 0);
  EXPECT_EQ(record->algorithm(), 0);
  QELi_buffer* data = record->encrypted_data();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->size(), 0u);
  EXPECT_EQ(record->set_plaintext_length(20), 20);
  EXPECT_EQ(record->plaintext_length(), 20);
  EXPECT_EQ(record->set_plaintext_length(-5), -5);
  EXPECT_EQ(record->plaintext_length(), -5);
  record->set_algorithm(-77);  // not checked
  EXPECT_EQ(record->algorithm(), -77);
  auto* object = static_cast<QEL_crypto_enc_data*>(record.get());
  const int32_t count = object->ref_count();
  EXPECT_EQ(record->encrypted_data(), data);  // the same buffer, no reference added
  EXPECT_EQ(object->ref_count(), count);
}

TEST_F(EncData, ServedInTheErrorStateAndNeedsAFactory) {
  enter_error_state();
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
  ASSERT_TRUE(record);
  record->set_algorithm(150);
  record->encrypted_data()->append_string("still works");
  EXPECT_EQ(record->encrypted_data()->size(), 11u);
  expect_init_failure([] { QEL_crypto_enc_data record_without_factory(nullptr); },
                      "Invalid factory parameter.");
}

// Every storage freed is recorded; the ciphertext storage must come back wiped.
struct freed_storage {
  static inline const unsigned char* watched = nullptr;
  static inline bool seen_wiped = false;
  // Compares addresses and reads only the block being freed. A match sets seen_wiped to true and
  // the first nonzero byte turns it false for good; if the watched block is never freed, it stays
  // false and the test fails.
  static void hook(const unsigned char* storage, std::size_t capacity) {
    if (storage == watched) {
      seen_wiped = true;
      for (std::size_t i = 0; i < capacity; ++i) {
        seen_wiped = seen_wiped && storage[i] == 0;
      }
    }
  }
};

TEST_F(EncData, LastReleaseWipesTheCiphertext) {
  auto record = get<QELi_crypto_enc_data>(names::crypto_enc_data);
  record->encrypted_data()->append_string("secret ciphertext");
  // Taken after the append, because growing a buffer can move its storage.
  freed_storage::watched = record->encrypted_data()->data();
  freed_storage::seen_wiped = false;
  seams::buffer_before_free = &freed_storage::hook;
  // Drops the last reference while the hook is installed; the hook is removed before the assertion
  // so that later frees go unobserved.
  record.reset();
  seams::buffer_before_free = nullptr;
  EXPECT_TRUE(freed_storage::seen_wiped);
}

}  // namespace
}  // namespace qel::test
