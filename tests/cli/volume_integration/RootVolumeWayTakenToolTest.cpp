// Root's volume is known by the file system root mounted for it, not by its path. An administrator
// hands a folder on the way to another user, who moves it aside and puts in its place a link to a
// system folder holding another tmpfs of the volume's name (a stand-in for /dev and /dev/shm). The
// built tool run by root, without the helper, then saves, unmounts, deletes and mounts nothing: the
// saved copy stays as it was, the other tmpfs and the program working in it stay, the volume stays
// mounted where it is now with what was written since its last save, and every road says where
// it is and what to do. With the way put back, the volume unmounts and its content is saved.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"
#include "support/HelperDaemonFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tolvane::test {
namespace {

// A program that works in a folder (its working directory) until the test ends.
class ProgramIn {
 public:
  explicit ProgramIn(const fs::path& folder) : pid_(::fork()) {
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) == 0) ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ProgramIn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ProgramIn(const ProgramIn&) = delete;
  ProgramIn& operator=(const ProgramIn&) = delete;

  [[nodiscard]] std::string workingDirectory() const {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid_) + "/cwd").c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  pid_t pid_;
};

fs::path onlySnapshot(const fs::path& data) {
  for (const auto& entry : fs::directory_iterator(data / "sync")) {
    if (entry.path().extension() == ".noindex") return entry.path() / "snapshot";
  }
  return {};
}

TEST_F(VolumeTool, RootsVolumeWhoseWayAUserTookIsLeftWhereItIsOnEveryRoad) {
  // Root's way to its volume, made while it was root's alone (the user may pass through it).
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const fs::path cache = root_ / "srv/cache";
  const fs::path folder = cache / "p/shm";
  fs::create_directories(folder);
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  writeFile(folder / "saved.txt", "saved by root");
  ASSERT_EQ(tool({"unmount", folder.string()}).status, 0);
  ASSERT_EQ(tool({"mount", folder.string()}).status, 0);
  writeFile(folder / "unsaved.txt", "only in memory");
  const fs::path snapshot = onlySnapshot(data());
  const Tree savedBefore = treeOf(snapshot);
  ASSERT_EQ(savedBefore, (Tree{{"saved.txt", "file saved by root"}}));

  // The system's folder with a tmpfs of the same name, and a program working in it.
  const fs::path dev = root_ / "dev";
  fs::create_directories(dev / "shm");
  ASSERT_EQ(::mount("tmpfs", (dev / "shm").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=1777"), 0);
  writeFile(dev / "shm/other.txt", "the system's");
  const ProgramIn program(dev / "shm");

  // The administrator hands the way over; its new owner swaps it.
  for (const auto& path : {cache, cache / "p"}) ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(HelperDaemonFixture::runAs(kNobody, kNogroup,
                                       [&]() -> std::string {
                                         fs::rename(cache / "p", cache / "q");
                                         fs::create_directory_symlink(dev, cache / "p");
                                         return "swapped";
                                       }),
            "swapped");
  const fs::path movedTo = cache / "q/shm";

  const std::string why =
      "\"" + folder.string() +
      "\" no longer leads to the volume Tolvane mounted there: a folder on the way was moved, or "
      "replaced by a symbolic link, and root follows no link to a volume. Its content is still in "
      "memory, mounted at \"" +
      movedTo.string() + "\". Put the folder on the way back where it was (what took its place goes first) so that \"" +
      folder.string() + "\" leads to it again, or copy what you need out of \"" + movedTo.string() +
      "\" and unmount it yourself: umount \"" + movedTo.string() + "\"";
  struct Road {
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::string notDone;
  };
  const std::vector<Road> roads = {
      {{"unmount", folder.string()}, std::nullopt, "was not saved or unmounted"},
      {{"unmount", "--force", folder.string()}, std::nullopt, "was not saved or unmounted"},
      {{"delete", "--force", folder.string()}, std::nullopt, "was not deleted"},
      {{"delete", "--keep", folder.string()}, "y\n", "was not deleted"},
      {{"mount", folder.string()}, std::nullopt, "was not mounted again"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.arguments.front() + " " + road.arguments.at(1));
    const ProcessOutput ran = tool(road.arguments, road.input);
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("tolvane: \"shm\" " + road.notDone + ": " + why + "\n"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Unmounted"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("Deleted"), std::string::npos) << ran.out;

    // Nothing was saved over the saved copy, nothing else was unmounted, nothing forgotten.
    EXPECT_EQ(treeOf(snapshot), savedBefore);
    EXPECT_TRUE(isOurTmpfs(movedTo));
    EXPECT_EQ(treeOf(movedTo), (Tree{{"saved.txt", "file saved by root"}, {"unsaved.txt", "file only in memory"}}));
    EXPECT_TRUE(MountPointProbe::isMountPoint((dev / "shm").string()));
    EXPECT_EQ(treeOf(dev / "shm"), (Tree{{"other.txt", "file the system's"}}));
    EXPECT_EQ(program.workingDirectory(), (dev / "shm").string());
    EXPECT_NE(tool({"ls", "-a"}).out.find(folder.string()), std::string::npos);
  }

  // The way put back: the volume is saved and unmounted (its folder is the user's now, so the
  // content stays in the saved copy).
  ASSERT_EQ(HelperDaemonFixture::runAs(kNobody, kNogroup,
                                       [&]() -> std::string {
                                         fs::remove(cache / "p");
                                         fs::rename(cache / "q", cache / "p");
                                         return "put back";
                                       }),
            "put back");
  const ProcessOutput unmounted = tool({"unmount", folder.string()});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_EQ(unmounted.out, "Unmounted \"shm\" (partial save)\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(treeOf(snapshot), (Tree{{"saved.txt", "file saved by root"}, {"unsaved.txt", "file only in memory"}}));
  EXPECT_TRUE(MountPointProbe::isMountPoint((dev / "shm").string()));
}

}  // namespace
}  // namespace tolvane::test
