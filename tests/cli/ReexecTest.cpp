/*
 * Checks how a process started through sudo learns which user invoked it, how it builds the
 * command that runs it again as that user, and how it finds its own executable. Environment
 * variables reach the code through a lookup function, so each case supplies its own set.
 */
#include "cli/Reexec.h"

#include <gtest/gtest.h>

#include <map>

namespace tolvane::cli {
namespace {

// The map is captured by value, so the lookup stays valid after the argument is gone. A missing
// name gives nullopt, while a variable set to nothing gives an empty string.
EnvironmentLookup lookupOf(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(SudoInvokingUser, OnlyRootWithValidIds) {
  EXPECT_EQ(sudoInvokingUser(0, lookupOf({{"SUDO_UID", "1000"}, {"SUDO_GID", "1001"}})),
            (InvokingUserIds{1000, 1001}));
  EXPECT_EQ(sudoInvokingUser(0, lookupOf({{"SUDO_UID", "1000"}, {"SUDO_GID", "0"}})), (InvokingUserIds{1000, 0}));
  // 4294967295 is the largest unsigned 32-bit value and is accepted; 4294967296 in the refused
  // list is one too many.
  EXPECT_EQ(sudoInvokingUser(0, lookupOf({{"SUDO_UID", "4294967295"}, {"SUDO_GID", "1"}})),
            (InvokingUserIds{4294967295u, 1}));
  const std::vector<std::map<std::string, std::string>> refused{
      {},
      {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}},
      {{"SUDO_UID", "1000"}},
      {{"SUDO_UID", "1000"}, {"SUDO_GID", ""}},
      {{"SUDO_UID", "-1"}, {"SUDO_GID", "1"}},
      {{"SUDO_UID", "+5"}, {"SUDO_GID", "1"}},
      {{"SUDO_UID", "10x"}, {"SUDO_GID", "1"}},
      {{"SUDO_UID", "4294967296"}, {"SUDO_GID", "1"}},
      {{"SUDO_UID", " 1000"}, {"SUDO_GID", "1"}},
  };
  for (const auto& environment : refused) EXPECT_EQ(sudoInvokingUser(0, lookupOf(environment)), std::nullopt);
  EXPECT_EQ(sudoInvokingUser(1000, lookupOf({{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}})), std::nullopt);
}

TEST(SudoReexecArguments, ExactVector) {
  EXPECT_EQ(sudoReexecArguments({1000, 100}, "/opt/bin/tolvane", {"unmount", "ram://My Disk", "--force"}),
            (std::vector<std::string>{"/usr/bin/sudo", "-E", "-H", "-u", "#1000", "-g", "#100", "--",
                                      "/opt/bin/tolvane", "unmount", "ram://My Disk", "--force"}));
}

TEST(CurrentExecutablePath, IsThisTestProgram) {
  const auto path = currentExecutablePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->front(), '/');
  EXPECT_NE(path->find("cli_tests"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::cli
