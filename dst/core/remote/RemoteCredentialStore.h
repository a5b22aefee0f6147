#pragma once

#include "core/persistence/SecretStore.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// The credentials of rclone remotes, one record per remote in the sealed secret store under
// "rclone:" + the remote name: a compact JSON object of string members (the provider fields'
// keys). They reach rclone only as "RCLONE_S3_" environment variables, never its command line or
// configuration file. Nothing is cached; instances over the same store are interchangeable.
class RemoteCredentialStore {
 public:
  static constexpr std::string_view filename = "storage-credentials.json";
  static constexpr std::string_view keyPrefix = "rclone:";

  explicit RemoteCredentialStore(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

  // The live store: a FileSecretStore at "<data directory>/storage-credentials.json" with the
  // default key. Nothing is created on disk before the first write.
  [[nodiscard]] static RemoteCredentialStore live();
  [[nodiscard]] static std::filesystem::path liveFileURL();

  // "rclone:" + the remote name exactly as given.
  [[nodiscard]] static std::string key(std::string_view remoteName);

  // The record, or an empty map when there is none or it is not a JSON object of strings.
  [[nodiscard]] std::map<std::string, std::string> readAllCredentials(std::string_view remoteName) const;
  // The stored bytes of the record, or none: for putting a record back exactly as it was.
  [[nodiscard]] std::optional<std::string> readRecord(std::string_view remoteName) const;
  // Sets one field of the record, keeping the others. Throws SecretStoreError when it could not be
  // stored: a credential the user believes saved must be.
  void writeCredential(std::string_view remoteName, std::string_view field, std::string_view value);
  // Puts back record bytes from `readRecord`. Throws SecretStoreError.
  void restoreRecord(std::string_view remoteName, std::string_view record);
  // Removes the record (none is no failure). Throws SecretStoreError when the store could not be
  // rewritten.
  void deleteCredentials(std::string_view remoteName);

  // One ("RCLONE_S3_" + upper-cased name, value) pair per member.
  [[nodiscard]] static std::vector<std::pair<std::string, std::string>> credentialEnvironment(
      const std::map<std::string, std::string>& record);

  [[nodiscard]] const std::shared_ptr<SecretStore>& store() const { return store_; }

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace tolvane
