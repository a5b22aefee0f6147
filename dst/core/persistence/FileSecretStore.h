#pragma once

#include "core/persistence/Encryptor.h"
#include "core/persistence/SecretStore.h"

#include <filesystem>

namespace tolvane {

// The secret store over one file: a signed JSON envelope of values sealed one by one. Writers
// serialise on an exclusive flock of "<file>.lock"; readers take no lock and rely on the file being
// replaced in one step. Nothing is cached: every operation reads the file again.
class FileSecretStore final : public SecretStore {
 public:
  FileSecretStore(std::filesystem::path fileURL, Encryptor encryptor)
      : fileURL_(std::move(fileURL)), encryptor_(std::move(encryptor)) {}

  [[nodiscard]] std::optional<std::string> read(std::string_view key) const override;
  void write(std::string_view key, std::string_view data) override;
  void remove(std::string_view key) override;

  [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }
  [[nodiscard]] std::filesystem::path lockFileURL() const;

 private:
  std::filesystem::path fileURL_;
  Encryptor encryptor_;
};

}  // namespace tolvane
