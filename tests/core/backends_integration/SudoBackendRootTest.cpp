#include "core/mounting/AutoVolumeBackend.h"
#include "support/RecordingProcessRunner.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/errors/HelperError.h"
#include "support/HelperDaemonFixture.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// Real tmpfs mounts made by the sudo backend running as root; everything under the folder is
// detached in TearDown, whatever the test did.
class SudoBackendAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    char pattern[] = "/tmp/tolvane-sudo-it.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    HelperDaemonFixture::detachMountsUnder(dir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static SudoTmpfsVolumeBackend backend(std::shared_ptr<ProcessRunner> runner = std::make_shared<SystemProcessRunner>(),
                                        bool isRoot = true) {
    return SudoTmpfsVolumeBackend(PrivilegedCommandRunner(std::move(runner), isRoot, [] { return false; }));
  }
  Volume volume(const std::string& name, bool nobrowse = false) const {
    VolumeOptions options;
    options.nobrowse = nobrowse;
    return Volume(Uuid::random(), {16, SizeUnit::MB}, dir_ + "/" + name, std::nullopt, options);
  }

  std::string dir_;
};

TEST_F(SudoBackendAsRoot, MountsOwnedTmpfsAndUnmountsIt) {
  auto b = backend();
  const Volume v = volume("deep/Volume", true);
  const mode_t umaskBefore = ::umask(077);
  b.create(v);
  ::umask(umaskBefore);
  const auto entry = HelperDaemonFixture::mountAt(v.mountPath());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fileSystemType, "tmpfs");
  EXPECT_EQ(entry->source, "tolvane");
  EXPECT_EQ(entry->superOption("size"), "16384k");
  EXPECT_EQ(entry->superOption("mode"), "700");
  EXPECT_EQ(entry->superOption("uid").value_or("0"), "0");  // the kernel leaves out uid=0
  struct stat st {};
  ASSERT_EQ(::stat(v.mountPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);

  b.unmount(v);
  EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));
  // Unmounting what is already gone succeeds; remount brings it back.
  b.unmount(v);
  b.remount(v);
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(v.mountPath()));
  b.unmount(v);
  EXPECT_TRUE(b.probeFullDiskAccess());
}

// The volume's root keeps the folder's group and mode, as open or closed as it was.
TEST_F(SudoBackendAsRoot, TheRootKeepsTheFoldersOwnerGroupAndMode) {
  auto b = backend();
  const Volume v = volume("Shared");
  fs::create_directory(v.mountPath());
  ASSERT_EQ(::chown(v.mountPath().c_str(), 0, kNogroup), 0);
  ASSERT_EQ(::chmod(v.mountPath().c_str(), 02755), 0);
  b.create(v);
  struct stat st {};
  ASSERT_EQ(::stat(v.mountPath().c_str(), &st), 0);
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(v.mountPath()));
  EXPECT_EQ(st.st_mode & 07777, 02755u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kNogroup);
  b.unmount(v);
}

// Root mounts nothing over a folder another user owns, nor through a link on the way: the folder
// it mounts over is reached and checked without following a link, and it mounts onto that.
TEST_F(SudoBackendAsRoot, RootMountsOverNoFolderAnotherUserControlsNorThroughALink) {
  auto b = backend();
  const Volume theirs = volume("Theirs");
  fs::create_directory(theirs.mountPath());
  ASSERT_EQ(::chown(theirs.mountPath().c_str(), kNobody, kNogroup), 0);
  fs::create_directories(dir_ + "/real/Linked");
  fs::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  const Volume linked = volume("link/Linked");
  for (const auto& [v, why] : {std::pair{theirs, std::string("\"") + theirs.mountPath() + "\" belongs to another user"},
                               std::pair{linked, std::string("\"") + dir_ + "/link\" is a symbolic link"}}) {
    try {
      b.create(v);
      ADD_FAILURE() << "mounted over " << v.mountPath();
    } catch (const HelperError& error) {
      EXPECT_EQ(error.caseName(), "helperRefused");
      EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << error.what();
    }
    EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));
  }
  EXPECT_FALSE(MountPointProbe::isMountPoint(dir_ + "/real/Linked"));
}

