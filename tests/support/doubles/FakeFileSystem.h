#pragma once

#include "usecases/FileSystem.h"

#include <map>
#include <set>
#include <system_error>

namespace tolvane::test {

// A tree described by its entries: directories, files, symbolic links (to a target path) and
// folders that cannot be listed. Paths are absolute, without a trailing "/".
class FakeFileSystem final : public FileSystem {
 public:
  FakeFileSystem& directory(const std::string& path) {
    kinds_[path] = Kind::directory;
    return *this;
  }
  FakeFileSystem& file(const std::string& path) {
    kinds_[path] = Kind::file;
    return *this;
  }
  FakeFileSystem& symlink(const std::string& path, const std::string& target) {
    kinds_[path] = Kind::symlink;
    targets_[path] = target;
    return *this;
  }
  FakeFileSystem& unreadable(const std::string& path) {
    unreadable_.insert(path);
    return *this;
  }

  bool fileExists(const std::string& path) const override { return resolved(path).has_value(); }
  bool isDirectory(const std::string& path) const override { return resolved(path) == Kind::directory; }
  bool isSymbolicLink(const std::string& path) const override {
    const auto it = kinds_.find(path);
    return it != kinds_.end() && it->second == Kind::symlink;
  }
  std::vector<std::string> contentsOfDirectory(const std::string& path) const override {
    if (unreadable_.contains(path) || resolved(path) != Kind::directory) {
      throw std::system_error(EACCES, std::generic_category(), path);
    }
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::vector<std::string> names;
    for (const auto& [entry, kind] : kinds_) {
      if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
          entry.find('/', prefix.size()) == std::string::npos) {
        names.push_back(entry.substr(prefix.size()));
      }
    }
    return names;
  }

 private:
  enum class Kind { directory, file, symlink };

  std::optional<Kind> resolved(const std::string& path, int depth = 0) const {
    const auto it = kinds_.find(path);
    if (it == kinds_.end() || depth > 8) return std::nullopt;
    if (it->second != Kind::symlink) return it->second;
    return resolved(targets_.at(path), depth + 1);
  }

  std::map<std::string, Kind> kinds_;
  std::map<std::string, std::string> targets_;
  std::set<std::string> unreadable_;
};

}  // namespace tolvane::test
