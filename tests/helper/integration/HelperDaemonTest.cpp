#include "support/BuildPaths.h"
#include "support/HelperDaemonFixture.h"

#include "helper_protocol/MountPathRules.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"

#include <algorithm>
#include <atomic>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

std::string frameHeader(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 8) & 0xff),
          static_cast<char>(size & 0xff)};
}

std::string frameOf(const std::string& payload) {
  return frameHeader(static_cast<std::uint32_t>(payload.size())) + payload;
}

using HelperDaemon = HelperDaemonFixture;

TEST_F(HelperDaemon, PingIsAnsweredWhileASlowMountRuns) {
  const std::string path = dir_ + "/slow";
  fs::create_directory(path);
  fs::remove(dir_ + "/mount-release");

  std::atomic<bool> mountReplied{false};
  std::optional<nlohmann::json> mountReply;
  std::thread mounting([&] {
    mountReply = exchange(mountRequest(path));
    mountReplied = true;
  });
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir_ + "/mount-started"); }));

  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
  // The mount cannot have finished: its tool still waits for the release file.
  EXPECT_FALSE(mountReplied);

  touch(dir_ + "/mount-release");
  mounting.join();
  EXPECT_EQ(mountReply, mountSuccess(path));
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(path));
  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
}

TEST_F(HelperDaemon, UnprivilegedClientMountsAndUnmountsInItsOwnFolder) {
  const std::string home = nobodyFolder("nobody");
  fs::create_directory(home + "/existing");
  ::chown((home + "/existing").c_str(), kNobody, kNogroup);
  // A folder that is there, and one whose parents the daemon must make (as the caller).
  for (const std::string& path : {home + "/existing", home + "/new/inner"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(exchangeAs(kNobody, kNogroup, mountRequest(path, 16, true)), mountSuccess(path));
    const auto entry = mountAt(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fileSystemType, "tmpfs");
    EXPECT_EQ(entry->source, "tolvane");
    EXPECT_EQ(entry->superOption("uid"), "65534");
    EXPECT_EQ(entry->superOption("gid"), "65534");
    EXPECT_EQ(entry->superOption("mode"), "700");
    EXPECT_EQ(entry->superOption("size"), "16384k");
    EXPECT_NE(entry->mountOptions.find("nosuid"), std::string::npos);
    EXPECT_NE(entry->mountOptions.find("nodev"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(runAs(kNobody, kNogroup, [&]() -> std::string {
                std::ofstream(path + "/note.txt") << "hello";
                return fs::exists(path + "/note.txt") ? "written" : "not written";
              }),
              "written");

    EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(path)), codeReply(0, std::nullopt));
    EXPECT_FALSE(MountPointProbe::isMountPoint(path));
    EXPECT_FALSE(fs::exists(path + "/note.txt"));
  }
  struct stat made {};
  ASSERT_EQ(::stat((home + "/new").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, kNobody);
  EXPECT_EQ(made.st_gid, kNogroup);
}

TEST_F(HelperDaemon, UnprivilegedMountRefusals) {
  const std::string home = nobodyFolder("nobody");
  fs::create_directory(home + "/real");
  ::chown((home + "/real").c_str(), kNobody, kNogroup);
  fs::create_directory_symlink(home + "/real", home + "/link");
  ::lchown((home + "/link").c_str(), kNobody, kNogroup);
  fs::create_directory(dir_ + "/rootowned");
  const std::string other = dir_ + "/rootowned";

  struct Case {
    std::string path;
    std::int64_t size;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {.path = "/etc/x", .size = 16, .code = 1, .message = MountPathRules::systemLocationMessage("/etc/x")},
      {.path = "/dev/shm", .size = 16, .code = 1, .message = MountPathRules::systemLocationMessage("/dev/shm")},
      {.path = other, .size = 16, .code = 1, .message = MountPathRules::otherOwnerMessage(other)},
      {.path = home + "/link/sub",
       .size = 16,
       .code = 1,
       .message = MountPathRules::symbolicLinkMessage(home + "/link/sub")},
      {.path = home + "/link",
       .size = 16,
       .code = 1,
       .message = "Mount path is not a real directory (symlink or file): " + home + "/link"},
      {.path = home + "/../rootowned",
       .size = 16,
       .code = 1,
       .message = MountPathRules::parentComponentMessage(home + "/../rootowned")},
      {.path = "relative/x", .size = 16, .code = 1, .message = "Mount path must be absolute: relative/x"},
      {.path = other + "/sub",
       .size = 16,
       .code = 1,
       .message = "Failed to create mount point directory " + other + "/sub: Permission denied"},
      {.path = home + "/zero",
       .size = 0,
       .code = 1,
       .message = "Cannot mount Tolvane at " + home + "/zero. The size must be at least 1 MB (asked for 0 MB)."},
      {.path = "/home/someone/snap/x",
       .size = 16,
       .code = 3,
       .message = "Cannot mount Tolvane at /home/someone/snap/x. This location is reserved for sandboxed apps (Flatpak "
                  "or Snap) "
                  "and cannot be used as a mount point."},
  };
  outsidePaths_ = {"/etc/x", "/dev/shm", "/home/someone/snap/x"};
  // Count only mounts on the paths asked for or inside this test's folder: suites running beside
  // this one mount and unmount volumes of their own.
  const auto mountsHere = [&] {
    std::size_t count = 0;
    for (const auto& entry : MountTable::current()) {
      const bool outside = std::find(outsidePaths_.begin(), outsidePaths_.end(), entry.mountPoint) != outsidePaths_.end();
      if (outside || entry.mountPoint.rfind(dir_ + "/", 0) == 0) ++count;
    }
    return count;
  };
  const auto before = mountsHere();
  for (const auto& c : cases) {
    EXPECT_EQ(exchangeAs(kNobody, kNogroup, mountRequest(c.path, c.size)), mountFailure(c.code, c.message)) << c.path;
  }
  EXPECT_EQ(mountsHere(), before);
  EXPECT_FALSE(fs::exists("/etc/x"));
  EXPECT_FALSE(fs::exists(home + "/real/sub"));
  EXPECT_FALSE(fs::exists(home + "/zero"));
  EXPECT_FALSE(fs::exists("/home/someone"));
}

TEST_F(HelperDaemon, UnprivilegedUnmountRefusals) {
  const std::string home = nobodyFolder("nobody");

  // A volume of ours that root mounted.
  const std::string rootVolume = dir_ + "/rootvol";
  fs::create_directory(rootVolume);
  ASSERT_EQ(exchange(mountRequest(rootVolume)), mountSuccess(rootVolume));
  EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(rootVolume)),
            codeReply(1, MountPathRules::unmountOtherOwnerMessage(rootVolume)));
  EXPECT_TRUE(MountPointProbe::isMountPoint(rootVolume));

  // A tmpfs the caller owns that is not one of ours.
  const std::string foreign = home + "/foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=1m,uid=65534 othersource '" + foreign + "'").c_str()), 0);
  EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(foreign)),
            codeReply(1, MountPathRules::unmountNotOursMessage(foreign)));
  EXPECT_TRUE(MountPointProbe::isMountPoint(foreign));

  // The caller's own volume, named through a symbolic link.
  const std::string own = home + "/own";
  ASSERT_EQ(exchangeAs(kNobody, kNogroup, mountRequest(own)), mountSuccess(own));
  fs::create_directory_symlink(own, home + "/own-link");
  EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(home + "/own-link")),
            codeReply(1, MountPathRules::unmountSymbolicLinkMessage(home + "/own-link")));
  EXPECT_TRUE(MountPointProbe::isMountPoint(own));

  // System mounts.
  for (const std::string& system : std::vector<std::string>{"/dev/shm", "/proc", "/"}) {
    if (!MountPointProbe::isMountPoint(system)) continue;
    const auto reply = exchangeAs(kNobody, kNogroup, unmountRequest(system));
    ASSERT_TRUE(reply) << system;
    EXPECT_EQ((*reply)["code"], 1) << system;
    EXPECT_EQ((*reply)["message"].get<std::string>().rfind("Refusing to unmount " + system + ": it is ", 0), 0u)
        << *reply;
    EXPECT_TRUE(MountPointProbe::isMountPoint(system));
  }

  // Root may unmount any of ours.
  EXPECT_EQ(exchange(unmountRequest(rootVolume)), codeReply(0, std::nullopt));
  EXPECT_EQ(exchange(unmountRequest(home + "/own-link")), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(own));
}

