// Root's volume over a folder in a tree another user controls, as one made before root kept volumes
// only where no one else can change the way, or one whose tree was handed to the user after the
// mount: on every road that saves it (root's own unmount with
// the tool, the daemon's stop, the user dissolving the mount from a namespace of their own, an
// administrator's lazy unmount), with the user swapping a folder on the way for a link to a system
// folder before, during or after the unmount, no file of root's outside the volume and its saved
// copy changes, and nothing only root may read reaches the user. The content stays in root's
// snapshot, and the error says where.
#include "support/BuildPaths.h"
#include "support/GuardDaemonFixture.h"
#include "support/ProcessRun.h"
#include "support/ThrowawayUser.h"

#include "platform/MountPointProbe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// Each item below a folder: its kind, mode, owner and content (links: their target).
using ItemTree = std::map<std::string, std::string>;

ItemTree itemsOf(const fs::path& top) {
  ItemTree items;
  const auto describe = [](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::string("gone");
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) text += " " + readFile(path.string());
    if (S_ISLNK(st.st_mode)) text += " -> " + fs::read_symlink(path).string();
    return text;
  };
  items["."] = describe(top);
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    items[fs::relative(it->path(), top).string()] = describe(it->path());
  }
  return items;
}

// Whether any file below `top` holds `text`.
bool anyFileHolds(const fs::path& top, const std::string& text) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error) && readFile(it->path().string()).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class RootVolumeOverAUsersTree : public GuardDaemonFixture {
 public:
  void SetUp() override {
    setUpForRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    user_.emplace("rt", dir_ + "/u");
    ASSERT_TRUE(user_->created()) << user_->error();
    userUid_ = user_->uid();
    userGid_ = user_->gid();
    // The user's tree: u/b/p/profile.d, all theirs; root's volume covers the last.
    ways_ = dir_ + "/u/b";
    volumePath_ = ways_ + "/p/profile.d";
    fs::create_directories(volumePath_);
    for (const auto& path : {ways_, ways_ + "/p", volumePath_}) ASSERT_EQ(::chown(path.c_str(), userUid_, userGid_), 0);
    // A system folder of root's, the stand-in for /etc/profile.d.
    system_ = dir_ + "/sys";
    fs::create_directories(system_ + "/p/profile.d");
    std::ofstream(system_ + "/p/profile.d/a.sh") << "system a\n";
    std::ofstream(system_ + "/p/profile.d/b.sh") << "system b, root's alone\n";
    ::chmod((system_ + "/p/profile.d/b.sh").c_str(), 0600);
    systemBefore_ = itemsOf(system_);
    registerVolume();
  }
  void TearDown() override {
    stopSwapping();
    GuardDaemonFixture::TearDown();
    user_.reset();
  }

  // The daemon, which also serves the tool, and root's volume mounted through it, with the user's
  // file in it and its root, the user's, opened to all.
  void mountRootsVolume() {
    ASSERT_GT(startGuardDaemon({"--allow-client", toolProgram()}), 0);
    mountRootsVolumeThenHandOver({dir_ + "/u", ways_, ways_ + "/p"}, userUid_, userGid_, "written in RAM");
    ASSERT_EQ(runAs(userUid_, userGid_, [&]() -> std::string {
                std::ofstream(volumePath_ + "/theirs.sh") << "echo the user's\n";
                return ::chmod(volumePath_.c_str(), 0777) == 0 ? "done" : "chmod failed";
              }),
              "done");
  }

  // What the user can do to the way at any moment: the folder holding the volume's folder moves
  // aside, and a link to the system folder takes its name.
  void swapTheWay() const {
    fs::rename(ways_ + "/p", ways_ + "/p-away");
    fs::create_directory_symlink(system_ + "/p", ways_ + "/p");
  }

  // Swaps the way the moment the volume's path shows no mount any more.
  void swapOnceUnmounted() {
    swapper_ = std::thread([this] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        if (!MountPointProbe::isMountPoint(volumePath_)) {
          swapTheWay();
          swapped_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void stopSwapping() {
    stop_ = true;
    if (swapper_.joinable()) swapper_.join();
  }

  ProcessOutput rootsTool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{toolProgram()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command,
                      {{"HOME", home_},
                       {"PATH", "/usr/bin:/bin"},
                       {"XDG_CONFIG_HOME", home_ + "/.config"},
                       {"TOLVANE_APP_SUPPORT_DIR", AppSupportLocator::dataDirectoryForHome(home_)},
                       {"TOLVANE_HELPER_SOCKET", guardSocket_},
                       {"CLI_TESTING", "1"}},
                      dir_);
  }

  void expectTheSystemAsItWas() const { EXPECT_EQ(itemsOf(system_), systemBefore_); }

  // The volume's content in root's snapshot, the user's file included; none of it in the folder.
  void expectKeptInRootsSnapshot() const {
    EXPECT_EQ(saved("note.txt"), std::vector<std::string>{"written in RAM"});
    EXPECT_EQ(saved("theirs.sh"), std::vector<std::string>{"echo the user's\n"});
    EXPECT_FALSE(anyFileHolds(dir_ + "/u", "written in RAM"));
  }

  bool waitForJob() const {
    return waitFor([&] { return logged("external-unmount-save: job exited") || logged("TolvaneHelper stopped"); });
  }

  std::optional<ThrowawayUser> user_;
  uid_t userUid_ = 0;
  gid_t userGid_ = 0;
  std::string ways_;
  std::string system_;
  ItemTree systemBefore_;
  std::thread swapper_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> swapped_{false};
};

TEST_F(RootVolumeOverAUsersTree, RootsOwnUnmountWithTheWaySwappedRightAfterTheDetach) {
  mountRootsVolume();
  swapOnceUnmounted();
  const ProcessOutput unmounted = rootsTool({"unmount", volumePath_});
  stopSwapping();
  EXPECT_TRUE(swapped_);
  // Saved and unmounted, so a partial save (status 0) whose words say where the content stays.
  EXPECT_EQ(unmounted.status, 0) << unmounted.out << unmounted.err;
  EXPECT_EQ(unmounted.out, "Unmounted \"Guarded\" (partial save)\n");
  EXPECT_NE(unmounted.err.find("but not copied back into \"" + volumePath_ + "\": \"" + dir_ +
                               "/u\" belongs to another user, and root copies nothing into a place another user can "
                               "change"),
            std::string::npos)
      << unmounted.err;
  EXPECT_NE(unmounted.err.find(AppSupportLocator::dataDirectoryForHome(home_) + "/sync/"), std::string::npos)
      << unmounted.err;
  // After an unmount the words say how to get the content in, as the user the place is theirs.
  EXPECT_NE(unmounted.err.find("copy them into the folder yourself. Do it as that user, root only reading them "
                               "(sudo tar -C \"" +
                               AppSupportLocator::dataDirectoryForHome(home_) + "/sync/"),
            std::string::npos)
      << unmounted.err;
  EXPECT_NE(unmounted.err.find("/snapshot\" -c . | sudo -u " + user_->name() + " tar -C \"" + volumePath_ + "\" -xp)."),
            std::string::npos)
      << unmounted.err;
  EXPECT_EQ(unmounted.err.find("tolvane create"), std::string::npos) << unmounted.err;
  expectTheSystemAsItWas();
  expectKeptInRootsSnapshot();
}

TEST_F(RootVolumeOverAUsersTree, TheDaemonsStopWithTheWaySwappedRightAfterTheDetach) {
  mountRootsVolume();
  swapOnceUnmounted();
  const pid_t daemon = daemons_.back();
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.pop_back();
  stopSwapping();
  EXPECT_TRUE(swapped_);
  EXPECT_TRUE(logged("Saved " + volumePath_ + " but did not copy it back")) << daemonLog();
  expectTheSystemAsItWas();
  expectKeptInRootsSnapshot();
}

// The user needs no race and no one's help: in a user and mount namespace of their own, made before
// root's mount, the folder is a plain empty one of theirs, and removing it there dissolves root's
// mount everywhere. The daemon takes that for an outside unmount and saves the volume.
TEST_F(RootVolumeOverAUsersTree, TheUserDissolvingTheMountFromANamespaceOfTheirOwn) {
  const std::string go = dir_ + "/u/go";
  const std::string done = dir_ + "/u/done";
  const std::string script = "while [ ! -e '" + go + "' ]; do sleep 0.02; done; rmdir '" + volumePath_ + "' && mv '" +
                             ways_ + "/p' '" + ways_ + "/p-away' && ln -s '" + system_ + "/p' '" + ways_ +
                             "/p' && touch '" + done + "'";
  const pid_t user = ::fork();
  ASSERT_GE(user, 0);
  if (user == 0) {
    ::setgroups(0, nullptr);
    if (::setgid(userGid_) != 0 || ::setuid(userUid_) != 0) ::_exit(126);
    ::execl("/usr/bin/unshare", "unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c", script.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The namespace is made before the mount, so the mount never shows in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  mountRootsVolume();
  std::ofstream(go) << "";
  int status = 0;
  ASSERT_EQ(::waitpid(user, &status, 0), user);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(fs::exists(done));
  ASSERT_TRUE(waitForJob()) << daemonLog();
  EXPECT_TRUE(logged("dissenting from the unmount of " + volumePath_)) << daemonLog();
  EXPECT_TRUE(logged("Saved " + volumePath_ + " but did not copy it back")) << daemonLog();
  expectTheSystemAsItWas();
  expectKeptInRootsSnapshot();
}

TEST_F(RootVolumeOverAUsersTree, AnAdministratorsLazyUnmountAfterTheUserSwappedTheWay) {
  mountRootsVolume();
  // The volume moves with the folder it sits in; the administrator unmounts it where it shows now.
  swapTheWay();
  ASSERT_EQ(runUmount({"-l", ways_ + "/p-away/profile.d"}).status, 0);
  ASSERT_TRUE(waitForJob()) << daemonLog();
  EXPECT_TRUE(logged("Saved " + volumePath_ + " but did not copy it back")) << daemonLog();
  expectTheSystemAsItWas();
  expectKeptInRootsSnapshot();
}

// The save reads a tree in RAM the user can change: a folder of theirs swapped for a moment, while
// root's save reads it, for a link to a folder only root may read puts root's secrets into the saved
// copy (files of the same size, so nothing looks amiss); none of it comes back to where the user
// can read it.
TEST_F(RootVolumeOverAUsersTree, WhatRootsSaveReadThroughTheUsersLinkNeverReachesTheUser) {
  constexpr int kFiles = 200;
  constexpr std::size_t kSize = 40 * 1024;
  const auto content = [](const std::string& start) { return start + std::string(kSize - start.size(), '.'); };
  const std::string secrets = dir_ + "/root-only";
  fs::create_directories(secrets);
  ::chmod(secrets.c_str(), 0700);
  for (int i = 0; i < kFiles; ++i) std::ofstream(secrets + "/f" + std::to_string(i)) << content("SECRET of root's");
  mountRootsVolume();
  const std::string sub = volumePath_ + "/sub";
  ASSERT_EQ(runAs(userUid_, userGid_, [&]() -> std::string {
              fs::create_directories(sub);
              for (int i = 0; i < kFiles; ++i) std::ofstream(sub + "/f" + std::to_string(i)) << content("the user's");
              return "done";
            }),
            "done");
  // Once the save has begun to write the folder into the snapshot, it reads the next files
  // through the user's link for a few milliseconds at a time.
  const fs::path sync = AppSupportLocator::dataDirectoryForHome(home_) + "/sync";
  std::thread swapping([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int windows = 0;
    while (!stop_ && windows < 20 && std::chrono::steady_clock::now() < until) {
      std::error_code error;
      bool begun = false;
      for (fs::recursive_directory_iterator it(sync, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == "sub" && it->path().parent_path().filename() == "snapshot" &&
            !fs::is_empty(it->path(), error)) {
          begun = true;
          break;
        }
      }
      if (!begun) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      fs::rename(sub, sub + "-real", error);
      fs::create_directory_symlink(secrets, sub, error);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      fs::remove(sub, error);
      fs::rename(sub + "-real", sub, error);
      swapped_ = true;
      ++windows;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const ProcessOutput unmounted = rootsTool({"unmount", volumePath_});
  stop_ = true;
  swapping.join();
  EXPECT_TRUE(swapped_);
  EXPECT_FALSE(MountPointProbe::isMountPoint(volumePath_)) << unmounted.err;
  EXPECT_FALSE(anyFileHolds(dir_ + "/u", "SECRET")) << unmounted.err;
  expectTheSystemAsItWas();
}

// Root's volume mounted by root's own tool through the daemon while the way was root's, so the
// file system it mounted is recorded; the way is then handed to the user, who moves it aside and
// puts a link to a folder holding another tmpfs of the volume's name in its place. Root's unmount
// through the daemon and the daemon's own stop save nothing over root's saved copy, unmount
// neither tmpfs, and say where the volume is: it stays mounted with what was written in it.
TEST_F(RootVolumeOverAUsersTree, RootsUnmountAndTheDaemonsStopLeaveTheRecordedVolumeWhereItIs) {
  ASSERT_GT(startGuardDaemon({"--allow-client", toolProgram()}), 0);
  const std::vector<std::string> way{dir_ + "/u", ways_, ways_ + "/p", volumePath_};
  for (const auto& folder : way) ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0) << folder;
  const ProcessOutput mounted = rootsTool({"mount", volumePath_});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  std::ofstream(volumePath_ + "/note.txt") << "written in RAM";
  for (const auto& folder : way) ASSERT_EQ(::chown(folder.c_str(), userUid_, userGid_), 0) << folder;

  // The system's folder holding another tmpfs of the volume's name, with a file in it.
  const std::string other = dir_ + "/dev/profile.d";
  fs::create_directories(other);
  ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755"), 0);
  std::ofstream(other + "/other.sh") << "the system's";
  ASSERT_EQ(runAs(userUid_, userGid_,
                  [&]() -> std::string {
                    fs::rename(ways_ + "/p", ways_ + "/p-away");
                    fs::create_directory_symlink(dir_ + "/dev", ways_ + "/p");
                    return "swapped";
                  }),
            "swapped");
  const std::string movedTo = ways_ + "/p-away/profile.d";
  const auto expectLeftAlone = [&] {
    EXPECT_TRUE(MountPointProbe::isMountPoint(movedTo));
    EXPECT_EQ(readFile(movedTo + "/note.txt"), "written in RAM");
    EXPECT_TRUE(MountPointProbe::isMountPoint(other));
    EXPECT_EQ(readFile(other + "/other.sh"), "the system's");
    EXPECT_TRUE(saved("note.txt").empty());
    EXPECT_TRUE(saved("other.sh").empty());
    expectTheSystemAsItWas();
  };

  const ProcessOutput unmounted = rootsTool({"unmount", volumePath_});
  EXPECT_EQ(unmounted.status, 1) << unmounted.out << unmounted.err;
  EXPECT_NE(unmounted.err.find("\"Guarded\" was not saved or unmounted: \"" + volumePath_ +
                               "\" no longer leads to the volume Tolvane mounted there"),
            std::string::npos)
      << unmounted.err;
  EXPECT_NE(unmounted.err.find("Its content is still in memory, mounted at \"" + movedTo + "\""), std::string::npos)
      << unmounted.err;
  expectLeftAlone();

  const pid_t daemon = daemons_.back();
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
  daemons_.pop_back();
  EXPECT_TRUE(logged("Save failed for " + volumePath_ + ": \"Guarded\" was not saved: \"" + volumePath_ +
                     "\" no longer leads to the volume Tolvane mounted there"))
      << daemonLog();
  expectLeftAlone();
}

}  // namespace
}  // namespace tolvane::test
