// The service's handling of what mount and umount report, driven through a recording runner on
// real folders and a real tmpfs (as root).
#include "support/HelperDaemonFixture.h"

#include "core/errors/PathValidationError.h"
#include "core/model/SizeLimits.h"
#include "helper/HelperService.h"
#include "helper_protocol/TmpfsCommand.h"
#include "platform/MountPointProbe.h"
#include "platform/RootOnlyFolder.h"

#include <deque>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using helper::Caller;
using helper::CommandResult;

// Takes the place of the real process runner: it records what the service wants to run and answers
// from a queue, so mount's output can be scripted without a mount taking place.
class RecordingRunner final : public ProcessRunner {
 public:
  struct Call {
    std::string executable;
    std::vector<std::string> arguments;
    // Identifies the folder behind the descriptor given to the child, whatever its path is; 0
    // means none was passed.
    ino_t passedInode = 0;
  };

  ProcessResult run(const ProcessRequest& request) override {
    Call call{request.executable, request.arguments, 0};
    struct stat st {};
    for (const auto& passed : request.passedDescriptors) {
      // The descriptor is examined during the call, while it is certainly open; the service may
      // close it once run returns.
      if (passed.childNumber == helper::kPassedDescriptor && ::fstat(passed.descriptor, &st) == 0) {
        call.passedInode = st.st_ino;
      }
    }
    // Recorded before an answer is chosen, so a call that ends in an exception is counted too.
    calls.push_back(call);
    // With nothing queued the default result is returned, which the service takes as a successful
    // run.
    if (results.empty()) return {};
    auto result = results.front();
    results.pop_front();
    // Status -1 stands for a program that could not start: the real runner throws the reason.
    if (result.status == -1) {
      const std::system_error error(ENOENT, std::generic_category());
      // Ties the text in the test table to the error that is really thrown, so an expected message
      // cannot rest on a different error.
      EXPECT_EQ(result.stderrText, error.code().message());
      throw error;
    }
    return {.exitCode = result.status, .stdoutData = result.stdoutText, .stderrData = result.stderrText};
  }

  std::vector<Call> calls;
  std::deque<CommandResult> results;
};

// Runs the service inside the test process, without a daemon or socket. Root is needed because
// folders change owner and some tests mount for real.
class HelperServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/tolvane-helper-service.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Set only after the folder exists, which lets TearDown tell a skipped or failed setup by an
    // empty path. The mode is then widened because mkdtemp makes the folder 0700, which the
    // unprivileged user could not enter.
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    settings_.mountProgram = "/usr/bin/mount";
    settings_.unmountProgram = "/usr/bin/umount";
    // Both folders lie inside the test's own directory, so installing the launcher does not touch
    // the system's programs.
    settings_.toolDirectory = dir_ + "/tools";
    settings_.launcherDirectory = dir_ + "/bin";
    settings_.fullDiskAccessSentinels = {"/etc/shadow"};
    settings_.physicalMemoryBytes = SizeLimits::physicalMemoryBytes();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is nothing to detach or delete.
    if (dir_.empty()) return;
    // Volumes are detached first, since a folder that is still a mount point cannot be removed.
    HelperDaemonFixture::detachMountsUnder(dir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The options match what the service looks for: the source name marks the volume as one of its
  // own, and uid=65534 makes nobody_ its owner and so entitled to unmount it.
  void mountForReal(const std::string& path) {
    fs::create_directories(path);
    ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=1m,uid=65534 tolvane '" + path + "'").c_str()), 0);
  }

  std::string dir_;
  helper::HelperServiceSettings settings_;
  RecordingRunner runner_;
  Caller root_{1, 0, 0, {0}};
  Caller nobody_{1, kNobody, kNogroup, {kNogroup}};
};

// The root takes the owner, group and mode of the folder the daemon holds: a caller's folder with
// a group of its own, and root's folder for root.
TEST_F(HelperServiceTest, MountRunsOntoTheHeldFolderWithTheFoldersOwnershipAndMode) {
  struct Case {
    const char* name;
    Caller caller;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  // The folder's group need not be one of the caller's: group 100 is not in nobody_'s list, yet
  // the volume must carry it. The set-group-ID bit in 02770 must survive too.
  const Case cases[] = {
      {.name = "caller's own", .caller = nobody_, .owner = kNobody, .group = kNogroup, .mode = 0750},
      {.name = "caller's, shared group", .caller = nobody_, .owner = kNobody, .group = 100, .mode = 02770},
      {.name = "root's, group nogroup", .caller = root_, .owner = 0, .group = kNogroup, .mode = 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    fs::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // The runner is shared by all the cases; without clearing it, the count of one call would fail
    // from the second case on.
    runner_.calls.clear();
    helper::HelperService service(settings_, runner_);
    EXPECT_EQ(service.mount(MountRequest(256, path, "V", true), c.caller), MountReply::success(path));
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0].executable, "/usr/bin/mount");
    // The target is the descriptor as the child sees it and not the path, so renaming the folder
    // meanwhile cannot redirect the mount.
    EXPECT_EQ(runner_.calls[0].arguments,
              TmpfsCommand::mountArgumentsOntoDescriptor(256, "/proc/self/fd/3", true,
                                                         {.mode = c.mode, .uid = c.owner, .gid = c.group}));
    // The arguments look alike for any folder; the inode shows that the descriptor handed over is
    // really this one.
    EXPECT_EQ(runner_.calls[0].passedInode, inodeOf(path));
  }
}