TEST_F(HelperDaemon, BusyVolumeIsDetachedLazilyAndNotMountedPathsSucceed) {
  const std::string path = dir_ + "/busy";
  fs::create_directory(path);
  ASSERT_EQ(exchange(mountRequest(path)), mountSuccess(path));
  std::ofstream(path + "/held") << "content";
  const int held = ::open((path + "/held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  char buffer[16] = {};
  EXPECT_EQ(::read(held, buffer, sizeof buffer), 7);
  ::close(held);

  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
  EXPECT_EQ(exchange(unmountRequest(dir_ + "/missing")), codeReply(0, std::nullopt));
  EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(dir_ + "/missing")), codeReply(0, std::nullopt));
}

TEST_F(HelperDaemon, FullDiskAccessProbeReadsTheRootOnlySentinel) {
  EXPECT_EQ(exchange({{"operation", "probeFullDiskAccess"}}),
            (nlohmann::json{{"granted", true}, {"message", nullptr}}));
}

TEST_F(HelperDaemon, PeerWhoseProgramIsNotAllowedGetsNoReply) {
  const std::string otherSocket = dir_ + "/strict.sock";
  ASSERT_GT(startDaemon(otherSocket, {"/bin/true"}), 0);
  EXPECT_EQ(exchange({{"operation", "ping"}}, otherSocket), std::nullopt);
  const std::string path = dir_ + "/never";
  EXPECT_EQ(exchange(mountRequest(path), otherSocket), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  // The daemon that does know this program still answers it.
  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
}

TEST_F(HelperDaemon, BadFramesAreAnsweredWithAnErrorFrameAndTheDaemonKeepsServing) {
  const std::string unreadable = "The request could not be read.";
  const std::string malformed = "The request is malformed.";
  struct Case {
    const char* name;
    std::string bytes;
    bool endWriting;
    std::string reason;
  };
  const Case cases[] = {
      {.name = "oversized",
       .bytes = frameHeader(64 * 1024 + 1) + std::string(100, 'a'),
       .endWriting = false,
       .reason = unreadable},
      {.name = "huge", .bytes = frameHeader(0xffffffffu), .endWriting = false, .reason = unreadable},
      {.name = "not JSON", .bytes = frameOf("{nope"), .endWriting = false, .reason = unreadable},
      {.name = "not an object", .bytes = frameOf("[1,2]"), .endWriting = false, .reason = unreadable},
      {.name = "invalid UTF-8",
       .bytes = frameOf("{\"operation\":\"\xff\"}"),
       .endWriting = false,
       .reason = unreadable},
      {.name = "empty", .bytes = frameOf(""), .endWriting = false, .reason = unreadable},
      {.name = "truncated payload",
       .bytes = frameHeader(100) + "{\"operation\":",
       .endWriting = true,
       .reason = unreadable},
      {.name = "truncated header", .bytes = std::string("\0\0", 2), .endWriting = true, .reason = unreadable},
      {.name = "unknown operation",
       .bytes = frameOf(R"({"operation":"format"})"),
       .endWriting = false,
       .reason = malformed},
      {.name = "mount without a path",
       .bytes = frameOf(R"({"operation":"mount","request":{"sizeInMB":16,"volumeName":"x"}})"),
       .endWriting = false,
       .reason = malformed},
  };
  for (const auto& c : cases) {
    const nlohmann::json expected = {{"mountedPath", nullptr}, {"code", 1}, {"message", c.reason}, {"granted", false}};
    EXPECT_EQ(rawExchange(c.bytes, c.endWriting), frameOf(expected.dump())) << c.name;
    EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object()) << "after " << c.name;
  }
}

