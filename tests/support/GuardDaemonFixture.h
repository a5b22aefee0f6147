#pragma once

#include "support/BuildPaths.h"
#include "support/HelperDaemonFixture.h"
#include "support/LoggedSpawn.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/model/Volume.h"
#include "core/persistence/SQLite3VolumeRepository.h"

#include <sys/inotify.h>

#include <cstdio>
#include <sstream>

namespace tolvane::test {

namespace fs = std::filesystem;

struct CommandOutcome {
  int status = -1;
  std::string output;
};

// A third process: the system's umount, its output captured.
inline CommandOutcome runUmount(const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/umount";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  command += " 2>&1";
  CommandOutcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) outcome.output += buffer;
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A daemon with its outside-unmount guard on a socket of its own, serving a volume owner (nobody
// unless a test sets another) whose home and repository are in the test's folder.
class GuardDaemonFixture : public HelperDaemonFixture {
 public:
  void SetUp() override {
    HelperDaemonFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    home_ = ownerFolder("home");
    volumePath_ = home_ + "/Volume";
    guardSocket_ = dir_ + "/guard.sock";
  }

  // The same with root as the volumes' owner (root's home and list in the test's folder).
  void setUpForRoot() {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ownerUid_ = 0;
    ownerGid_ = 0;
    GuardDaemonFixture::SetUp();
  }

  // The daemon under test: the user's home is the temporary one, not passwd's.
  pid_t startGuardDaemon(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {::tolvane::test::helperProgram(),
                                     "--socket",
                                     guardSocket_,
                                     "--launcher-directory",
                                     dir_ + "/bin",
                                     "--user-home",
                                     std::to_string(ownerUid_) + ":" + home_,
                                     "--log-stderr",
                                     "--allow-client",
                                     self_,
                                     "--guard-root",
                                     dir_};
    // Root's list is read too (for a volume root made over another user's folder): from a home in
    // the test's folder, never the machine's.
    if (ownerUid_ != 0) {
      args.insert(args.end(), {"--user-home", "0:" + rootHome()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string log = dir_ + "/guard-daemon.log";
    const pid_t pid = test::spawnWithStderrTo(args, log);
    if (pid < 0) return -1;
    daemons_.push_back(pid);
    const bool up = waitFor([&] {
      const int fd = connectTo(guardSocket_);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    });
    return up ? pid : -1;
  }

  std::string daemonLog() const { return readFile(dir_ + "/guard-daemon.log"); }

  // The user's repository, written as the user, with one volume whose saving is on.
  Volume registerVolume(bool syncEnabled = true) {
    VolumeOptions options;
    options.syncEnabled = syncEnabled;
    Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, volumePath_, std::string("Guarded"), options);
    const std::string data = AppSupportLocator::dataDirectoryForHome(home_);
    const std::string written = runAs(ownerUid_, ownerGid_, [&]() -> std::string {
      fs::create_directories(data);
      SQLite3VolumeRepository::inDirectory(data).save({volume});
      return "saved";
    });
    EXPECT_EQ(written, "saved");
    return volume;
  }

  // A request of the owner to the guard daemon.
  std::optional<nlohmann::json> asOwner(const nlohmann::json& request) const {
    const std::string text = runAs(ownerUid_, ownerGid_, [&]() -> std::string {
      const auto reply = exchange(request, guardSocket_);
      return reply ? reply->dump() : "<no reply>";
    });
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // Mounts the registered volume through the daemon as the user and writes a note into it.
  void mountWithNote(const std::string& note) {
    ASSERT_EQ(asOwner(mountRequest(volumePath_)), mountSuccess(volumePath_));
    ASSERT_EQ(runAs(ownerUid_, ownerGid_, [&]() -> std::string {
                std::ofstream(volumePath_ + "/note.txt") << note;
                return "written";
              }),
              "written");
    ASSERT_TRUE(waitFor([&] { return daemonLog().find("guarding " + volumePath_) != std::string::npos; }));
  }

  // Root's volume over a place another user controls: root mounts only where no one else can change
  // the way, so the place is root's for the mount and handed to the user right after it, as an
  // administrator's chown would (or as a volume an older daemon made there is). `way`, outermost
  // first, and the volume's root become theirs; the folder under the volume stays root's (the guard
  // puts a volume back only onto the folder, and owner, it was mounted on).
  void mountRootsVolumeThenHandOver(const std::vector<std::string>& way, uid_t uid, gid_t gid,
                                    const std::string& note) {
    ASSERT_EQ(ownerUid_, 0u) << "for a fixture set up for root";
    for (const auto& folder : way) ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0) << folder;
    ASSERT_EQ(::chown(volumePath_.c_str(), 0, 0), 0);
    mountWithNote(note);
    ASSERT_EQ(::chown(volumePath_.c_str(), uid, gid), 0);
    for (const auto& folder : way) ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0) << folder;
  }

  bool logged(const std::string& line) const { return daemonLog().find(line) != std::string::npos; }

  // Files of that name anywhere in the user's support containers, with their content.
  std::vector<std::string> saved(const std::string& name, const std::string& parent = "snapshot") const {
    std::vector<std::string> found;
    const fs::path sync = AppSupportLocator::dataDirectoryForHome(home_) + "/sync";
    if (!fs::exists(sync)) return found;
    for (const auto& item : fs::recursive_directory_iterator(sync)) {
      if (item.path().filename() == name && (parent.empty() || item.path().parent_path().filename() == parent)) {
        found.push_back(readFile(item.path()));
      }
    }
    return found;
  }

  // Root's home for the daemon when the owner is someone else.
  std::string rootHome() const {
    const std::string path = dir_ + "/root-home";
    std::filesystem::create_directories(path);
    return path;
  }

  // A folder in the test's folder that belongs to the owner.
  std::string ownerFolder(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(path);
    ::chown(path.c_str(), ownerUid_, ownerGid_);
    return path;
  }

  uid_t ownerUid_ = kNobody;
  gid_t ownerGid_ = kNogroup;
  std::string home_;
  std::string volumePath_;
  std::string guardSocket_;
};

// Tells when the file system of a folder is gone for good: inotify reports IN_UNMOUNT only once the
// last reference to the mount (a guard, a clone, a working directory) has been let go.
class UnmountWatch {
 public:
  explicit UnmountWatch(const std::string& root) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, root.c_str(), IN_UNMOUNT);
  }
  ~UnmountWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnmountWatch(const UnmountWatch&) = delete;
  UnmountWatch& operator=(const UnmountWatch&) = delete;

  // Waits up to `milliseconds` for the file system to go.
  bool gone(int milliseconds) {
    if (seen_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_UNMOUNT) seen_ = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen_;
  }

 private:
  int fd_;
  bool seen_ = false;
};

}  // namespace tolvane::test
