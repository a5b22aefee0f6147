/*
 * Checks that the three roles listed survive a trip through their text form and that near misses
 * in case, spelling or spacing give no role.
 */
#include "core/model/ClaimRole.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ClaimRole, RawValuesRoundTripAndOthersGiveNone) {
  for (auto role : {ClaimRole::app, ClaimRole::cli, ClaimRole::helperJob}) {
    EXPECT_EQ(claimRoleFromRawValue(rawValue(role)), role);
  }
  EXPECT_EQ(rawValue(ClaimRole::helperJob), "helperJob");
  for (auto text : {"", "App", "helperjob", "helper_job", "cli "}) {
    EXPECT_EQ(claimRoleFromRawValue(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tolvane
