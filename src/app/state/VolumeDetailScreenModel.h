#pragma once

#include "app/state/ObservableValue.h"
#include "app/state/VolumeApplyServices.h"
#include "async/Connection.h"
#include "async/Task.h"
#include "core/model/RemoteVolumeConfiguration.h"
#include "core/model/Volume.h"
#include "core/model/VolumeCapacity.h"
#include "core/model/VolumeRuntime.h"
#include "frontend/RemoteStorage.h"
#include "observability/Log.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

class VolumeCapacitySectionModel;
class VolumeOptionsViewModel;

// The refusals and the questions of an apply, in the order they are tested.
enum class DetailAlertKind { duplicateName, remoteUnvalidated, minimumSize, replaceRemoteContent, remount };

// An alert of the detail screen. Without a confirming label it is a notice whose one button
// (`cancelLabel`, "OK") only closes it.
struct DetailAlert {
  DetailAlertKind kind = DetailAlertKind::duplicateName;
  std::string title;
  std::string message;
  std::string confirmLabel;
  std::string cancelLabel;

  bool operator==(const DetailAlert&) const = default;
};

// What the screen's column and footer show.
struct DetailScreenState {
  // Disabled and dimmed: an apply runs, or the volume is mounting, unmounting or saving.
  bool locked = false;
  // "Discard" and "Apply" can be used: there are edits and no apply runs.
  bool footerEnabled = false;
  std::string applyTitle = "Apply";

  bool operator==(const DetailScreenState&) const = default;
};

