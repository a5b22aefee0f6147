// File and folder modes through the mount and save workflows, with the installed rclone and a real
// tmpfs: the import into the snapshot, the restore into the volume, the save into the snapshot and
// the copy back into the folder.
#include "WorkflowsRealFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TmpfsMounts;
using test::writeFile;
using test::WorkflowsReal;
using Modes = std::map<std::string, mode_t>;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

Modes modesIn(const fs::path& root, const Modes& names) {
  Modes found;
  for (const auto& [name, mode] : names) found[name] = modeOf(root / name);
  return found;
}

void makeTree(const fs::path& root, const Modes& modes) {
  for (const auto& [name, mode] : modes) {
    if (name.ends_with("/")) {
      fs::create_directories(root / name);
    } else {
      writeFile(root / name, "content of " + name);
    }
  }
  // Folders last and deepest first, so a folder without write permission is already filled.
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) ::chmod((root / it->first).c_str(), it->second);
}

TEST_F(WorkflowsReal, FileAndFolderModesSurviveEveryStep) {
  const Modes tree = {
      {"private/", 0700},        {"private/key", 0600},     {"private/group/", 0750},
      {"private/group/log", 0640}, {"run.sh", 0755},       {"tool", 0700},
      {"plain.txt", 0644},       {"shared/", 0755},         {"shared/readonly", 0444},
  };
  makeTree(mountPath_, tree);
  // Something outside that a link in the volume names: no step may change its mode.
  writeFile(dir_ / "outside", "not ours");
  ::chmod((dir_ / "outside").c_str(), 0600);
  fs::create_symlink(dir_ / "outside", mountPath_ / "link");

  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modesIn(snapshot_, tree), tree) << "the import into the snapshot";
  EXPECT_EQ(modesIn(mountPath_, tree), tree) << "the restore into the volume";

  // In the volume: a chmod of unchanged content, a folder made private, a new private file.
  Modes changed = tree;
  changed["plain.txt"] = 0600;
  changed["shared/"] = 0750;
  changed["new-secret"] = 0600;
  writeFile(mountPath_ / "new-secret", "made in the volume");
  for (const auto& name : {"plain.txt", "shared/", "new-secret"}) {
    ::chmod((mountPath_ / name).c_str(), changed[name]);
  }

  saveWorkflow().execute(volume(), unmountAction(), {});
  ASSERT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modesIn(snapshot_, changed), changed) << "the save into the snapshot";
  EXPECT_EQ(modesIn(mountPath_, changed), changed) << "the copy back into the folder";

  remountWorkflow().execute(volume(), mountAction(), unmountAction(), {});
  ASSERT_TRUE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(modesIn(mountPath_, changed), changed) << "the restore at the next mount";

  // A save with nothing changed but a mode still carries it.
  ::chmod((mountPath_ / "run.sh").c_str(), 0700);
  changed["run.sh"] = 0700;
  saveWorkflow().execute(volume(), unmountAction(), {});
  EXPECT_EQ(modesIn(snapshot_, changed), changed) << "a chmod alone, saved";
  EXPECT_EQ(modesIn(mountPath_, changed), changed) << "a chmod alone, copied back";

  EXPECT_EQ(modeOf(dir_ / "outside"), 0600u);
}

}  // namespace
}  // namespace tolvane
