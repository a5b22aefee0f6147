/*
 * Sends length-prefixed JSON requests to a running helper daemon and checks both the reply and its
 * effect on the real system: the mount table, folder owners and modes, files, and exit statuses.
 * The tests send requests as root with exchange or as an unprivileged user with exchangeAs, and
 * compare the replies with ones built by mountSuccess, mountFailure and codeReply. Tests that need
 * a mount in progress share two files in dir_ with the mount tool: the tool signals through
 * mount-started and waits for mount-release. The release file therefore has to be removed before
 * the mount is requested and created again before its thread is joined.
 */
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HelperDaemonFixture.h"

#include "helper_protocol/MountPathRules.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"

#include <algorithm>
#include <atomic>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// The length goes out as four bytes, highest first: 65537 is 0x00010001 and becomes 00 01 00 01. A
// header can be built for a size that no payload matches, which the bad-frame cases use.
std::string frameHeader(std::uint32_t size) {
  // The braces select the character-list constructor of std::string, so zero bytes are kept as
  // characters instead of ending the text.
  return {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 8) & 0xff),
          static_cast<char>(size & 0xff)};
}

std::string frameOf(const std::string& payload) {
  // The size counts bytes, not characters. An empty payload gives four zero bytes and nothing
  // after them.
  return frameHeader(static_cast<std::uint32_t>(payload.size())) + payload;
}

using HelperDaemon = HelperDaemonFixture;

TEST_F(HelperDaemon, PingIsAnsweredWhileASlowMountRuns) {
  const std::string path = dir_ + "/slow";
  fs::create_directory(path);
  // Without this file the mount tool keeps waiting, so it must be gone before the request is sent,
  // or the mount could finish before the ping.
  fs::remove(dir_ + "/mount-release");

  // Atomic because this thread reads it while the other may be writing it. The reply itself is a
  // plain object and is read only after the join.
  std::atomic<bool> mountReplied{false};
  std::optional<nlohmann::json> mountReply;
  std::thread mounting([&] {
    mountReply = exchange(mountRequest(path));
    mountReplied = true;
  });
  // Once this file exists the daemon has already started the tool, so the ping below arrives
  // during the mount and not ahead of it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir_ + "/mount-started"); }));

  // An empty object is the answer to a ping; no answer at all would be an empty optional, which
  // does not compare equal to it.
  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
  // The mount cannot have finished: its tool still waits for the release file.
  EXPECT_FALSE(mountReplied);

  // The release has to come before the join: the thread waits for a reply that the tool holds back
  // until this file appears.
  touch(dir_ + "/mount-release");
  mounting.join();
  EXPECT_EQ(mountReply, mountSuccess(path));
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(path));
  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
}

