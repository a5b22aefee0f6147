#pragma once

#include "core/model/Volume.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/rclone/StorageTarget.h"
#include "support/RCloneTestSupport.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace tolvane::test {

// Every regular file and symbolic link below `root` by relative path, with its content (a link's
// target). Folders appear as "<path>/" with empty content, so empty folders count too.
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = readFile(it->path());
    }
  }
  return tree;
}

inline void writeTree(const std::filesystem::path& root, const std::map<std::string, std::string>& tree) {
  for (const auto& [relative, content] : tree) {
    if (relative.ends_with("/")) {
      std::filesystem::create_directories(root / relative);
    } else {
      writeFile(root / relative, content);
    }
  }
}

// tmpfs mounts made by a test; whatever is still mounted goes (lazily) when the object does, also
// after a failed assertion.
class TmpfsMounts {
 public:
  TmpfsMounts() = default;
  TmpfsMounts(const TmpfsMounts&) = delete;
  TmpfsMounts& operator=(const TmpfsMounts&) = delete;
  ~TmpfsMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of `megabytes` at `path` as a volume of ours (its source name), creating the
  // folder when it is missing.
  void mount(const std::filesystem::path& path, int megabytes = 64) { mountAs(path, "tolvane", "", megabytes); }

  // The same with another source name and further options ("uid=65534"): a tmpfs that is not ours.
  void mountAs(const std::filesystem::path& path, const std::string& source, const std::string& extraOptions,
               int megabytes = 64) {
    std::filesystem::create_directories(path);
    std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (!extraOptions.empty()) options += "," + extraOptions;
    if (::mount(source.c_str(), path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "mount " + path.string());
    }
    mounted_.push_back(path.string());
  }

  void unmount(const std::filesystem::path& path) {
    if (::umount2(path.c_str(), 0) != 0) throw std::system_error(errno, std::generic_category(), "umount " + path.string());
    mounted_.erase(std::find(mounted_.begin(), mounted_.end(), path.string()));
  }

  // Takes down a mount at `path` whoever made it (a killed save leaves its volume behind).
  void unmountIfMounted(const std::filesystem::path& path) {
    while (isMountPoint(path)) {
      if (::umount2(path.c_str(), MNT_DETACH) != 0) break;
    }
    std::erase(mounted_, path.string());
  }

  // Whether /proc/self/mountinfo shows a mount at `path`.
  [[nodiscard]] static bool isMountPoint(const std::filesystem::path& path) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
      std::istringstream fields(line);
      std::string id, parent, device, root, point;
      fields >> id >> parent >> device >> root >> point;
      if (point == path.string()) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> mounted_;
};

inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace tolvane::test
