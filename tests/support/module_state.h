// Test support: the module error state is process-wide and never resets in the
// library; tests that enter it put it back so that later tests start operational.
#ifndef QEL_TEST_SUPPORT_MODULE_STATE_H
#define QEL_TEST_SUPPORT_MODULE_STATE_H

#include <gtest/gtest.h>

#include "core/module_state.h"

namespace qel::test {

inline void reset_module_state() { module_error_state.store(0); }

/// Fixture base for tests that enter the error state.
class ModuleStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_module_state(); }
  void TearDown() override { reset_module_state(); }
};

}  // namespace qel::test

#endif
