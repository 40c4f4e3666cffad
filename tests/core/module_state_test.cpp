// The module error state and the FIPS-mode object.
#include <gtest/gtest.h>

#include "assurance/fips_mode.h"
#include "core/module_state.h"
#include "qel/exception.h"
#include "support/expect_failure.h"
#include "support/module_state.h"

namespace {

using ModuleState = qel::test::ModuleStateTest;

TEST_F(ModuleState, OperationalUntilEnteredThenRefusesWithOneMessage) {
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  EXPECT_NO_THROW(qel::require_operational());
  qel::enter_error_state();
  qel::enter_error_state();  // entering again changes nothing
  EXPECT_EQ(qel::module_error_state.load(), 1u);
  qel::test::expect_error_state([] { qel::require_operational(); });  // the base class itself
}

TEST(FipsMode, AlwaysNonFips) {
  auto* fips = new QEL_fips_mode();
  EXPECT_EQ(fips->is_fips_mode(), 0u);
  fips->release();
}

}  // namespace
