#pragma once

#include "app/state/ObservableValue.h"
#include "app/state/RemoteProvisioning.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "core/model/RemoteStorageProviderDescriptor.h"
#include "core/model/Volume.h"
#include "core/model/VolumeCapacity.h"
#include "frontend/RemoteStorage.h"
#include "observability/Log.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace tolvane::app {

// Whether this build offers remote storage at all (a build setting, on by default).
[[nodiscard]] bool featureRemoteStorageEnabled();

// The editor state of the one volume on the detail screen: the draft the sections edit, the volume
// as last stored, and the set-up of its remote storage. It stores no volume itself; its one effect
// outside memory is on the rclone configuration: validating creates and verifies a remote at once,
// and a validated remote that is discarded, disconnected or outrun is removed again unless a stored
// volume uses its name. Lives and is used on the main executor; hold it in a std::shared_ptr (its
// tasks hold it weakly).
//
// Every value is observable; `set` of an equal value notifies nobody. The views write `draft`
// (its fields), `selectedProviderId`, the two maps, `remoteStorageErrorMessage`, `capacity` and
// `pendingRemoteConfiguration`, and read the rest.
class VolumeOptionsViewModel : public std::enable_shared_from_this<VolumeOptionsViewModel>,
                               LoggerInjectable<VolumeOptionsViewModel> {
 public:
  static constexpr std::string_view kLogTag = "VolumeOptionsViewModel";
  using Descriptor = RemoteStorageProviderDescriptor;
  using Values = std::map<std::string, std::string>;
  // Whether a stored volume's remote is named so (the volume store answers); such a remote is
  // never removed by the editor.
  using RemoteNameInUse = std::function<bool(const std::string& remoteName)>;

  struct Dependencies {
    async::Executor* executor = nullptr;
    std::shared_ptr<RemoteProvisioning> provisioning;
    // The provider catalogue in its order (frontend::bundledProviders() in the app).
    frontend::ProviderCatalogue providers;
    RemoteNameInUse remoteNameInUse;
  };

  VolumeOptionsViewModel(Dependencies dependencies, const Volume& volume);
  VolumeOptionsViewModel(const VolumeOptionsViewModel&) = delete;
  VolumeOptionsViewModel& operator=(const VolumeOptionsViewModel&) = delete;

  ObservableValue<Volume> draft;
  ObservableValue<Volume> committedVolume;
  ObservableValue<std::optional<RemoteVolumeConfiguration>> pendingRemoteConfiguration{std::nullopt};
  ObservableValue<std::string> selectedProviderId;
  ObservableValue<Values> remoteFieldValues{{}};
  // Never part of a volume, never logged.
  ObservableValue<Values> remoteSecrets{{}};
  ObservableValue<bool> isConfiguringRemote{false};
  ObservableValue<std::optional<std::string>> remoteStorageErrorMessage{std::nullopt};
  ObservableValue<VolumeCapacity> capacity{VolumeCapacity(0, 0)};

  [[nodiscard]] const frontend::ProviderCatalogue& providers() const { return providers_; }
  // The catalogue's descriptor with exactly this id.
  [[nodiscard]] std::optional<Descriptor> descriptor(const std::string& id) const;

  // Another volume: draft and committed volume become it, nothing is pending, the first provider
  // is chosen and the entry cleared. A validation still running is no longer this editor's.
  void reset(const Volume& volume);
  // The volume as now stored: a clean draft follows it; a dirty one keeps the user's edits and
  // takes only the stored mount path and bookmark. A pending remote the stored volume now carries
  // moves into the draft.
  void mergeStoredVolume(const Volume& stored);
  // "Mounting is impossible at …": the used bytes and the smallest whole MiB that holds them.
  [[nodiscard]] std::string makeSizeErrorMessage() const;
  // Remote storage is switched on with saving, but no remote is stored or validated: not
  // appliable.
  [[nodiscard]] bool isRemoteStorageUnvalidated() const;
  // The draft with the pending remote, when there is one, as its remote.
  [[nodiscard]] Volume makeDraftForApply() const;
  // The draft's remote; observers of `draft` hear of it even when it is unchanged.
  void setDraftRemoteStorage(std::optional<RemoteVolumeConfiguration> configuration);
  // Drops every edit: a pending remote is released, the entry cleared, the draft is the committed
  // volume again. The chosen provider stays.
  void discardChanges();
  // When `newDraft` is the committed volume and nothing is pending: first provider, entry cleared.
  void resetRemoteFormIfClean(const Volume& newDraft);
  // Drops the remote: a pending one is released, the entry cleared, the draft has no remote.
  void disconnectRemote();
  // Starts making and verifying the remote of what was entered for `descriptor`; returns at once.
  void validateRemoteStorage(const Descriptor& descriptor);
  // Whether the remote the volume would be applied with differs from the stored one (false while
  // the draft is of another volume).
  [[nodiscard]] bool hasRemoteStorageChanges() const;
  // What the bucket path of the remote validated under `remoteName` held when it was validated.
  [[nodiscard]] std::optional<frontend::BucketContent> validatedContent(const std::string& remoteName) const;

 private:
  // What a validation needs to know when it ends: whose editor it was started in.
  struct ValidationTicket {
    std::uint64_t generation = 0;
    Uuid volumeId;
  };

  static async::Task<void> runValidation(std::weak_ptr<VolumeOptionsViewModel> weak,
                                         std::shared_ptr<RemoteProvisioning> provisioning,
                                         RemoteNameInUse remoteNameInUse, ValidationTicket ticket,
                                         RemoteVolumeConfiguration configuration, Descriptor descriptor,
                                         Values secrets);
  static async::Task<void> runRemoval(std::shared_ptr<RemoteProvisioning> provisioning, std::string remoteName);

  [[nodiscard]] std::string firstProviderId() const;
  void clearRemoteEntry();
  // Releasing the pending remote: removed unless the committed remote has its name.
  void releasePendingRemote();
  // Removes a remote this editor created, unless something still uses the name.
  void removeRemoteUnlessHeld(const std::string& remoteName);
  [[nodiscard]] bool isRemoteNameHeld(const std::string& remoteName) const;
  // Makes every validation now running stale.
  void beginGeneration();
  void finishValidation(const ValidationTicket& ticket, const RemoteVolumeConfiguration& configuration,
                        const std::exception_ptr& failure, std::optional<frontend::BucketContent> content);

  async::Executor* executor_;
  std::shared_ptr<RemoteProvisioning> provisioning_;
  frontend::ProviderCatalogue providers_;
  RemoteNameInUse remoteNameInUse_;
  std::uint64_t generation_ = 0;
  // Validations of the current generation still running.
  std::size_t runningInGeneration_ = 0;
  // The remote names every running validation (of any generation) may create.
  std::multiset<std::string> namesBeingConfigured_;
  // What each validated remote's bucket path held, by remote name.
  std::map<std::string, frontend::BucketContent> validatedContent_;
};

}  // namespace tolvane::app