// The root of the volume has the owner, group and mode of the folder it covers, so the folder
// reads the same for everyone while it is mounted; set-user-ID, meaningless on a directory, is
// never passed on.
TEST_F(HelperDaemon, UnprivilegedClientMountsAndUnmountsInItsOwnFolder) {
  const std::string home = nobodyFolder("nobody");
  struct Case {
    std::string path;
    mode_t folderMode;  // 0: the daemon makes the folder (and its parent), as the caller
    // The mode the volume's root must show. It differs from folderMode in two cases: 04750 loses
    // set-user-ID and becomes 0750, and a folder the daemon makes gets 0755.
    mode_t rootMode;
    std::optional<std::string> modeOption;  // mountinfo leaves out the tmpfs default, 1777
  };
  const Case cases[] = {
      {.path = home + "/shared", .folderMode = 0755, .rootMode = 0755, .modeOption = "755"},
      {.path = home + "/private", .folderMode = 0700, .rootMode = 0700, .modeOption = "700"},
      {.path = home + "/group", .folderMode = 02770, .rootMode = 02770, .modeOption = "2770"},
      {.path = home + "/setuid", .folderMode = 04750, .rootMode = 0750, .modeOption = "750"},
      {.path = home + "/drop-box", .folderMode = 01777, .rootMode = 01777, .modeOption = std::nullopt},
      {.path = home + "/new/inner", .folderMode = 0, .rootMode = 0755, .modeOption = "755"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.folderMode != 0) {
      fs::create_directory(c.path);
      ASSERT_EQ(::chown(c.path.c_str(), kNobody, kNogroup), 0);
      // chmod sets the exact bits, special ones included, where create_directory leaves a mode
      // filtered by the umask.
      ASSERT_EQ(::chmod(c.path.c_str(), c.folderMode), 0);
    }
    EXPECT_EQ(exchangeAs(kNobody, kNogroup, mountRequest(c.path, 16, true)), mountSuccess(c.path));
    const auto entry = mountAt(c.path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fileSystemType, "tmpfs");
    EXPECT_EQ(entry->source, "tolvane");
    EXPECT_EQ(entry->superOption("uid"), "65534");
    EXPECT_EQ(entry->superOption("gid"), "65534");
    // Both sides are optional, so the 01777 case requires the option to be absent, not merely
    // different.
    EXPECT_EQ(entry->superOption("mode"), c.modeOption);
    // The kernel reports the size in kilobytes: 16 MB * 1024 = 16384k.
    EXPECT_EQ(entry->superOption("size"), "16384k");
    // These two flags belong to the mount and not to the file system, so they are looked for in
    // mountOptions instead of among the super options. They keep a user's volume from providing
    // set-user-ID programs or device nodes.
    EXPECT_NE(entry->mountOptions.find("nosuid"), std::string::npos);
    EXPECT_NE(entry->mountOptions.find("nodev"), std::string::npos);
    // With the volume mounted, stat on the path describes the root of the tmpfs and not the folder
    // it covers.
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    // st_mode also holds the file type; the mask keeps the permissions plus the set-ID and sticky
    // bits, so 02770 is compared whole.
    EXPECT_EQ(st.st_mode & 07777, c.rootMode);
    // The write is made as the caller because root would pass the permission checks whatever the
    // mode was.
    EXPECT_EQ(runAs(kNobody, kNogroup,
                    [&]() -> std::string {
                      std::ofstream(c.path + "/note.txt") << "hello";
                      return fs::exists(c.path + "/note.txt") ? "written" : "not written";
                    }),
              "written");

    EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(c.path)), codeReply(0, std::nullopt));
    EXPECT_FALSE(MountPointProbe::isMountPoint(c.path));
    // The note was written to the tmpfs and goes with it. If it were still here, it would have
    // landed in the folder underneath.
    EXPECT_FALSE(fs::exists(c.path + "/note.txt"));
  }
  // The parent of new/inner was also missing. It must belong to the caller even though the daemon
  // that handled the request runs as root.
  struct stat made {};
  ASSERT_EQ(::stat((home + "/new").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, kNobody);
  EXPECT_EQ(made.st_gid, kNogroup);
}

// The mode and owner come from the folder the daemon checked and holds, whatever happens at the
// path while the mount runs: the caller swapping in another folder of its own with other bits
// changes nothing, and the folder it moved away gets the volume.
TEST_F(HelperDaemon, TheRootsModeIsTheHeldFoldersWhateverIsSwappedIn) {
  const std::string home = nobodyFolder("nobody");
  const std::string path = home + "/vol";
  const std::string moved = home + "/moved";
  fs::create_directory(path);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  // The two folders get different modes, 0750 here and 0777 for the replacement, so the mode of
  // the volume shows which one was used.
  ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
  fs::remove(dir_ + "/mount-release");

  std::optional<nlohmann::json> reply;
  std::thread mounting([&] { reply = exchangeAs(kNobody, kNogroup, mountRequest(path)); });
  // The tool starts after the daemon's checks, so the swap below falls between the checks and the
  // mount itself.
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir_ + "/mount-started"); }));
  // Between the daemon's checks and the mount: the folder is moved away and a wide open one of the
  // caller's takes its place (what the caller may do in its own home).
  fs::rename(path, moved);
  fs::create_directory(path);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  touch(dir_ + "/mount-release");
  mounting.join();
  // The reply names the path that was asked for, although the volume now sits at the moved folder.
  EXPECT_EQ(reply, mountSuccess(path));

  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  // A mount is attached to the directory and not to its name, so it is found where the folder
  // went. The check stops the test on failure because the next line dereferences the entry.
  ASSERT_TRUE(MountPointProbe::isMountPoint(moved));
  EXPECT_EQ(mountAt(moved)->superOption("mode"), "750");
  struct stat st {};
  ASSERT_EQ(::stat(moved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, kNobody);
  // The unmount has to name the new place: at the old path nothing is mounted, and an unmount
  // there would report success without removing the volume.
  EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(moved)), codeReply(0, std::nullopt));
}

