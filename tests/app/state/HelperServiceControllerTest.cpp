#include "app/state/HelperServiceController.h"
#include "support/RecordingProcessRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using Strings = std::vector<std::string>;

TEST(HelperServiceStatusTest, ReadsEveryAnswerOfIsEnabled) {
  struct Case {
    std::string out;
    std::string err;
    HelperServiceStatus expected;
  };
  const std::string missing =
      "Failed to get unit file state for com.marbleth.tolvane.helper.service: No such file or directory";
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
  runner->enqueue(ProcessResult{});
  runner->enqueue(ProcessResult{});
  SystemdHelperServiceController controller(runner, SystemdHelperServiceController::Options{});
  EXPECT_EQ(controller.status(), HelperServiceStatus::of(Kind::enabled));
  controller.register_();
  controller.unregister();
  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string unit = "com.marbleth.tolvane.helper.service";
  EXPECT_EQ(calls[0].executable, "/usr/bin/systemctl");
  EXPECT_EQ(calls[0].arguments, (Strings{"is-enabled", unit}));
  EXPECT_EQ(calls[1].executable, "/usr/bin/pkexec");
  EXPECT_EQ(calls[1].arguments, (Strings{"/usr/bin/systemctl", "enable", "--now", unit}));
  EXPECT_EQ(calls[2].executable, "/usr/bin/pkexec");
  EXPECT_EQ(calls[2].arguments, (Strings{"/usr/bin/systemctl", "disable", "--now", unit}));
}

TEST(SystemdHelperServiceControllerTest, AFailureCarriesTheChildsStatusAndMessage) {
  auto runner = std::make_shared<RecordingProcessRunner>();
  // pkexec's answer when the prompt is dismissed.
  runner->enqueue(ProcessResult{126, "", "Error executing command as another user: Request dismissed", "", "", {}});
  SystemdHelperServiceController controller(runner, SystemdHelperServiceController::Options{});
  try {
    controller.register_();
    FAIL() << "no error";
  } catch (const HelperServiceError& error) {
    EXPECT_EQ(error.exitCode(), 126);
    EXPECT_EQ(error.standardError(), "Error executing command as another user: Request dismissed");
    EXPECT_STREQ(error.what(),
                 "systemctl enable failed with status 126: Error executing command as another user: Request dismissed");
  }
}

TEST(SystemdHelperServiceControllerTest, AnUnknownUnitIsEnabledFromTheInstalledCopy) {
  test::TempDir dir;
  const auto copy = dir.path() / "com.marbleth.tolvane.helper.service";
  std::ofstream(copy) << "[Unit]\n";
  auto runner = std::make_shared<RecordingProcessRunner>();
  const std::string missing = "Failed to get unit file state: No such file or directory";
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
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].arguments, (Strings{"/usr/bin/systemctl", "enable", "--now", copy.string()}));
  // Known to systemd: enabled by name.
  EXPECT_EQ(calls[3].arguments, (Strings{"/usr/bin/systemctl", "enable", "--now", "com.marbleth.tolvane.helper.service"}));
}

}  // namespace
}  // namespace tolvane::app
