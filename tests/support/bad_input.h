// Test support: tables of malformed calls, each with the exact failure it must give
// and a check that the caller's data is as the operation promises afterwards.
#ifndef QEL_TEST_SUPPORT_BAD_INPUT_H
#define QEL_TEST_SUPPORT_BAD_INPUT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/error_codes.h"
#include "qel/exception.h"
#include "support/expect_failure.h"

namespace qel::test {

/// How a call must fail: it throws exactly class E with this code and message.
using failure_check = std::function<void(const std::function<void()>& call)>;

template <class E>
failure_check fails_with(uint32_t code, std::string message) {
  return [code, message](const std::function<void()>& call) { expect_failure<E>(call, code, message); };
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
