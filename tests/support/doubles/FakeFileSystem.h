#pragma once

#include "usecases/FileSystem.h"

#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace tolvane::test {

// A tree described by its entries: directories, files, symbolic links (to a target path) and
// folders that cannot be listed. Paths are absolute, without a trailing "/". Every entry gets an
// identity of its own (device 0:42, a fresh inode, a birth time); a move keeps it, as a rename on
// one file system does. Faults a root test cannot see: an entry that cannot be examined or
// listed, an automount point. Safe to share between threads.
class FakeFileSystem final : public FileSystem {
 public:
  using FileSystem::contentsOfDirectory;

  static constexpr std::uint32_t kDeviceMinor = 42;

  FakeFileSystem& directory(const std::string& path) { return add(path, Kind::directory); }
  FakeFileSystem& file(const std::string& path) { return add(path, Kind::file); }
  FakeFileSystem& symlink(const std::string& path, const std::string& target) {
    add(path, Kind::symlink);
    std::lock_guard lock(mutex_);
    entries_[path].target = target;
    return *this;
  }
  FakeFileSystem& unreadable(const std::string& path) {
    std::lock_guard lock(mutex_);
    unreadable_.insert(path);
    return *this;
  }
  // Examining the entry fails with `error` (EACCES, EIO, ...), as does anything below it.
  FakeFileSystem& failExamining(const std::string& path, int error) {
    std::lock_guard lock(mutex_);
    examineErrors_[path] = error;
    return *this;
  }
  FakeFileSystem& automountTrigger(const std::string& path) {
    std::lock_guard lock(mutex_);
    entries_.at(path).item.automountTrigger = true;
    return *this;
  }
  // Gives the entry another inode and birth time (none: a file system without birth times).
  FakeFileSystem& identity(const std::string& path, std::uint64_t inode, std::optional<std::int64_t> birth) {
    std::lock_guard lock(mutex_);
    entries_.at(path).item.inode = inode;
    entries_.at(path).item.birthTimeNanoseconds = birth;
    return *this;
  }
  // Moves the entry and everything below it to `to`, identities kept.
  FakeFileSystem& move(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    std::map<std::string, Entry> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first == from || it->first.starts_with(from + "/")) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    entries_.merge(moved);
    return *this;
  }
  // Removes the entry and everything below it.
  FakeFileSystem& remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == path || entry.first.starts_with(path + "/"); });
    return *this;
  }

  [[nodiscard]] std::optional<FileItem> item(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return it->second.item;
  }
  // Every folder listed so far, in order.
  [[nodiscard]] std::vector<std::string> listed() const {
    std::lock_guard lock(mutex_);
    return listed_;
  }

  bool fileExists(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    return resolved(path).has_value();
  }
  bool isDirectory(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    return resolved(path) == Kind::directory;
  }
  bool isSymbolicLink(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    return it != entries_.end() && it->second.kind == Kind::symlink;
  }
  std::vector<std::string> contentsOfDirectory(const std::string& path, std::size_t limit) const override {
    std::lock_guard lock(mutex_);
    listed_.push_back(path);
    if (unreadable_.contains(path) || resolved(path) != Kind::directory) {
      throw std::system_error(EACCES, std::generic_category(), path);
    }
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::vector<std::string> names;
    for (const auto& entry : entries_) {
      if (names.size() >= limit) break;
      const std::string& name = entry.first;
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
          name.find('/', prefix.size()) == std::string::npos) {
        names.push_back(name.substr(prefix.size()));
      }
    }
    return names;
  }
  std::optional<FileItem> examine(const std::string& path, std::error_code& error) const override {
    std::lock_guard lock(mutex_);
    error.clear();
    if (const int fault = faultAt(examineErrors_, path)) {
      error.assign(fault, std::generic_category());
      return std::nullopt;
    }
    const auto it = entries_.find(path);
    if (it == entries_.end()) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return std::nullopt;
    }
    return it->second.item;
  }

 private:
  enum class Kind { directory, file, symlink };
  struct Entry {
    Kind kind = Kind::file;
    std::string target;
    FileItem item;
  };

  static FileItem::Kind itemKind(Kind kind) {
    switch (kind) {
      case Kind::directory: return FileItem::Kind::directory;
      case Kind::file: return FileItem::Kind::regularFile;
      case Kind::symlink: return FileItem::Kind::symbolicLink;
    }
    return FileItem::Kind::other;
  }

  FakeFileSystem& add(const std::string& path, Kind kind) {
    std::lock_guard lock(mutex_);
    addLocked(path, kind);
    return *this;
  }
  void addLocked(const std::string& path, Kind kind) {
    Entry& entry = entries_[path];
    entry.kind = kind;
    entry.item.kind = itemKind(kind);
    entry.item.deviceMinor = kDeviceMinor;
    entry.item.inode = ++lastInode_;
    entry.item.birthTimeNanoseconds = static_cast<std::int64_t>(lastInode_) * 1'000'000'000;
  }
  // The fault set on the path or on a folder above it.
  static int faultAt(const std::map<std::string, int>& faults, const std::string& path) {
    for (const auto& [faulty, error] : faults) {
      if (path == faulty || path.starts_with(faulty + "/")) return error;
    }
    return 0;
  }

  std::optional<Kind> resolved(const std::string& path, int depth = 0) const {
    const auto it = entries_.find(path);
    if (it == entries_.end() || depth > 8) return std::nullopt;
    if (it->second.kind != Kind::symlink) return it->second.kind;
    return resolved(it->second.target, depth + 1);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> unreadable_;
  std::map<std::string, int> examineErrors_;
  std::uint64_t lastInode_ = 100;
  mutable std::vector<std::string> listed_;
};

}  // namespace tolvane::test
