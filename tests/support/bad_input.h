// Test support: tables of malformed calls, each with the exact failure it must give
// and a check that the caller's data is as the operation promises afterwards.
#ifndef QEL_TEST_SUPPORT_BAD_INPUT_H
#define QEL_TEST_SUPPORT_BAD_INPUT_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "qel/error_codes.h"
#include "qel/exception.h"

namespace qel::test {

/// How a call must fail: it throws exactly class E with this code and message.
using failure_check = std::function<void(const std::function<void()>& call)>;

template <class E>
failure_check fails_with(uint32_t code, std::string message) {
  return [code, message](const std::function<void()>& call) {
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
    }
  };
}

inline failure_check null_pointer() {
  return fails_with<QEL_invalid_parameter_exception>(error_invalid_parameter, "null pointer");
}

inline failure_check initialization(std::string message) {
  return fails_with<QEL_initialization_exception>(error_initialization, std::move(message));
}

/// One malformed call. `unchanged` (optional) checks the caller's data afterwards.
struct bad_call {
  const char* what;
  std::function<void()> call;
  failure_check expect;
  std::function<void()> unchanged = nullptr;
};

inline void run_table(const std::vector<bad_call>& table) {
  for (const bad_call& row : table) {
    SCOPED_TRACE(row.what);
    row.expect(row.call);
    if (row.unchanged) {
      row.unchanged();
    }
  }
}

}  // namespace qel::test

#endif
