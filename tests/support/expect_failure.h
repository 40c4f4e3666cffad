// Test support: the one check of a failing call.
#ifndef QEL_TEST_SUPPORT_EXPECT_FAILURE_H
#define QEL_TEST_SUPPORT_EXPECT_FAILURE_H

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "qel/exception.h"

namespace qel::test {

/// Runs call and checks that it throws exactly class E (not a class derived from
/// it) with this code, and that what() is "[0xCCCCCCCC] message" as the library's
/// exceptions print themselves.
template <class E, class F>
void expect_failure(F&& call, uint32_t code, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << e.what();
    EXPECT_EQ(e.code(), code) << e.what();
    char expected[600];
    std::snprintf(expected, sizeof expected, "[0x%08X] %s", code, message.c_str());
    EXPECT_STREQ(e.what(), expected);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception " << typeid(e).name() << ": " << e.what();
  } catch (...) {
    ADD_FAILURE() << "an exception of no standard class, expected: " << message;
  }
}

/// The failure of every cryptographic operation while the module is in its error
/// state.
template <class F>
void expect_error_state(F&& call) {
  expect_failure<QEL_exception>(call, 0xCC000009u,
                                "Cryptographic module is in an error state and cannot be accessed");
}

}  // namespace qel::test

#endif
