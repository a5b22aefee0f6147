/*
 * Checks how the app reads the state of its helper's systemd unit and how it enables and restarts
 * it through systemctl. The controller is given a RecordingProcessRunner: results queued
 * beforehand answer its commands in order, and the recorded calls are inspected afterwards. The
 * queue must therefore match the order in which the controller's methods run commands. Parsing of
 * systemctl's answers is tested on plain strings, and the check for a running systemd on a
 * temporary folder tree.
 */
#include "app/state/HelperServiceController.h"
#include "support/RecordingProcessRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using Strings = std::vector<std::string>;

// The parser gets the two output texts and no exit code, so the words alone decide the state. An
// absent unit has two forms: the word "not-found" on standard output, or an empty output with the
// reason on standard error.
TEST(HelperServiceStatusTest, ReadsEveryAnswerOfIsEnabled) {
  struct Case {
    std::string out;
    std::string err;
    HelperServiceStatus expected;
  };
  const std::string missing =
      "Failed to get unit file state for com.marbleth.tolvane.helper.service: No such file or directory";
  // A trailing newline must not matter, as the "enabled-runtime" row shows. An answer that fits no
  // known state becomes unknown and keeps its text, taken from standard error when standard output
  // is empty, so that the advice can quote it.
  for (const Case& c : {
           Case{"enabled", "", HelperServiceStatus::of(Kind::enabled)},
           Case{"enabled-runtime\n", "", HelperServiceStatus::of(Kind::enabled)},
           Case{"disabled", "", HelperServiceStatus::of(Kind::notRegistered)},
           Case{"masked", "", HelperServiceStatus::of(Kind::requiresApproval)},
           Case{"masked-runtime", "", HelperServiceStatus::of(Kind::requiresApproval)},
           Case{"", missing, HelperServiceStatus::of(Kind::notFound)},
           Case{"not-found", "", HelperServiceStatus::of(Kind::notFound)},
           Case{"static", "", HelperServiceStatus{Kind::unknown, "static"}},
           Case{"linked", "", HelperServiceStatus{Kind::unknown, "linked"}},
           Case{"", "Access denied", HelperServiceStatus{Kind::unknown, "Access denied"}},
       }) {
    SCOPED_TRACE(c.out + "|" + c.err);
    EXPECT_EQ(HelperServiceStatus::fromIsEnabled(c.out, c.err), c.expected);
  }
}

TEST(SystemdHelperServiceControllerTest, RunsSystemctlBehindPkexecAsArgumentVectors) {
  auto runner = std::make_shared<RecordingProcessRunner>();
  runner->enqueue(ProcessResult{0, "enabled", "", "", "", std::nullopt});
  // A default ProcessResult has to count as success: register_() and restart() would otherwise
  // throw here.
  runner->enqueue(ProcessResult{});
  runner->enqueue(ProcessResult{});
  SystemdHelperServiceController controller(runner, SystemdHelperServiceController::Options{});
  EXPECT_EQ(controller.status(), HelperServiceStatus::of(Kind::enabled));
  controller.register_();
  controller.restart();
  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string unit = "com.marbleth.tolvane.helper.service";
  EXPECT_EQ(calls[0].executable, "/usr/bin/systemctl");
  // Asking for the state needs no root rights, so this call goes to systemctl directly and brings
  // up no password prompt.
  EXPECT_EQ(calls[0].arguments, (Strings{"is-enabled", unit}));
  EXPECT_EQ(calls[1].executable, "/usr/bin/pkexec");
  // Each word is its own element and no shell is involved, so nothing needs quoting. "--now"
  // starts the unit as well as enabling it.
  EXPECT_EQ(calls[1].arguments, (Strings{"/usr/bin/systemctl", "enable", "--now", unit}));
  EXPECT_EQ(calls[2].executable, "/usr/bin/pkexec");
  EXPECT_EQ(calls[2].arguments, (Strings{"/usr/bin/systemctl", "restart", unit}));
}

