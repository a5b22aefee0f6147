/*
 * Checks that starting at login is switched on and off by writing and removing a desktop entry in
 * an autostart folder. The status follows what the file says, so the tests write entries by hand
 * as well as through the controller. A temporary folder stands in for the user's config, and
 * entries the controller writes are also run through desktop-file-validate, which must be
 * installed.
 */
#include "app/state/LoginItemController.h"

#include "support/FileText.h"
#include "support/RecordingLogger.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tolvane::app {
namespace {

using Status = LoginItemController::Status;

class LoginItemControllerTest : public ::testing::Test {
 protected:
  // Declared first because autostart_ is built from it and controller_ from autostart_; members
  // are initialized in the order they are declared.
  test::TempDir home_{"settings-login-item"};
  std::filesystem::path autostart_ = home_ / "config" / "autostart";
  LoginItemController controller_{autostart_, "/usr/local/bin/Tolvane"};
};

// desktop-file-validate's findings; empty when the entry is clean (it exits 0 on mere hints).
std::string validationFindings(const std::filesystem::path& entry) {
  const auto output = test::runProcess({"/usr/bin/desktop-file-validate", entry.string()}, {{"LC_ALL", "C"}});
  // A clean entry gives "0:", the exit status and no output. A mere hint also exits with 0 but
  // adds its text, so it still fails a comparison with "0:".
  return std::to_string(output.status) + ":" + output.out + output.err;
}

TEST_F(LoginItemControllerTest, RegisterWritesAValidEntryAndUnregisterRemovesIt) {
  EXPECT_EQ(controller_.status(), Status::notRegistered);
  EXPECT_FALSE(controller_.isEnabled());

  controller_.register_();
  const auto entry = autostart_ / "Tolvane.desktop";
  EXPECT_EQ(controller_.entryPath(), entry);
  EXPECT_EQ(controller_.status(), Status::enabled);
  const std::string text = test::readFile(entry);
  // The newlines on both sides make the whole line match, so this path must be written without
  // quotes or arguments.
  EXPECT_NE(text.find("\nExec=/usr/local/bin/Tolvane\n"), std::string::npos) << text;
  EXPECT_EQ(validationFindings(entry), "0:");
  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  // The mask drops the file type bits that stat puts in the same field, leaving only the
  // permissions.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // Registering again leaves one valid entry.
  controller_.register_();
  EXPECT_EQ(controller_.status(), Status::enabled);

  controller_.unregister();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(controller_.status(), Status::notRegistered);
  // Nothing to remove is no failure.
  controller_.unregister();
  EXPECT_EQ(controller_.status(), Status::notRegistered);
}

TEST_F(LoginItemControllerTest, HiddenEntryCountsAsDisabledAndRegisteringEnablesItAgain) {
  struct Case {
    const char* what;
    std::string text;
    Status expected;
  };
  // Only the Hidden key of the main group counts, blanks around the key and value are ignored, and
  // the value must be exactly true in lower case.
  const Case cases[] = {
      {"hidden", "[Desktop Entry]\nType=Application\nExec=Tolvane\nHidden=true\n", Status::disabled},
      {"hidden with blanks", "[Desktop Entry]\nHidden = true \nExec=Tolvane\n", Status::disabled},
      {"hidden false", "[Desktop Entry]\nHidden=false\nExec=Tolvane\n", Status::enabled},
      {"hidden in another group", "[Desktop Entry]\nExec=Tolvane\n[Desktop Action x]\nHidden=true\n",
       Status::enabled},
      {"hidden True (values are case-sensitive)", "[Desktop Entry]\nHidden=True\n", Status::enabled},
  };
  for (const auto& c : cases) {
    test::writeFile(autostart_ / "Tolvane.desktop", c.text);
    EXPECT_EQ(controller_.status(), c.expected) << c.what;
  }

  // Puts back a hidden entry, because the last case left one that already counts as enabled and
  // registering would then prove nothing.
  test::writeFile(autostart_ / "Tolvane.desktop", cases[0].text);
  controller_.register_();
  EXPECT_EQ(controller_.status(), Status::enabled);
}

TEST_F(LoginItemControllerTest, AnExecutablePathWithReservedCharactersIsQuoted) {
  const std::string program = "/opt/My Apps/$HOME \"x\"/100%/Tolvane";
  LoginItemController odd(autostart_, program);
  odd.register_();
  const std::string text = test::readFile(odd.entryPath());
  // Quoting puts a backslash before the dollar sign and the inner double quotes, and each
  // backslash is then doubled as a desktop entry string requires, so the file holds two before
  // each of them. The percent sign is doubled because a single one starts a field code.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/\\\\$HOME \\\\\"x\\\\\"/100%%/Tolvane\"\n"), std::string::npos) << text;
  EXPECT_EQ(validationFindings(odd.entryPath()), "0:");
}

TEST_F(LoginItemControllerTest, FailuresAreDroppedAndLeaveNoEntry) {
  // A file stands where the autostart folder should be.
  test::writeFile(home_ / "config", "not a folder");
  auto logger = std::make_shared<RecordingLogger>();
  // The autostart folder cannot be created beneath a plain file, so registering fails; the failure
  // ends as one warning in the log and not as an exception.
  Log::withSwappedSharedLog(logger, [&] { controller_.register_(); });
  EXPECT_EQ(controller_.status(), Status::notRegistered);
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].severity, LogSeverity::warning);
  EXPECT_EQ(logger->lines()[0].tag, "AutostartEntry");
  EXPECT_TRUE(logger->lines()[0].message.starts_with("Cannot register the autostart entry: creating "))
      << logger->lines()[0].message;
  controller_.unregister();

  // No home: nothing is registered, and asking is harmless.
  LoginItemController homeless({}, "/usr/local/bin/Tolvane");
  homeless.register_();
  homeless.unregister();
  EXPECT_EQ(homeless.status(), Status::notRegistered);
}

TEST_F(LoginItemControllerTest, StandardPlaceFollowsTheConfigHome) {
  ProcessContext context = ProcessContext::current();
  context.environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return (home_ / "xdg").string();
    if (name == "HOME") return (home_ / "home").string();
    return std::nullopt;
  };
  EXPECT_EQ(LoginItemController::standard(context).entryPath(), home_ / "xdg" / "autostart" / "Tolvane.desktop");

  // A relative XDG_CONFIG_HOME is ignored, so the entry goes to .config under HOME.
  context.environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return "relative/config";
    if (name == "HOME") return (home_ / "home").string();
    return std::nullopt;
  };
  EXPECT_EQ(LoginItemController::standard(context).entryPath(),
            home_ / "home" / ".config" / "autostart" / "Tolvane.desktop");
  // Only the end is compared, since the prefix depends on where the program is installed.
  EXPECT_TRUE(LoginItemController::installedExecutable().ends_with("/bin/Tolvane"));
}

}  // namespace
}  // namespace tolvane::app
