/*
 * Pins how NAME=value entries are overlaid, split at the first equals sign, and read from the live
 * process.
 */
#include "util/Environment.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

namespace tolvane::test {
namespace {

TEST(Environment, OverlayReplacesNamesOnceAndKeepsTheRestInOrder) {
  const std::vector<std::string> base = {"B=1", "A=2", "NOVALUE", "C=3", "A_LONGER=4"};
  // Only whole names match, so A_LONGER stays. A=2 loses its place in the middle, and the overlay
  // entries follow the kept ones; an empty value still gives the entry "Z=".
  EXPECT_EQ(overlaidEnvironment(base, {{"A", "new"}, {"Z", ""}}),
            (std::vector<std::string>{"B=1", "NOVALUE", "C=3", "A_LONGER=4", "A=new", "Z="}));
  EXPECT_EQ(overlaidEnvironment(base, {}), base);
  EXPECT_EQ(environmentEntryName("NAME=a=b"), "NAME");
  EXPECT_EQ(environmentEntryName("NOVALUE"), "NOVALUE");
}

TEST(Environment, CurrentEnvironmentReadsThisProcessAsItIsNow) {
  ::setenv("TOLVANE_ENVIRONMENT_PROBE", "a=b", 1);
  const auto entries = currentEnvironment();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "TOLVANE_ENVIRONMENT_PROBE=a=b"), 1);
  EXPECT_EQ(currentEnvironmentMap().at("TOLVANE_ENVIRONMENT_PROBE"), "a=b");
  ::unsetenv("TOLVANE_ENVIRONMENT_PROBE");
  EXPECT_FALSE(currentEnvironmentMap().contains("TOLVANE_ENVIRONMENT_PROBE"));
}

}  // namespace
}  // namespace tolvane::test