// Root mounts over no folder of a user's: the refusal is the one root's own path check gives, and no
// mount runs.
TEST_F(HelperServiceTest, RootIsRefusedAUsersFolderInTheWordsOfItsPathCheck) {
  const std::string path = dir_ + "/users";
  fs::create_directory(path);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  // The expected refusal is built from what the shared check finds, so the service has to report
  // the same reason in the same words.
  const auto control = platform::foreignControl(path);
  ASSERT_TRUE(control);
  helper::HelperService service(settings_, runner_);
  EXPECT_EQ(service.mount(MountRequest(16, path, "V", false), root_),
            MountReply::failure(HelperErrorCode::failed,
                                PathValidationError::notRootsAlone(path, *control).errorDescription()));
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(HelperServiceTest, MountFailuresAreClassified) {
  const std::string path = dir_ + "/vol";
  fs::create_directory(path);
  struct Case {
    CommandResult result;
    MountReply expected;
  };
  // The cases follow how a failure turns into a reply. A superuser complaint cannot be meant
  // literally for a root helper and gets its own code. The descriptor path in mount's output is
  // replaced by the requested path. Standard output is used when standard error is empty. A
  // program that cannot start is reported as exit -1 with the system's reason.
  const Case cases[] = {
      {.result = {"", "mount: /proc/self/fd/3: must be superuser to use mount.", 32},
       .expected = MountReply::failure(
           HelperErrorCode::fullDiskAccessRequired,
           "Cannot mount Tolvane at " + path +
               ". The helper, although root, cannot reach it: a security policy such as AppArmor or "
               "SELinux confines it, or a network or FUSE file system refuses root.")},
      {.result = {"", "mount: /proc/self/fd/3: wrong fs type, bad option, bad superblock on tolvane.", 32},
       .expected =
           MountReply::failure(HelperErrorCode::failed, "mount -t tmpfs failed (exit 32): mount: " + path +
                                                            ": wrong fs type, bad option, bad superblock on tolvane.")},
      {.result = {"only on stdout", "", 32},
       .expected = MountReply::failure(HelperErrorCode::failed, "mount -t tmpfs failed (exit 32): only on stdout")},
      {.result = {"", "No such file or directory", -1},
       .expected =
           MountReply::failure(HelperErrorCode::failed, "mount -t tmpfs failed (exit -1): No such file or directory")},
  };
  for (const auto& c : cases) {
    // Assigning replaces the whole queue, so a result left over from one case cannot answer the
    // next.
    runner_.results = {c.result};
    helper::HelperService service(settings_, runner_);
    EXPECT_EQ(service.mount(MountRequest(16, path, "V", false), root_), c.expected) << c.result.stderrText;
  }
}

// The daemon unmounts the very mount it opened and checked, itself: no program resolves the path
// again. A volume in use is detached and lives on for its holder.
TEST_F(HelperServiceTest, UnmountDetachesTheOpenedMountWithoutRunningAProgram) {
  const std::string path = dir_ + "/vol";
  mountForReal(path);
  helper::HelperService service(settings_, runner_);
  EXPECT_EQ(service.unmount(path, nobody_), CodeReply::success());
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  // No recorded call means that the service detached the volume itself instead of running umount.
  EXPECT_TRUE(runner_.calls.empty());

  // The second round mounts again with a file held open and unmounts as root, who does not own the
  // volume.
  mountForReal(path);
  std::ofstream(path + "/held") << "content";
  const int held = ::open((path + "/held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(service.unmount(path, root_), CodeReply::success());
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  char buffer[16] = {};
  EXPECT_EQ(::read(held, buffer, sizeof buffer), 7);
  ::close(held);
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(HelperServiceTest, FullDiskAccessProbeDecidesOnTheFirstReachableSentinel) {
  // The missing file must be passed over, leaving the decision to /etc/shadow, which exists but
  // opens for root alone.
  settings_.fullDiskAccessSentinels = {dir_ + "/missing", "/etc/shadow"};
  {
    helper::HelperService service(settings_, runner_);
    EXPECT_EQ(service.probeFullDiskAccess(), (FullDiskAccessReply{true, std::nullopt}));
    // Without root's rights the sentinel refuses: denied, with no message.
    EXPECT_EQ(HelperDaemonFixture::runAs(kNobody, kNogroup,
                                         [&] {
                                           // The reply is turned into JSON text because runAs
                                           // hands back a string.
                                           const auto reply = service.probeFullDiskAccess();
                                           return encodeFullDiskAccessReply(reply).dump();
                                         }),
              R"({"granted":false,"message":null})");
  }
  // With no sentinel present the probe can decide nothing, so it denies and gives a message,
  // unlike a plain refusal, whose message is null.
  settings_.fullDiskAccessSentinels = {dir_ + "/missing", dir_ + "/also-missing"};
  helper::HelperService service(settings_, runner_);
  EXPECT_EQ(service.probeFullDiskAccess(),
            (FullDiskAccessReply{false, "Root access probe could not reach any sentinel path."}));
}

TEST_F(HelperServiceTest, LauncherInstallationRepliesWithTheInstallersText) {
  // The tools folder does not exist yet, so the installer has to report the missing tool under the
  // configured directory.
  helper::HelperService missing(settings_, runner_);
  EXPECT_EQ(missing.installCommandLineLauncher(root_),
            CodeReply::failure(HelperErrorCode::failed,
                               "The installed command line tool is missing at " + dir_ + "/tools/tolvane."));
  fs::create_directories(dir_ + "/tools");
  std::ofstream(dir_ + "/tools/tolvane") << "#!/bin/sh\n";
  ::chmod((dir_ + "/tools/tolvane").c_str(), 0755);
  helper::HelperService service(settings_, runner_);
  EXPECT_EQ(service.installCommandLineLauncher(root_), CodeReply::success());
  // The test did not create the bin folder, so the installer must have made it. The check follows
  // links, so a link leading nowhere would fail it.
  EXPECT_TRUE(fs::exists(dir_ + "/bin/tolvane"));
}

}  // namespace
}  // namespace tolvane::test
