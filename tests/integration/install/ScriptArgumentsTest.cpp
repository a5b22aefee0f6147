// The scripts' own checks, quick: install.sh and uninstall.sh refuse what they do not know before
// doing anything, uninstall.sh says when there is nothing to remove, and build.sh fails when it
// cannot write its log.
#include <gtest/gtest.h>

#include "ScriptRun.h"
#include "support/TempDir.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

TEST(InstallScripts, ArgumentsAreCheckedBeforeAnythingHappens) {
  TempDir dir("h8-install-args");
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  const std::vector<Case> cases = {
      {.arguments = {"--help"}, .says = "usage: sudo ./scripts/"},
      {.arguments = {"-h"}, .says = "usage: sudo ./scripts/"},
      {.arguments = {"--bogus"}, .says = "Unknown argument: --bogus"},
      {.arguments = {"--prefix"}, .says = "--prefix needs a value."},
      {.arguments = {"--prefix", ""}, .says = "--prefix needs a value."},
      {.arguments = {"--prefix", (dir / "p").string(), "extra"}, .says = "Unknown argument: extra"},
  };
  for (const char* script : {"install.sh", "uninstall.sh"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(script) + " " + (c.arguments.empty() ? "" : c.arguments[0]));
      const auto run = runScript(script, c.arguments, dir / "log");
      EXPECT_EQ(run.status, 2) << run.out;
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("usage: "), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("Building"), std::string::npos) << run.out;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "p"));
  // The install's build folder option takes a value too.
  EXPECT_EQ(runScript("install.sh", {"--build-dir"}, dir / "log").status, 2);
}

TEST(InstallScripts, UninstallWithoutAnInstallSaysSo) {
  TempDir dir("h8-uninstall-none");
  const auto run = runScript("uninstall.sh", {"--prefix", dir.path().string(), "--no-systemctl"}, dir / "log");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("No Tolvane install found in " + dir.path().string()), std::string::npos) << run.out;
}

TEST(BuildScript, ALogThatCannotBeWrittenIsAFailure) {
  TempDir dir("h8-build-log");
  fs::create_directories(dir / "tree/build.log");  // a folder where the log should go
  const auto run = runScript("build.sh", {(dir / "tree").string(), "tolvane"}, dir / "log");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Cannot write the build log " + (dir / "tree/build.log").string()), std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(dir / "tree/build.ninja"));
}

}  // namespace
}  // namespace tolvane::test