TEST_F(HelperDaemon, UnprivilegedMountRefusals) {
  const std::string home = nobodyFolder("nobody");
  fs::create_directory(home + "/real");
  ::chown((home + "/real").c_str(), kNobody, kNogroup);
  // Both the link and its target are given to the caller, so what gets refused is the link itself
  // and not a foreign owner.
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
  // Neighbouring cases separate rules that are easily confused. A link on the way and a link as
  // the last component have different messages. An existing folder of root's fails the owner
  // check, while a missing folder below it fails when it is created with the caller's rights. The
  // sandbox location alone gives code 3.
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
  // mountsHere reads this list whenever it is called, so it must be filled before the first count.
  outsidePaths_ = {"/etc/x", "/dev/shm", "/home/someone/snap/x"};
  // Count only mounts on the paths asked for or inside this test's folder: suites running beside
  // this one mount and unmount volumes of their own.
  const auto mountsHere = [&] {
    std::size_t count = 0;
    for (const auto& entry : MountTable::current()) {
      const bool outside = std::find(outsidePaths_.begin(), outsidePaths_.end(), entry.mountPoint) != outsidePaths_.end();
      // The slash after dir_ keeps a sibling folder whose name merely begins the same from
      // matching. Outside paths have to match exactly.
      if (outside || entry.mountPoint.rfind(dir_ + "/", 0) == 0) ++count;
    }
    return count;
  };
  // A baseline is needed because one of the paths, /dev/shm, is usually a mount point already; the
  // test asks for no change, not for zero.
  const auto before = mountsHere();
  for (const auto& c : cases) {
    EXPECT_EQ(exchangeAs(kNobody, kNogroup, mountRequest(c.path, c.size)), mountFailure(c.code, c.message)) << c.path;
  }
  EXPECT_EQ(mountsHere(), before);
  EXPECT_FALSE(fs::exists("/etc/x"));
  // A mount request that followed the link would have created its folder here, in the link's
  // target.
  EXPECT_FALSE(fs::exists(home + "/real/sub"));
  // The zero size has to be refused before the mount folder is created, so no empty folder is left
  // behind.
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
  // The uid option makes the caller the owner of this tmpfs, so the ownership rule is met and the
  // source name is what sets it apart from a volume of the daemon's.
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
    // A system without one of these mounts, such as a small container, skips that entry; the
    // daemon would treat the path as simply not mounted.
    if (!MountPointProbe::isMountPoint(system)) continue;
    const auto reply = exchangeAs(kNobody, kNogroup, unmountRequest(system));
    ASSERT_TRUE(reply) << system;
    EXPECT_EQ((*reply)["code"], 1) << system;
    // Finding the text at position 0 is a prefix test. The words after "it is " vary with the kind
    // of system mount and are left open.
    EXPECT_EQ((*reply)["message"].get<std::string>().rfind("Refusing to unmount " + system + ": it is ", 0), 0u)
        << *reply;
    EXPECT_TRUE(MountPointProbe::isMountPoint(system));
  }

  // Root may unmount any of ours, reached as anyone's: not through a link.
  EXPECT_EQ(exchange(unmountRequest(rootVolume)), codeReply(0, std::nullopt));
  EXPECT_EQ(exchange(unmountRequest(home + "/own-link")),
            codeReply(1, MountPathRules::unmountSymbolicLinkMessage(home + "/own-link")));
  EXPECT_TRUE(MountPointProbe::isMountPoint(own));
  // The same volume that was refused through the link goes at once by its direct path, so the link
  // was the sole obstacle.
  EXPECT_EQ(exchange(unmountRequest(own)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(own));
}

