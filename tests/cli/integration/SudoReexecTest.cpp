#include "support/BuildPaths.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>

namespace tolvane::test {
namespace {

// One user per test process: CTest runs the tests of this fixture at the same time.
const std::string kTestUser = "tolvane-it-" + std::to_string(::getpid());

// A real unprivileged user with a home in a fresh folder, removed afterwards.
class SudoReexec : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/sudo";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    home_ = root_.path() / "home";
    (void)runProcess({"/usr/sbin/userdel", kTestUser}, {});
    const auto added = runProcess({"/usr/sbin/useradd", "--home-dir", home_.string(), "--create-home", "--shell",
                                   "/bin/sh", "--user-group", kTestUser},
                                  {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    ASSERT_EQ(added.status, 0) << added.err;
    const passwd* entry = ::getpwnam(kTestUser.c_str());
    ASSERT_NE(entry, nullptr);
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  void TearDown() override {
    if (uid_ != 0) (void)runProcess({"/usr/sbin/userdel", kTestUser}, {});
  }

  ProcessOutput toolAsRoot(std::map<std::string, std::string> environment) {
    environment["PATH"] = "/usr/bin:/bin";
    environment["HOME"] = (root_.path() / "roothome").string();
    return runProcess({::tolvane::test::toolProgram(), "list", "--debug"}, environment);
  }

  // The folder is traversable by the test user: its home lives inside.
  TempDir root_{"tolvane-cli-it"};
  std::filesystem::path home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(SudoReexec, RunsAsTheInvokingUserWithItsHome) {
  const auto run = toolAsRoot({{"SUDO_UID", std::to_string(uid_)}, {"SUDO_GID", std::to_string(gid_)},
                               {"SUDO_USER", kTestUser}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "URL  SIZE  STATE  MOUNT PATH\n") << run.err;
  EXPECT_EQ(run.err.find("warning:"), std::string::npos) << run.err;
  // The command ran as the user, in the user's home (sudo -H): its data directory is there and
  // belongs to the user; root's home got nothing.
  const auto data = home_ / ".local/share/Tolvane";
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0) << run.err;
  EXPECT_EQ(info.st_uid, uid_);
  EXPECT_EQ(info.st_gid, gid_);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "roothome"));
}

TEST_F(SudoReexec, RootWithoutSudoOrWithSudoUidZeroStaysRoot) {
  for (const auto& environment : std::vector<std::map<std::string, std::string>>{
           {}, {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, {{"SUDO_UID", std::to_string(uid_)}}}) {
    const auto run = toolAsRoot(environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning:"), std::string::npos) << run.err;
    struct stat info {};
    ASSERT_EQ(::stat((root_.path() / "roothome/.local/share/Tolvane").c_str(), &info), 0) << run.err;
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_FALSE(std::filesystem::exists(home_ / ".local"));
  }
}

}  // namespace
}  // namespace tolvane::test
