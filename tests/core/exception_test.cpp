// The exception family's message format and copies.
#include <string>

#include <gtest/gtest.h>

#include "qel/exception.h"

namespace {

TEST(Exception, FormatsCodeAndText) {
  QEL_invalid_parameter_exception e("null pointer", 0xCC000003u);
  EXPECT_STREQ(e.what(), "[0xCC000003] null pointer");
  EXPECT_EQ(e.code(), 0xCC000003u);
  // The same text must come through both base types, since callers may catch either one.
  const QEL_exception& base = e;
  EXPECT_STREQ(base.what(), "[0xCC000003] null pointer");
  const std::exception& standard = e;
  EXPECT_STREQ(standard.what(), "[0xCC000003] null pointer");
}

TEST(Exception, LongTextIsCutAt510Characters) {
  const std::string text(600, 'x');
  QEL_initialization_exception e(text.c_str(), 0xCC000007u);
  const std::string what = e.what();
  // The limit covers the whole message: the prefix "[0xCC000007] " takes 13 characters, which
  // leaves 510 - 13 = 497 of the 600.
  EXPECT_EQ(what.size(), 510u);
  EXPECT_EQ(what, "[0xCC000007] " + std::string(497, 'x'));
}

TEST(Exception, CopyCarriesCodeAndText) {
  QEL_crypto_decryption_exception original("Decrypt failure", 0xCC060004u);
  QEL_crypto_decryption_exception copy(original);
  EXPECT_EQ(copy.code(), original.code());
  EXPECT_STREQ(copy.what(), original.what());
  // Compares the pointers, not the text. A copy that pointed into the original would dangle once
  // the original is destroyed, as can happen when an exception is copied while being thrown.
  EXPECT_NE(copy.what(), original.what());  // its own buffer
}

TEST(Exception, EverySubclassIsCaughtAsTheBase) {
  // Each case throws its own concrete type, so the handler for the base has to match through
  // inheritance.
  auto throws = [](int which) {
    switch (which) {
      case 0:
        throw QEL_initialization_exception("a", 0xCC000007u);
      case 1:
        throw QEL_out_of_memory_exception("a", 0xCC000004u);
      case 2:
        throw QEL_invalid_parameter_exception("a", 0xCC000003u);
      case 3:
        throw QEL_crypto_random_gen_exception("a", 0xCC060005u);
      case 4:
        throw QEL_crypto_invalid_key_exception("a", 0xCC060002u);
      case 5:
        throw QEL_crypto_encryption_exception("a", 0xCC060003u);
      case 6:
        throw QEL_crypto_decryption_exception("a", 0xCC060004u);
      case 7:
        throw QEL_crypto_key_gen_exception("a", 0xCC060001u);
      case 8:
        throw QEL_thread_exception("a", 0xCC000000u);
      default:
        throw QEL_event_exception("a", 0xCC000002u);
    }
  };
  // Runs 0 to 9: nine numbered cases, and 9 reaches the default. The number is printed to show
  // which type failed.
  for (int i = 0; i < 10; ++i) {
    EXPECT_THROW(throws(i), QEL_exception) << i;
  }
}

}  // namespace
