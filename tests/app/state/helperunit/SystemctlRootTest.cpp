#include "app/state/HelperServiceController.h"
#include "core/mounting/SystemProcessRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kSystemctl = "/usr/bin/systemctl";

// Records every run as it would happen and runs it for real, except that a run behind pkexec is
// run directly: the test is root already, and pkexec would ask a polkit agent that is not there.
class DirectPkexecRunner final : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override {
    {
      std::lock_guard guard(mutex_);
      calls_.push_back(request.executable);
      for (const auto& argument : request.arguments) calls_.back() += " " + argument;
    }
    if (request.executable != kPkexec) return inner_.run(request);
    ProcessRequest direct{request.arguments.front(), {request.arguments.begin() + 1, request.arguments.end()}};
    return inner_.run(direct);
  }
  Strings calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  SystemProcessRunner inner_;
  mutable std::mutex mutex_;
  Strings calls_;
};

std::string unitText() {
  return "[Unit]\nDescription=Tolvane privileged helper\n\n[Service]\nType=simple\nExecStart=/usr/libexec/tolvane/"
         "TolvaneHelper\n\n[Install]\nWantedBy=multi-user.target\n";
}

void writeUnit(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << unitText();
}

// systemctl run directly on the scratch root, as an administrator would.
void systemctl(const fs::path& root, const std::string& verb, const std::string& unit) {
  SystemProcessRunner runner;
  const auto result = runner.run(ProcessRequest{kSystemctl, {"--root=" + root.string(), verb, unit}});
  ASSERT_EQ(result.exitCode, 0) << result.stderr;
}

class SystemctlRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSystemctl)) GTEST_SKIP() << "systemctl is not installed";
  }
  SystemdHelperServiceController controller(std::optional<fs::path> installedUnitFile = std::nullopt) {
    SystemdHelperServiceController::Options options;
    options.root = root.path();
    options.installedUnitFile = std::move(installedUnitFile);
    return SystemdHelperServiceController(runner, options);
  }

  test::TempDir root;
  std::shared_ptr<DirectPkexecRunner> runner = std::make_shared<DirectPkexecRunner>();
  const std::string unit = "com.marbleth.tolvane.helper.service";
};

TEST_F(SystemctlRootTest, FromNotFoundToEnabledToMasked) {
  auto helper = controller();
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::notFound));

  writeUnit(root.path() / "usr/local/lib/systemd/system" / unit);
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::notRegistered));

  helper.register_();
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::enabled));
  EXPECT_TRUE(fs::is_symlink(root.path() / "etc/systemd/system/multi-user.target.wants" / unit));

  systemctl(root.path(), "mask", unit);
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::requiresApproval));

  systemctl(root.path(), "unmask", unit);
  helper.unregister();
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::notRegistered));

  const std::string rootOption = "--root=" + root.path().string();
  const Strings expected{
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kPkexec) + " " + kSystemctl + " " + rootOption + " enable " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
      std::string(kPkexec) + " " + kSystemctl + " " + rootOption + " disable " + unit,
      std::string(kSystemctl) + " " + rootOption + " is-enabled " + unit,
  };
  EXPECT_EQ(runner->calls(), expected);
}

TEST_F(SystemctlRootTest, AUnitOutsideSystemdsPathIsEnabledFromTheInstalledCopy) {
  const fs::path copy = "/opt/tolvane/share/tolvane/" + unit;
  writeUnit(root.path() / copy.relative_path());
  auto helper = controller(copy);
  ASSERT_EQ(helper.status(), HelperServiceStatus::of(Kind::notFound));
  helper.register_();
  EXPECT_EQ(helper.status(), HelperServiceStatus::of(Kind::enabled));
  // systemctl linked the copy into the administrator's unit folder.
  EXPECT_EQ(fs::read_symlink(root.path() / "etc/systemd/system" / unit), copy);
}

TEST_F(SystemctlRootTest, EnablingAMissingUnitFailsWithSystemctlsMessage) {
  auto helper = controller();
  try {
    helper.register_();
    FAIL() << "no error";
  } catch (const HelperServiceError& error) {
    EXPECT_NE(error.exitCode(), 0);
    EXPECT_NE(error.standardError().find(unit), std::string::npos) << error.standardError();
  }
}

}  // namespace
}  // namespace tolvane::app