// The state of the detail screen of one volume: its inputs from the main window (the stored
// volume, the guard's discard token, the live state, the other volumes' names), the editor of the
// shown volume, what it reports back to the main window's navigation guard, and the apply flow
// that turns the draft into a stored (and, after a resize, remounted) volume.
//
// Each input has one entry that runs the change handlers it triggers, in a fixed order, and only
// when the value really changes. Apply tasks hold the model and their own copy of the services and
// `onUpdate`, never a view: they run to their end after the screen is gone. Main executor; hold it
// in a std::shared_ptr.
class VolumeDetailScreenModel : public std::enable_shared_from_this<VolumeDetailScreenModel>,
                                LoggerInjectable<VolumeDetailScreenModel> {
 public:
  static constexpr std::string_view kLogTag = "VolumeDetailScreenModel";
  static constexpr std::chrono::milliseconds kAppliedPause{1500};

  // Stores an applied volume (the main window's); false when it refused to (a name clash found
  // against the store as it is now), in which case it has reported why.
  using OnUpdate = std::function<bool(const Volume&)>;

  // `editor` was made for `volume` (as draft and committed volume); `runtime` is the volume's live
  // state now. Nothing is written until `start`.
  VolumeDetailScreenModel(std::shared_ptr<VolumeOptionsViewModel> editor, VolumeApplyServices services,
                          const Volume& volume, const VolumeRuntime& runtime);
  VolumeDetailScreenModel(const VolumeDetailScreenModel&) = delete;
  VolumeDetailScreenModel& operator=(const VolumeDetailScreenModel&) = delete;
  ~VolumeDetailScreenModel();

  // The first display: the capacity and the guard's values are written once.
  void start();

  // Inputs of the main window.
  void setStoredVolume(const Volume& volume);
  void setGuardDiscardToken(std::int64_t token);
  void setRuntime(const VolumeRuntime& runtime);
  void setExistingNames(std::vector<std::string> names) { existingNames_ = std::move(names); }
  void setOnUpdate(OnUpdate onUpdate) { onUpdate_ = std::move(onUpdate); }
  // The usage section: its apply button asks for an apply here, and it is told the usage.
  void attachCapacitySection(const std::shared_ptr<VolumeCapacitySectionModel>& section);

  // Written by the model for the main window's navigation guard.
  ObservableValue<bool> isDirty{false};
  ObservableValue<std::optional<Volume>> currentDraft{std::nullopt};
  // Kept equal to the editor's in both directions; the main window may write it too.
  ObservableValue<std::optional<RemoteVolumeConfiguration>> pendingRemoteConfiguration{std::nullopt};

  // What the view shows.
  ObservableValue<bool> isApplied{false};
  ObservableValue<DetailScreenState> screen{DetailScreenState{}};
  // The alert on screen, if any; cleared by `answerAlert`.
  ObservableValue<std::optional<DetailAlert>> alert{std::nullopt};

  // The footer's "Apply", the usage section's apply and Return: refuses with an alert, asks before
  // a validated remote's bucket path that holds anything but a save of this volume is taken (its
  // next save replaces that) and before a resize of a mounted volume, or applies.
  void requestApply();
  // The footer's "Discard" and Escape.
  void discard();
  // The button that closed the alert: `confirmed` for "Replace" and "Resize", false for "OK" and
  // "Cancel". A confirmed replacement goes on with the apply (which may still ask about a resize).
  void answerAlert(bool confirmed);

  [[nodiscard]] const Volume& storedVolume() const { return stored_; }
  [[nodiscard]] const VolumeRuntime& runtime() const { return runtime_; }
  [[nodiscard]] VolumeOptionsViewModel& editor() const { return *editor_; }
  [[nodiscard]] const std::shared_ptr<VolumeOptionsViewModel>& sharedEditor() const { return editor_; }

  // Derived on demand.
  [[nodiscard]] bool hasChanges() const;
  [[nodiscard]] VolumeCapacity currentCapacity() const;
  [[nodiscard]] bool draftSizeIsTooSmall() const;
  [[nodiscard]] bool needsRemount() const;
  [[nodiscard]] bool isLocked() const;
  // `Resize "Name" to 8 GB?`
  [[nodiscard]] std::string resizeTitle() const;
  [[nodiscard]] std::string resizeMessage() const;
  // The validated remote the apply would take, when its bucket path holds what its next save would
  // replace unasked: objects that are no save of this volume (an older save of its own is not).
  [[nodiscard]] std::optional<frontend::BucketContent> contentToReplace() const;
  [[nodiscard]] std::string replaceRemoteContentMessage(const frontend::BucketContent& content) const;

 private:
  // What an apply task is given when it starts.
  struct ApplyJob {
    Volume stored;
    Volume toApply;
    bool remount = false;
    bool removeOldRemote = false;
    std::uint64_t generation = 0;
    // The editor's pending remote and draft remote before the apply took them, to put back when
    // the main window refuses to store.
    std::optional<RemoteVolumeConfiguration> pendingBefore;
    std::optional<RemoteVolumeConfiguration> draftRemoteBefore;
  };

  static async::Task<void> runApply(std::shared_ptr<VolumeDetailScreenModel> model, VolumeApplyServices services,
                                    OnUpdate onUpdate, ApplyJob job);
  static async::Task<void> removeUnusedRemote(std::shared_ptr<RemoteProvisioning> provisioning, std::string remoteName);
  // Whether the unmount before a resize left the volume mounted.
  static bool staysMounted(const VolumeApplyServices& services, const Volume& volume,
                           const UnmountVolumeOutcome& outcome);
  void performApply(bool remount);
  void restoreAfterRefusal(const ApplyJob& job);
  void finishApply(std::uint64_t generation);
  void refreshCapacity();
  void onDraftChanged(const Volume& draft);
  void updateScreen();
  void pushUsage();
  void showAlert(DetailAlertKind kind);

  std::shared_ptr<VolumeOptionsViewModel> editor_;
  VolumeApplyServices services_;
  OnUpdate onUpdate_;
  Volume stored_;
  VolumeRuntime runtime_;
  std::int64_t guardDiscardToken_ = 0;
  std::vector<std::string> existingNames_;
  std::weak_ptr<VolumeCapacitySectionModel> capacitySection_;
  // Bumped by every accepted apply and every switch to another volume: only the newest apply may
  // unlock the screen when it ends.
  std::uint64_t applyGeneration_ = 0;
  // The remote whose bucket path's content the user agreed to replace, for the apply that asked.
  std::optional<std::string> replacementApprovedFor_;
  bool started_ = false;
  // Last: disconnected before the rest goes.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
