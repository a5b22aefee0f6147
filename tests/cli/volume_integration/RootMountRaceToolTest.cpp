// Root's saved volume in a sticky folder like /tmp, its folder gone after a clean: while another
// user keeps putting a folder of theirs (with a file in it) at the volume's name and taking it away
// again as fast as they can, root mounts the volume over and over with the built tool. The folder
// root mounts over and imports from is made by root through the folder held before it and checked
// there, so no try ever covers or imports the user's folder: every mount is over a folder of
// root's, holds root's content and none of the user's, and the saved copy never takes the user's
// file in; every refusal says whose the folder was.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"
#include "support/HelperDaemonFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

namespace tolvane::test {
namespace {

// Another user who puts a folder of theirs at `folder` and takes it away again, until stopped.
class FolderRacer {
 public:
  explicit FolderRacer(const fs::path& folder) : folder_(folder.string()), file_((folder / "user.txt").string()) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only system calls from here: the test has other threads.
    if (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    for (;;) {
      if (::mkdir(folder_.c_str(), 0755) == 0) {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
          (void)!::write(fd, "the user's", 10);
          ::close(fd);
        }
      }
      ::unlink(file_.c_str());
      ::rmdir(folder_.c_str());
    }
  }
  ~FolderRacer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FolderRacer(const FolderRacer&) = delete;
  FolderRacer& operator=(const FolderRacer&) = delete;

 private:
  std::string folder_;
  std::string file_;
  pid_t pid_ = -1;
};

TEST_F(VolumeTool, RootsMountNeverCoversOrImportsAFolderAUserKeepsPuttingAtItsName) {
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const fs::path sticky = root_ / "t";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const fs::path folder = sticky / "vol";
  fs::create_directories(folder);
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  writeFile(folder / "root.txt", "root's");
  ASSERT_EQ(tool({"unmount", folder.string()}).status, 0);
  fs::path snapshot;
  for (const auto& entry : fs::directory_iterator(data() / "sync")) snapshot = entry.path() / "snapshot";
  const Tree saved = treeOf(snapshot);
  ASSERT_EQ(saved, (Tree{{"root.txt", "file root's"}}));
  fs::remove_all(folder);

  int mounted = 0;
  int refused = 0;
  {
    const FolderRacer racer(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const ProcessOutput mount = tool({"mount", folder.string()});
      if (mount.status != 0) {
        ++refused;
        // The user's folder was there when root looked (or, to the path check, was there and gone
        // again between its two looks at the path).
        EXPECT_TRUE(mount.err.find("\"" + folder.string() + "\" belongs to another user") != std::string::npos ||
                    mount.err == "tolvane: Cannot mount: The chosen path is not a directory.\n")
            << mount.err;
        EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
        continue;
      }
      ++mounted;
      struct stat top {};
      ASSERT_EQ(::stat(folder.c_str(), &top), 0);
      EXPECT_EQ(top.st_uid, 0u);
      EXPECT_TRUE(isOurTmpfs(folder));
      EXPECT_EQ(treeOf(folder), saved);
      const ProcessOutput unmount = tool({"unmount", folder.string()});
      ASSERT_EQ(unmount.status, 0) << unmount.err;
      EXPECT_EQ(treeOf(snapshot), saved);
      // The folder root made, with the saved content copied back, goes before the next try.
      fs::remove_all(folder);
    }
  }
  EXPECT_EQ(treeOf(snapshot), saved);
  EXPECT_EQ(mounted + refused, 100);
  std::cout << "mounted " << mounted << " times, refused " << refused << " times\n";
}

}  // namespace
}  // namespace tolvane::test
