#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The file operations the support-container code needs, behind an interface so tests can make
// them fail the way an unprivileged user would see it (tests run as root, where chmod proves
// nothing). Every failure is a std::system_error carrying the errno of the failing call.
class ContainerFileOperations {
 public:
  virtual ~ContainerFileOperations() = default;

  // Whether anything is at the path; a symlink counts as itself, even a dangling one.
  [[nodiscard]] virtual bool exists(const std::filesystem::path& path) const = 0;
  // The names in a directory, hidden ones included, sorted; none when it cannot be listed.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> entries(const std::filesystem::path& directory) const = 0;
  // Creates the directory and any missing parents (0700); an existing directory is fine.
  virtual void createDirectories(const std::filesystem::path& directory) = 0;
  // Renames `from` to `to`; fails with EEXIST when something is already at `to`, never replacing it.
  virtual void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes the path and, for a directory, everything in it. A symlink anywhere in the tree,
  // the path itself included, is removed as a link: nothing outside the tree is touched.
  virtual void removeTree(const std::filesystem::path& path) = 0;

  // The real file system.
  [[nodiscard]] static ContainerFileOperations& live();
};

}  // namespace tolvane