TEST(SystemdHelperServiceControllerTest, TheHelpersStartTimeComesFromSystemdAndNoneWhenItCannotSay) {
  using std::chrono::system_clock;
  // Only "@" followed by seconds since the epoch is read as a time. A readable date gives no value
  // instead of a guess that would depend on its format.
  for (const auto& [output, expected] : std::vector<std::pair<std::string, std::optional<system_clock::time_point>>>{
           {"ExecMainStartTimestamp=@1712345678\n", system_clock::time_point(std::chrono::seconds(1712345678))},
           {"ExecMainStartTimestamp=\n", std::nullopt},  // not running
           {"ExecMainStartTimestamp=n/a\n", std::nullopt},
           {"ExecMainStartTimestamp=Thu 2024-04-04 12:00:00 UTC\n", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(output);
    EXPECT_EQ(SystemdHelperServiceController::startTimeFrom(output), expected);
  }

  auto runner = std::make_shared<RecordingProcessRunner>();
  runner->enqueue(ProcessResult{0, "ExecMainStartTimestamp=@1700000000\n", "", "", "", {}});
  // A failing systemctl gives no start time and no exception, unlike a failed register_().
  runner->enqueue(ProcessResult{1, "", "System has not been booted with systemd as init system (PID 1).", "", "", {}});
  SystemdHelperServiceController controller(runner, SystemdHelperServiceController::Options{});
  EXPECT_EQ(controller.runningSince(), system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(controller.runningSince(), std::nullopt);
  // "--timestamp=unix" asks for the "@seconds" form, the one startTimeFrom accepts.
  EXPECT_EQ(runner->calls()[0].arguments,
            (Strings{"show", "com.marbleth.tolvane.helper.service", "--property=ExecMainStartTimestamp",
                     "--timestamp=unix"}));
}

// systemd runs where its runtime folder exists; under an image's root, inside that root.
TEST(SystemdHelperServiceControllerTest, SystemdRunsWhereItsRuntimeFolderIs) {
  test::TempDir dir;
  auto runner = std::make_shared<RecordingProcessRunner>();
  SystemdHelperServiceController::Options options;
  options.systemdRuntimeDirectory = dir.path() / "run/systemd/system";
  EXPECT_FALSE(SystemdHelperServiceController(runner, options).systemdRuns());
  std::filesystem::create_directories(dir.path() / "run/systemd/system");
  EXPECT_TRUE(SystemdHelperServiceController(runner, options).systemdRuns());

  SystemdHelperServiceController::Options image;
  // The default runtime folder is looked up below the root. The one created above lies outside
  // "image", so it does not count for this controller.
  image.root = dir.path() / "image";
  EXPECT_FALSE(SystemdHelperServiceController(runner, image).systemdRuns());
  std::filesystem::create_directories(dir.path() / "image/run/systemd/system");
  EXPECT_TRUE(SystemdHelperServiceController(runner, image).systemdRuns());
  // An image has nothing running: no restart without a program that would ask first.
  image.elevator.clear();
  // The runtime folder exists in the image by now, so systemdRuns() is true, yet restart() must
  // still return before it reaches the runner. Nothing is queued for it.
  SystemdHelperServiceController(runner, image).restart();
  EXPECT_TRUE(runner->calls().empty());
}

TEST(SystemdHelperServiceControllerTest, AFailureCarriesTheChildsStatusAndMessage) {
  auto runner = std::make_shared<RecordingProcessRunner>();
  // pkexec's answer when the prompt is dismissed.
  runner->enqueue(ProcessResult{126, "", "Error executing command as another user: Request dismissed", "", "", {}});
  SystemdHelperServiceController controller(runner, SystemdHelperServiceController::Options{});
  // Caught by hand because the fields of the error are checked, not just its type.
  try {
    controller.register_();
    FAIL() << "no error";
  } catch (const HelperServiceError& error) {
    EXPECT_EQ(error.exitCode(), 126);
    EXPECT_EQ(error.standardError(), "Error executing command as another user: Request dismissed");
    // The message names the systemctl action, not pkexec, followed by the child's status and its
    // standard error.
    EXPECT_STREQ(error.what(),
                 "systemctl enable failed with status 126: Error executing command as another user: Request dismissed");
  }
}

TEST(SystemdHelperServiceControllerTest, AnUnknownUnitIsEnabledFromTheInstalledCopy) {
  test::TempDir dir;
  const auto copy = dir.path() / "com.marbleth.tolvane.helper.service";
  // The temporary stream closes at the end of this statement, so the unit file is on disk before
  // the controller looks for it.
  std::ofstream(copy) << "[Unit]\n";
  auto runner = std::make_shared<RecordingProcessRunner>();
  const std::string missing = "Failed to get unit file state: No such file or directory";
  // First register_(): the state is notFound, so the unit is enabled by the path of the copy.
  // Second register_(): "disabled" means systemd knows the unit, so the name is enough.
  runner->enqueue(ProcessResult{1, "", missing, "", "", {}});
  runner->enqueue(ProcessResult{});
  runner->enqueue(ProcessResult{0, "disabled", "", "", "", {}});
  runner->enqueue(ProcessResult{});
  SystemdHelperServiceController::Options options;
  options.installedUnitFile = copy;
  SystemdHelperServiceController controller(runner, options);
  controller.register_();
  controller.register_();
  const auto calls = runner->calls();
  // Each register_() makes two calls, is-enabled and then enable, which puts the enabling calls at
  // 1 and 3. The assertion also guards the indexing below.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].arguments, (Strings{"/usr/bin/systemctl", "enable", "--now", copy.string()}));
  // Known to systemd: enabled by name.
  EXPECT_EQ(calls[3].arguments, (Strings{"/usr/bin/systemctl", "enable", "--now", "com.marbleth.tolvane.helper.service"}));
}

}  // namespace
}  // namespace tolvane::app
