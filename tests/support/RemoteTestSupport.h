/*
 * Keeps secrets in a map under one mutex, so a test can hand the store to other code and then look
 * at what was left in it. `write` and `remove` obey the failure switches, while `put` and `values`
 * ignore them to set up and inspect the contents.
 */
#pragma once

#include "core/persistence/SecretStore.h"
#include "core/persistence/SecretStoreError.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::test {

// The shared temp folder and file helpers, under this suite's names.
using test::readFile;
using test::TempDir;
using test::writeFile;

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
    // Thrown before the map is touched, so a failed write leaves the key's earlier value in place.
    if (failWrites) throw SecretStoreError::saveFailed("disk full");
    values_[std::string(key)] = std::string(data);
  }
  void remove(std::string_view key) override {
    std::lock_guard guard(mutex_);
    if (failRemovals) throw SecretStoreError::saveFailed("disk full");
    // Erasing an absent key does nothing, so removing twice succeeds.
    values_.erase(std::string(key));
  }

  [[nodiscard]] std::map<std::string, std::string> values() const {
    std::lock_guard guard(mutex_);
    return values_;
  }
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

}  // namespace tolvane::test
