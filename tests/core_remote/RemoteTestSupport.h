/*
 * Supplies a self-deleting temp directory, whole-file helpers and an in-memory secret store. The
 * store keeps its values in a map behind one mutex. A test seeds it with put, inspects it with
 * values, and hands it to code that uses the SecretStore interface. Setting a failure flag makes
 * the matching interface call throw until the flag is cleared.
 */
#pragma once

#include "core/persistence/SecretStore.h"
#include "core/persistence/SecretStoreError.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tolvane::remote_testing {

// A fresh folder under the system's temp directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-remote-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty buffer sets the fail state on the string stream, but str() still returns an
  // empty string.
  text << file.rdbuf();
  return text.str();
}

// A secret store in memory whose writes and removals can be made to fail.
class MemorySecretStore final : public SecretStore {
 public:
  [[nodiscard]] std::optional<std::string> read(std::string_view key) const override {
    std::lock_guard guard(mutex_);
    const auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void write(std::string_view key, std::string_view data) override {
    std::lock_guard guard(mutex_);
    // Throws before the map is touched, so a failed write leaves the earlier value in place.
    if (failWrites) throw SecretStoreError::saveFailed("disk full");
    values_[std::string(key)] = std::string(data);
  }
  void remove(std::string_view key) override {
    std::lock_guard guard(mutex_);
    // The flag is checked before the lookup, so removal fails even for a key that is not stored.
    if (failRemovals) throw SecretStoreError::saveFailed("disk full");
    values_.erase(std::string(key));
  }

  [[nodiscard]] std::map<std::string, std::string> values() const {
    std::lock_guard guard(mutex_);
    return values_;
  }
  // Ignores failWrites, so a test can seed values while writes are set to fail.
  void put(const std::string& key, const std::string& data) {
    std::lock_guard guard(mutex_);
    values_[key] = data;
  }

  bool failWrites = false;
  bool failRemovals = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace tolvane::remote_testing
