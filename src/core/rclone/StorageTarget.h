#pragma once

#include "core/persistence/RemoteTarget.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

class Volume;

// One end of an rclone transfer: a local folder, or a folder in a remote store reached through an
// rclone remote of type s3 with its credentials and configuration file.
class StorageTarget {
 public:
  // upload: from the volume towards the saved copy; download: from the saved copy into a folder.
  enum class SyncDirection { upload, download };

  struct Local {
    std::string path;
    bool operator==(const Local&) const = default;
  };
  struct RCloneRemote {
    std::string remoteName;
    // The bucket, or the bucket, a slash and a folder path.
    std::string path;
    // The stored credential fields; they reach rclone only through its environment.
    std::map<std::string, std::string> credentials;
    std::filesystem::path configPath;
    bool operator==(const RCloneRemote&) const = default;
  };

  [[nodiscard]] static StorageTarget local(std::string path) { return StorageTarget(Local{std::move(path)}); }
  [[nodiscard]] static StorageTarget rcloneRemote(std::string remoteName, std::string path,
                                                  std::map<std::string, std::string> credentials,
                                                  std::filesystem::path configPath) {
    return StorageTarget(
        RCloneRemote{std::move(remoteName), std::move(path), std::move(credentials), std::move(configPath)});
  }

  [[nodiscard]] bool isRemote() const { return std::holds_alternative<RCloneRemote>(value_); }
  [[nodiscard]] const Local* asLocal() const { return std::get_if<Local>(&value_); }
  [[nodiscard]] const RCloneRemote* asRemote() const { return std::get_if<RCloneRemote>(&value_); }

  // The location text given to rclone; always ends with "/" ("r:bucket/dir/", "/path/").
  [[nodiscard]] std::string rcloneString() const;
  // "RCLONE_S3_" + upper-cased field name for every credential field of a remote; empty for a
  // local folder.
  [[nodiscard]] std::map<std::string, std::string> environment() const;
  // "--config", file, "--s3-upload-concurrency", "8", "--fast-list" for a remote; empty otherwise.
  [[nodiscard]] std::vector<std::string> configArguments() const;
  // The remote name and location of a remote target, recorded after a save; none for a folder.
  [[nodiscard]] std::optional<RemoteTarget> remoteTarget() const;

  // Before an upload into or out of a remote: seeds ".persist-keep" markers in a local folder so
  // empty folders survive the trip. Throws std::filesystem::filesystem_error.
  void beforeSync(SyncDirection direction) const;
  // After such a transfer, in either direction: removes the markers below a local folder.
  void afterSync(SyncDirection direction) const noexcept;

  bool operator==(const StorageTarget&) const = default;

 private:
  explicit StorageTarget(std::variant<Local, RCloneRemote> value) : value_(std::move(value)) {}

  std::variant<Local, RCloneRemote> value_;
};

// Decides where a volume's saved content lives: its configured remote, or the "snapshot" folder
// in its support container. Reads only the credential store; never fails, never touches the network.
class StorageTargetResolver {
 public:
  // The stored credential fields of a remote (empty when none or unreadable).
  using CredentialReader = std::function<std::map<std::string, std::string>(const std::string& remoteName)>;
  // The volume's support container folder.
  using ContainerLocator = std::function<std::filesystem::path(const Volume&)>;

  // The container is the volume's support container (SyncContainerLayout) unless a locator is given.
  StorageTargetResolver(CredentialReader readAllCredentials, std::filesystem::path configFilePath,
                        ContainerLocator containerDir = defaultContainerLocator())
      : readAllCredentials_(std::move(readAllCredentials)),
        configFilePath_(std::move(configFilePath)),
        containerDir_(std::move(containerDir)) {}

  [[nodiscard]] StorageTarget target(const Volume& volume) const;

  [[nodiscard]] static ContainerLocator defaultContainerLocator();

 private:
  CredentialReader readAllCredentials_;
  std::filesystem::path configFilePath_;
  ContainerLocator containerDir_;
};

}  // namespace tolvane
