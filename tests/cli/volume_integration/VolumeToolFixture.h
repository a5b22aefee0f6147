#pragma once

// The built tool run as root over real tmpfs mounts, rclone and a repository in a fresh data
// directory per test, and what the tests look at afterwards (mounts, folder trees).
#include "ToolRun.h"
#include "core/model/Volume.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/rclone/RCloneRunner.h"
#include "core/sync/MountPathReplacement.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/SavedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::test {

namespace fs = std::filesystem;

// A folder's content as comparable text: relative path -> "dir", "file <bytes>" or "link <target>".
using Tree = std::map<std::string, std::string>;

// The FSEvents marker folder a mounted volume may have is never user content: left out at the top
// level. Nothing else is: a volume holds nothing the user did not put there.
inline Tree treeOf(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    const std::string top = relative.begin()->string();
    if (top == ".fseventsd") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[relative.string()] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative.string()] = "dir";
    } else {
      tree[relative.string()] = "file " + readFile(it->path());
    }
  }
  return tree;
}

inline std::string unescapeMountPoint(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// Mount points below `root`, deepest first.
inline std::vector<std::string> mountsBelow(const fs::path& root) {
  std::vector<std::string> found;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  const std::string prefix = root.string() + "/";
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, source, mountPoint;
    fields >> id >> parent >> device >> source >> mountPoint;
    const std::string path = unescapeMountPoint(mountPoint);
    if (path.rfind(prefix, 0) == 0) found.push_back(path);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return found;
}

inline bool isOurTmpfs(const fs::path& path) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (unescapeMountPoint(mountPoint) != path.string()) continue;
    const auto separator = line.find(" - ");
    return separator != std::string::npos && line.compare(separator, 17, " - tmpfs tolvane ") == 0;
  }
  return false;
}

class VolumeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "needs rclone";
    char pattern[] = "/tmp/tolvane-volume-it-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
  }

  void TearDown() override {
    if (root_.empty()) return;
    // Every mount under the test's folder goes, whatever happened.
    for (const std::string& path : mountsBelow(root_)) ::umount2(path.c_str(), MNT_DETACH);
    EXPECT_TRUE(mountsBelow(root_).empty());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", (root_ / "home").string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()},
            {"TOLVANE_APP_SUPPORT_DIR", data().string()},
            // No helper daemon of the machine takes part: the privileged route is sudo (root here).
            {"TOLVANE_HELPER_SOCKET", (root_ / "no-helper.sock").string()},
            {"CLI_TESTING", "1"}};
  }

  ProcessOutput tool(std::vector<std::string> arguments, const std::optional<std::string>& input = std::nullopt,
                  const fs::path& directory = {}) const {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    return runProcess(arguments, environment(), directory.empty() ? root_ : directory, input);
  }

  [[nodiscard]] fs::path data() const { return root_ / "data"; }

  // A folder with files, nested folders, a relative symlink and an empty folder.
  fs::path folderWithContent(const std::string& name) const {
    const fs::path folder = root_ / name;
    writeFile(folder / "a.txt", "alpha");
    writeFile(folder / "nested" / "deeper" / "b.txt", "bravo");
    fs::create_directory_symlink("nested/deeper", folder / "shortcut");
    fs::create_symlink("nested/deeper/b.txt", folder / "b-link");
    fs::create_directories(folder / "empty");
    return folder;
  }

  std::vector<Volume> registered() const { return SQLite3VolumeRepository::inDirectory(data()).load(); }

  // What the app's periodic save does while a volume is mounted (the tool has none): the saved copy
  // ahead of the folder and the restore marker that says so. Run in this process over the tool's
  // data directory.
  void periodicSave(const Volume& volume) const {
    const SavedEnvironment saved{"TOLVANE_APP_SUPPORT_DIR"};
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data().c_str(), 1);
    const StorageTargetResolver targets([](const std::string&) { return std::map<std::string, std::string>{}; },
                                        data() / "rclone.conf");
    const RCloneRunner runner(RCloneRunner::defaultExecutable(), RCloneRunner::defaultIsPathPresent,
                              RCloneRunner::defaultLogDirectoryResolver(data() / "sync"));
    const SaveToStorageWorkflow saving(runner, {}, MountPathReplacement{}, {}, targets);
    (void)saving.upload(volume, PendingSyncMarker::Trigger::periodic);
  }

  fs::path root_;
};

}  // namespace tolvane::test