TEST_F(SudoBackendAsRoot, BusyVolumeIsDetachedLazily) {
  auto b = backend();
  const Volume v = volume("Busy");
  b.create(v);
  std::ofstream(v.mountPath() + "/held") << "kept";
  const int held = ::open((v.mountPath() + "/held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  b.unmount(v);
  EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));
  char text[4] = {};
  EXPECT_EQ(::read(held, text, sizeof text), 4);  // the holder keeps what it had open
  ::close(held);
}

// Through sudo: root itself unmounts by the descriptor it reached, not with umount.
TEST_F(SudoBackendAsRoot, UmountThatLeavesTheMountInPlaceIsRefused) {
  const Volume v = volume("Stays");
  backend().create(v);
  auto lying = std::make_shared<RecordingProcessRunner>();  // answers every umount with success
  try {
    backend(lying, false).unmount(v);
    ADD_FAILURE() << "a mount still in place must be reported";
  } catch (const HelperError& error) {
    EXPECT_EQ(error, HelperError::helperRefused("umount exited 0 for " + v.mountPath() +
                                                ", but it is still a live mount point"));
  }
  EXPECT_TRUE(MountPointProbe::isMountPoint(v.mountPath()));
  // umount saying "not mounted" while the mount is there is no success either.
  lying->enqueue({.exitCode = 32, .stderr = "umount: " + v.mountPath() + ": not mounted."});
  try {
    backend(lying, false).unmount(v);
    ADD_FAILURE() << "a mount still in place must be reported";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.caseName(), "helperRefused");
  }
  backend().unmount(v);
}

// An ordinary user without sudo rights: the real sudo refuses, the folder creation is refused.
TEST_F(SudoBackendAsRoot, UnprivilegedUserMeetsTheRealSudoRefusal) {
  const std::string text = HelperDaemonFixture::runAs(kNobody, kNogroup, [&]() -> std::string {
    PrivilegedCommandRunner runner(std::make_shared<SystemProcessRunner>(), false, [] { return false; });
    try {
      (void)runner.run("/usr/bin/true", {});
      return "ran";
    } catch (const PrivilegeError& error) {
      return error.reason();
    }
  });
  EXPECT_EQ(text, "a password is required");

  const std::string created = HelperDaemonFixture::runAs(kNobody, kNogroup, [&]() -> std::string {
    auto processes = std::make_shared<RecordingProcessRunner>();
    try {
      backend(processes, false).create(volume("not-yours/V"));
      return "mounted";
    } catch (const HelperError& error) {
      return std::string(error.caseName()) + ": " + error.message() + " (" +
             std::to_string(processes->calls().size()) + " commands)";
    }
  });
  EXPECT_EQ(created, "fullDiskAccessRequired: " + SudoTmpfsVolumeBackend::fullDiskAccessMessage(dir_ + "/not-yours/V") +
                         " (0 commands)");
}

// The terminal prompt through the real sudo: root needs no password. A user sudo refuses outright
// (nobody is in no sudoers rule) is told sudo's own refusal in both modes, never that an
// authentication failed that nobody was asked for.
TEST_F(SudoBackendAsRoot, PasswordPromptWithoutATerminalFails) {
  EXPECT_TRUE(PrivilegedCommandRunner::interactiveSudoValidate());
  const std::string text = HelperDaemonFixture::runAs(kNobody, kNogroup, [&]() -> std::string {
    // No controlling terminal and no input: sudo must not wait for a password here.
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    const bool validated = PrivilegedCommandRunner::interactiveSudoValidate();
    PrivilegedCommandRunner runner(std::make_shared<SystemProcessRunner>(), false,
                                   &PrivilegedCommandRunner::interactiveSudoValidate);
    AutoVolumeBackend backend(HelperLivenessProbe::pinging(dir_ + "/absent.sock"),
                              std::make_shared<SudoTmpfsVolumeBackend>(runner), runner);
    std::string reasons = validated ? "validated" : "";
    for (const bool interactive : {false, true}) {
      try {
        backend.prepare(interactive);
        reasons += "|prepared";
      } catch (const PrivilegeError& error) {
        reasons += "|" + error.reason();
      }
    }
    return reasons;
  });
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // sudo names the host without its domain.
  const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));
  const std::string refusal = "Sorry, user nobody may not run sudo on " + shortHost;
  EXPECT_EQ(text, "|" + refusal + "|" + refusal);
}

}  // namespace
}  // namespace tolvane::test