TEST_F(HelperDaemon, BusyVolumeIsDetachedLazilyAndNotMountedPathsSucceed) {
  const std::string path = dir_ + "/busy";
  fs::create_directory(path);
  ASSERT_EQ(exchange(mountRequest(path)), mountSuccess(path));
  std::ofstream(path + "/held") << "content";
  // The open descriptor keeps the tmpfs in use, so an ordinary unmount would fail as busy; success
  // here requires a lazy detach.
  const int held = ::open((path + "/held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  char buffer[16] = {};
  // The detached file system lives on until its last user closes it, so the 7 bytes of "content"
  // can still be read.
  EXPECT_EQ(::read(held, buffer, sizeof buffer), 7);
  ::close(held);

  // Unmounting is repeatable: a folder with nothing mounted on it and a path that does not exist
  // both report success, for the unprivileged caller too.
  EXPECT_EQ(exchange(unmountRequest(path)), codeReply(0, std::nullopt));
  EXPECT_EQ(exchange(unmountRequest(dir_ + "/missing")), codeReply(0, std::nullopt));
  EXPECT_EQ(exchangeAs(kNobody, kNogroup, unmountRequest(dir_ + "/missing")), codeReply(0, std::nullopt));
}

// The probe's log lines say what it does on Linux: a root access probe (the request keeps its
// wire name).
TEST_F(HelperDaemon, FullDiskAccessProbeReadsTheRootOnlySentinel) {
  // The message has to be present as an explicit null. The parentheses keep the commas inside the
  // braces from being read as further macro arguments.
  EXPECT_EQ(exchange({{"operation", "probeFullDiskAccess"}}),
            (nlohmann::json{{"granted", true}, {"message", nullptr}}));
  // The file is read afresh on each call because another process is writing it, and the line may
  // arrive after the reply.
  const auto log = [this] { return test::readFile(dir_ + "/daemon.log"); };
  EXPECT_TRUE(waitFor([&] {
    return log().find("root access probe: /etc/shadow opened -- granted") != std::string::npos;
  })) << log();
  EXPECT_NE(log().find("root access probe called"), std::string::npos) << log();
  EXPECT_EQ(log().find("FullDiskAccess"), std::string::npos) << log();
}

TEST_F(HelperDaemon, PeerWhoseProgramIsNotAllowedGetsNoReply) {
  const std::string otherSocket = dir_ + "/strict.sock";
  // This second daemon accepts only /bin/true as a client, so the test program is turned away by
  // the same code that serves it on the first socket.
  ASSERT_GT(startDaemon(otherSocket, {"/bin/true"}), 0);
  EXPECT_EQ(exchange({{"operation", "ping"}}, otherSocket), std::nullopt);
  const std::string path = dir_ + "/never";
  EXPECT_EQ(exchange(mountRequest(path), otherSocket), std::nullopt);
  // A missing reply does not prove that nothing was done; the absent folder shows that the request
  // was not carried out.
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
    // True closes the sending side after the bytes. The truncated cases need that, since the
    // daemon would otherwise keep waiting for the rest. The other frames have to be answered while
    // the connection is still open.
    bool endWriting;
    std::string reason;
  };
  // The first case declares 65537 bytes, one above 64 * 1024, and sends 100, so it must be refused
  // from the header without waiting for the rest. Input that gives no JSON object is reported as
  // unreadable; an object with an unknown operation or a missing field is malformed.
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
    // The error frame carries the fields of every kind of reply, because the daemon may not know
    // which one the client expects. The JSON library sorts object keys, so the dump can be
    // compared byte by byte whatever order is written here.
    const nlohmann::json expected = {{"mountedPath", nullptr}, {"code", 1}, {"message", c.reason}, {"granted", false}};
    EXPECT_EQ(rawExchange(c.bytes, c.endWriting), frameOf(expected.dump())) << c.name;
    EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object()) << "after " << c.name;
  }
}

TEST_F(HelperDaemon, StopSignalEndsTheDaemonCleanly) {
  ASSERT_EQ(::kill(daemon_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon_, &status, 0), daemon_);
  // The process has been reaped and its number may be used again, so it is taken off the list of
  // daemons still running.
  daemons_.erase(std::find(daemons_.begin(), daemons_.end(), daemon_));
  // A normal exit shows that the daemon handled the signal; dying from SIGTERM would make this
  // false and leave the exit status without meaning.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(HelperDaemon, SecondDaemonOnALiveSocketRefusesToStart) {
  // The second daemon gets the same socket and the same allowed client as the first, so the live
  // socket is the one thing that can stop it.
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
  // The child ends with 127 if the program could not be started, so 1 is the refusal of the daemon
  // itself.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The refused start must also leave the socket of the running daemon in place and working.
  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
}

// The mount tests of the shared checks, on a real tmpfs.
TEST_F(HelperDaemon, MountChecksOnARealTmpfs) {
  const std::string path = dir_ + "/probe";
  fs::create_directory(path);
  fs::create_directory_symlink(path, dir_ + "/probe-link");
  // Mounted directly, without the daemon, so the checks are tested on their own.
  ASSERT_EQ(std::system(("/usr/bin/mount -t tmpfs -o size=1m tolvane '" + path + "'").c_str()), 0);
  EXPECT_TRUE(MountPointProbe::isMountPoint(path));
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(path));
  // The two checks treat links differently: this one looks at the link itself, while
  // isTmpfsMountPoint follows it to the volume.
  EXPECT_FALSE(MountPointProbe::isMountPoint(dir_ + "/probe-link"));
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(dir_ + "/probe-link"));
  EXPECT_EQ(TmpfsCommand::unmountPathProblem(path), std::nullopt);
  const auto info = TmpfsCommand::fileSystemInfo(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, "tolvane");
  // Holding a mounted tmpfs further down does not make a folder a tmpfs mount point.
  EXPECT_FALSE(TmpfsCommand::isTmpfsMountPoint(dir_));
}

}  // namespace
}  // namespace tolvane::test
