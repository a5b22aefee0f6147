#pragma once

#include "core/model/RemoteStorageProviderDescriptor.h"
#include "core/model/RemoteVolumeConfiguration.h"
#include "core/persistence/RemoteSaveRecord.h"
#include "core/remote/RemoteCredentialStore.h"
#include "observability/Log.h"
#include "platform/ProcessRunner.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Creates the rclone remote a volume saves to: a section in rclone's configuration file made with
// "rclone config create" (environment authentication, no secret in it), the secrets in the
// credential store, and a listing of the bucket that proves the remote works. A failure undoes
// what this call created and nothing else: a remote and a credential record that already existed
// (the same settings entered again give the same remote name) stay as they were. Blocking; one
// rclone process at a time. Callers must not change one remote name from two places at once.
class RemoteProvisioner : LoggerInjectable<RemoteProvisioner> {
 public:
  static constexpr std::string_view kLogTag = "RemoteProvisioner";
  static constexpr std::string_view configFileName = "rclone.conf";
  // Passed when no rclone can be found, so that every run fails at launch.
  static constexpr std::string_view rcloneNotFoundPath = "/rclone-not-found";

  using Secrets = std::map<std::string, std::string>;

  // What the bucket path of a new remote already holds.
  struct ExistingContent {
    std::string location;               // "bucket/path" as the saves use it
    std::size_t objectCount = 0;        // the record of a save not counted
    std::vector<std::string> examples;  // the first few object names
    // The record the last save to this path left (RemoteSaveRecord), when there is a readable one.
    std::optional<RemoteSaveRecord> saveRecord{};

    bool operator==(const ExistingContent&) const = default;
  };
  // Asked when the path holds objects: true lets the setup go on (those objects are replaced by
  // the volume's next save), false makes it fail with RemoteStorageError::pathHoldsData.
  using ExistingContentApproval = std::function<bool(const ExistingContent&)>;
  static constexpr std::size_t existingContentExampleCount = 3;

  RemoteProvisioner(std::shared_ptr<ProcessRunner> processRunner, std::filesystem::path rcloneURL,
                    std::filesystem::path configFilePath, RemoteCredentialStore credentialStore)
      : processRunner_(std::move(processRunner)),
        rcloneURL_(std::move(rcloneURL)),
        configFilePath_(std::move(configFilePath)),
        credentialStore_(std::move(credentialStore)) {}

  // The installed rclone (RCloneRunner::defaultExecutable), else "/rclone-not-found".
  [[nodiscard]] static std::filesystem::path defaultRCloneURL();
  // "rclone.conf" in the data directory.
  [[nodiscard]] static std::filesystem::path defaultConfigFilePath();

  // Makes the remote of `configuration` and proves it answers. Throws RemoteStorageError
  // (configCreateFailed, verificationFailed, rcloneOutputUnreadable), std::system_error when rclone
  // cannot be started, SecretStoreError when a secret cannot be stored; in every case after undoing
  // what this call created.
  // With `approveExistingContent`, the bucket path is listed after the remote answered (and the
  // record of the last save to it read, when there is one); objects there that the caller does not
  // approve undo the setup (the next save would replace them).
  void configureRemote(const RemoteVolumeConfiguration& configuration,
                       const RemoteStorageProviderDescriptor& descriptor, const Secrets& secrets,
                       const ExistingContentApproval& approveExistingContent = {}) const;
  // Removes the remote's section and its credential record. Throws only when rclone cannot be run
  // (the record then stays) or the credential store cannot be rewritten; a name rclone does not
  // know is no failure.
  void deconfigureRemote(const std::string& remoteName) const;

  // config create NAME s3 provider=P env_auth=true key=value... fixed... --config CONF --non-interactive
  [[nodiscard]] static std::vector<std::string> configCreateArguments(
      const std::string& remoteName, const std::map<std::string, std::string>& fieldValues,
      const RemoteStorageProviderDescriptor& descriptor, const std::filesystem::path& configFilePath);
  // lsd NAME:BUCKET --config CONF
  [[nodiscard]] static std::vector<std::string> verificationArguments(const RemoteVolumeConfiguration& configuration,
                                                                      const std::filesystem::path& configFilePath);
  // "bucket" or "bucket/folder": where the saves of `configuration` go (leading and trailing
  // slashes of the folder dropped).
  [[nodiscard]] static std::string contentLocation(const RemoteVolumeConfiguration& configuration);
  // lsf -R --files-only --fast-list NAME:LOCATION --config CONF, with the remote time-outs.
  // (--fast-list: without it some S3 servers show no folder that holds only folders.)
  [[nodiscard]] static std::vector<std::string> contentListingArguments(const RemoteVolumeConfiguration& configuration,
                                                                        const std::filesystem::path& configFilePath);
  // cat NAME:LOCATION/.tolvane-save.json --config CONF, with the remote time-outs.
  [[nodiscard]] static std::vector<std::string> saveRecordArguments(const RemoteVolumeConfiguration& configuration,
                                                                    const std::filesystem::path& configFilePath);
  // config delete NAME --config CONF
  [[nodiscard]] static std::vector<std::string> configDeleteArguments(const std::string& remoteName,
                                                                      const std::filesystem::path& configFilePath);
  // The credentials as "RCLONE_S3_" variables, and every AWS_* variable of `inherited` ("NAME=value"
  // entries) set empty: an inherited AWS_CA_BUNDLE makes every S3 run fail, and rclone treats an
  // empty one as unset.
  [[nodiscard]] static EnvironmentOverlay verificationEnvironment(const std::map<std::string, std::string>& record,
                                                                  const std::vector<std::string>& inherited);
  // Whether the configuration file holds a section "[remoteName]".
  [[nodiscard]] static bool configHasSection(const std::filesystem::path& configFilePath,
                                             std::string_view remoteName);
  // `text` with every secret value of at least four characters replaced by "***".
  [[nodiscard]] static std::string maskingSecrets(std::string text, const std::map<std::string, std::string>& secrets);

  [[nodiscard]] const std::filesystem::path& rcloneURL() const { return rcloneURL_; }
  [[nodiscard]] const std::filesystem::path& configFilePath() const { return configFilePath_; }
  [[nodiscard]] const RemoteCredentialStore& credentialStore() const { return credentialStore_; }

 private:
  ProcessResult runRClone(const std::vector<std::string>& arguments,
                          const std::optional<EnvironmentOverlay>& environment) const;
  void removeSectionIgnoringResult(const std::string& remoteName) const noexcept;

  std::shared_ptr<ProcessRunner> processRunner_;
  std::filesystem::path rcloneURL_;
  std::filesystem::path configFilePath_;
  // Mutable in spirit: all its state lives in the secret store's file.
  mutable RemoteCredentialStore credentialStore_;
};

}  // namespace tolvane
