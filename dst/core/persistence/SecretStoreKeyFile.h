#pragma once

#include <filesystem>
#include <string>

namespace tolvane {

// The per-user key of the secret store: 32 random bytes in a file of the data directory, readable
// only by the user's own programs (0600). The first program that needs it creates it; programs that
// race to create it all end up with the one that was linked into place first.
class SecretStoreKeyFile {
 public:
  static constexpr const char* kFilename = "secret-store.key";

  explicit SecretStoreKeyFile(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The key bytes, creating the file (and a missing data directory, 0700) when there is none.
  // A file of another length is returned as it is: the store then treats the key as unusable
  // rather than overwrite a key that may still open existing values. Throws std::system_error
  // when the file can be neither read nor created.
  [[nodiscard]] std::string loadOrCreate() const;

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane
