#include "helper/HelperDaemon.h"
#include "helper/PeerCheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace tolvane::helper {
namespace {

TEST(DaemonOptionsTest, TestInstanceArguments) {
  const auto parsed = parseDaemonOptions({"--socket", "/tmp/x/helper.sock", "--allow-client", "/usr/bin/tolvane",
                                          "--allow-client", "/opt/t/Tolvane", "--log-stderr", "--mount-program",
                                          "/tmp/slow", "--unmount-program", "/tmp/um", "--launcher-directory", "/tmp/b"});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(parsed));
  const auto& options = std::get<DaemonOptions>(parsed);
  EXPECT_EQ(options.socketPath, "/tmp/x/helper.sock");
  EXPECT_EQ(options.allowedClients, (std::vector<std::string>{"/usr/bin/tolvane", "/opt/t/Tolvane"}));
  EXPECT_TRUE(options.logToStandardError);
  EXPECT_EQ(options.mountProgram, "/tmp/slow");
  EXPECT_EQ(options.unmountProgram, "/tmp/um");
  EXPECT_EQ(options.launcherDirectory, "/tmp/b");

  const auto none = parseDaemonOptions({});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(none));
  EXPECT_FALSE(std::get<DaemonOptions>(none).socketPath);
  EXPECT_TRUE(std::get<DaemonOptions>(none).allowedClients.empty());
}

TEST(DaemonOptionsTest, BadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--socket"}, {"--socket", ""}, {"--allow-client", "relative/tolvane"}, {"--verbose"}, {"--allow-client"}};
  for (const auto& arguments : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseDaemonOptions(arguments))) << arguments.front();
  }
}

TEST(PeerCheckTest, StartTimeIsFieldTwentyTwoAfterTheCommand) {
  const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
  EXPECT_EQ(startTimeFromStat("1234 (plain)" + fields), 424242u);
  // A command name may hold blanks and parentheses.
  EXPECT_EQ(startTimeFromStat("1234 (a) b (c) d)" + fields), 424242u);
  EXPECT_EQ(startTimeFromStat("1234 (short) S 1 2"), std::nullopt);
  EXPECT_EQ(startTimeFromStat("no parenthesis"), std::nullopt);
  EXPECT_TRUE(processStartTime(::getpid()));
  EXPECT_EQ(processExecutable(::getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace tolvane::helper