TEST_F(HelperDaemon, StopSignalEndsTheDaemonCleanly) {
  ASSERT_EQ(::kill(daemon_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon_, &status, 0), daemon_);
  daemons_.erase(std::find(daemons_.begin(), daemons_.end(), daemon_));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(HelperDaemon, SecondDaemonOnALiveSocketRefusesToStart) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 2);
    ::execl(::tolvane::test::helperProgram(), ::tolvane::test::helperProgram(), "--socket", socket_.c_str(),
            "--allow-client", self_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
}

// The mount tests of the shared checks, on a real tmpfs.
TEST_F(HelperDaemon, MountChecksOnARealTmpfs) {
  const std::string path = dir_ + "/probe";
  fs::create_directory(path);
  fs::create_directory_symlink(path, dir_ + "/probe-link");
  ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=1m tolvane '" + path + "'").c_str()), 0);
  EXPECT_TRUE(MountPointProbe::isMountPoint(path));
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(path));
  EXPECT_FALSE(MountPointProbe::isMountPoint(dir_ + "/probe-link"));
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(dir_ + "/probe-link"));
  EXPECT_EQ(TmpfsCommand::unmountPathProblem(path), std::nullopt);
  const auto info = TmpfsCommand::fileSystemInfo(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, "tolvane");
  EXPECT_FALSE(TmpfsCommand::isTmpfsMountPoint(dir_));
}

}  // namespace
}  // namespace tolvane::test
