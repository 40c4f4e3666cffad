// A few checks for the MSVC-ABI test programs (no test framework exists for that
// target here): each failed check prints its place and the program fails.
#ifndef QEL_TEST_MSVC_CHECK_H
#define QEL_TEST_MSVC_CHECK_H

#include "runtime.h"

inline int& failed_checks() {
  static int count = 0;
  return count;
}

#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      ++failed_checks();                                                   \
      printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                      \
  } while (0)

#define CHECK_TEXT(actual, expected)                                                \
  do {                                                                              \
    const char* a_ = (actual);                                                      \
    const char* e_ = (expected);                                                    \
    if (a_ == nullptr || strcmp(a_, e_) != 0) {                                     \
      ++failed_checks();                                                            \
      printf("%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, \
             a_ != nullptr ? a_ : "(null)", e_);                                    \
    }                                                                               \
  } while (0)

#endif
