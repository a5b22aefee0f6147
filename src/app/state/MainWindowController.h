#pragma once

#include "app/state/AppContext.h"
#include "app/state/DeleteVolumeChoice.h"
#include "app/state/NavigationGuardController.h"
#include "app/state/ObservableValue.h"
#include "app/state/RemoteProvisioning.h"
#include "app/state/SystemMemoryMonitor.h"
#include "app/state/VolumeActions.h"
#include "app/state/VolumeCreating.h"
#include "app/state/VolumeEdits.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "core/model/RemoteVolumeConfiguration.h"
#include "core/model/Volume.h"
#include "observability/Log.h"
#include "usecases/ErrorReporting.h"
#include "usecases/SyncScheduling.h"
#include "usecases/VolumeRuntimeStore.h"
#include "util/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The main window's logic: the guarded selection, applying the detail form's edits, the volume
// actions and the answers of the unsaved-changes sheet. The widgets only show its values and
// forward the user's gestures. The tasks it starts hold the controller and the services (never a
// widget), so an action started just before the window closes still finishes, and each ends with a
// fresh memory snapshot. Hold it in a std::shared_ptr; main executor only.
class MainWindowController final : public VolumeCreating,
                                   public std::enable_shared_from_this<MainWindowController>,
                                   LoggerInjectable<MainWindowController> {
 public:
  static constexpr std::string_view kLogTag = "MainWindowController";
  static constexpr std::string_view kCreateLogTag = "ContentView.create";
  static constexpr std::string_view kRenameOperation = "Renaming Tolvane";

  // The context must carry the store, the selection and the operations.
  [[nodiscard]] static std::shared_ptr<MainWindowController> make(std::shared_ptr<const AppContext> context);
  MainWindowController(const MainWindowController&) = delete;
  MainWindowController& operator=(const MainWindowController&) = delete;

  NavigationGuardController navigationGuard;
  // Written by the detail form: it holds edits that are not applied, its edited copy, and a remote
  // it validated that is not saved with the volume yet.
  ObservableValue<bool> detailIsDirty{false};
  ObservableValue<std::optional<Volume>> currentDraft{std::nullopt};
  ObservableValue<std::optional<RemoteVolumeConfiguration>> pendingRemoteConfig{std::nullopt};
  // Rises each time the edits are discarded; the detail form then goes back to the stored volume.
  ObservableValue<std::int64_t> guardDiscardToken{0};
  // The confirmation before a volume without saving is unmounted (its content is lost).
  ObservableValue<bool> showingUnmountConfirm{false};
  ObservableValue<std::optional<Volume>> volumeToUnmount{std::nullopt};
  // The delete dialog and the volume it asks about: its id is captured when the dialog is raised,
  // and both answers act on that volume only (a creation finishing meanwhile may move the selection).
  ObservableValue<bool> showingDeleteSaveToDiskConfirm{false};
  ObservableValue<std::optional<Uuid>> deleteTarget{std::nullopt};

  [[nodiscard]] const AppContext& context() const { return *context_; }

  // The guarded selection. Reading gives the selected id; `requestSelection` moves the selection
  // unless the guard holds the change back (then the selection stays, the sheet shows, and the
  // result is false).
  [[nodiscard]] std::optional<Uuid> selectedID() const;
  bool requestSelection(const std::optional<Uuid>& volumeId);
  // The stored volume with the selected id.
  [[nodiscard]] std::optional<Volume> selectedVolume() const;
  // The names of the stored volumes other than `volumeId`, in store order.
  [[nodiscard]] std::vector<std::string> existingNames(const std::optional<Uuid>& volumeId) const;

  // The detail form's Apply: stores the edits unless the name is taken; true when stored. Then the
  // volume's on-disk marks and its periodic saves follow the new options.
  bool applyDraft(const Volume& draft);
  // Reports "A Tolvane already exists with that name." and answers true when another stored volume
  // has the draft's name in any letter case.
  bool rejectDuplicateName(const Volume& draft);
  // The form went away (another volume shown, or none): its edits are gone with it.
  void detailClosed();

  // Volume actions; each starts its task and returns at once. Create marks the volume as being
  // created, closes the new-volume sheet and runs VolumeActions::create.
  void performCreate(const Volume& volume) override;
  void mount(const Volume& volume);
  void unmount(const Volume& volume);
  void deleteAndKeepData(const Volume& volume);
  void deleteFolder(const Volume& volume);
  // Raises the delete dialog for the selected volume; nothing when none is selected.
  void requestDelete();
  // Raises the delete dialog for the stored volume with this id; nothing when it is gone.
  void requestDelete(const Uuid& volumeId);
  // Answers a delete request posted from outside the window (menus, sidebar, tray): raises the
  // dialog for the volume it names, then clears the request. Nothing while none is pending.
  void answerPendingDeleteRequest();
  // The dialog's volume as stored now; none once it is gone.
  [[nodiscard]] std::optional<Volume> deleteTargetVolume() const;
  // "Destroy "<name>"?" for the dialog's volume.
  [[nodiscard]] std::string deleteDialogTitle() const;
  // The dialog's answer: closes it and runs the chosen action on the captured volume when it is
  // still stored.
  void answerDeleteDialog(DeleteVolumeChoice choice);
  // The unmount confirmation's answers: "Unmount" unmounts the volume it names; both clear it.
  void confirmUnmount();
  void cancelUnmountConfirm();

  // Guarded actions: at once with a clean form, else held back behind the unsaved-changes sheet.
  void guardedMount(const Volume& volume);
  void guardedUnmount(const Volume& volume);
  void guardedCreate();
  // The sheet's three answers.
  void applyAndContinue();
  void discardAndContinue();
  void cancelUnsavedChanges();
  void performGuardedAction(const GuardedActionKind& action);

 private:
  explicit MainWindowController(std::shared_ptr<const AppContext> context);

  [[nodiscard]] std::optional<Volume> storedVolume(const Uuid& volumeId) const;
  // Copies the edits into the stored volume (when it is still there) and saves the store.
  void store(const Volume& edited);
  // What follows a stored edit: the volume's on-disk marks and its periodic saves.
  void afterApply(const Uuid& volumeId);
  void unmountOrConfirm(const Volume& volume);
  void requestNewVolume();
  void finishGuard();
  void removeRemote(const std::string& remoteName);
  // One of the volume actions (a member function of VolumeActions) on `volume`, as a task.
  using VolumeAction = async::Task<void> (VolumeActions::*)(Volume);
  void runAction(VolumeAction action, const Volume& volume);

  static async::Task<void> runThenRefresh(std::shared_ptr<MainWindowController> self, VolumeAction action,
                                          Volume volume);
  static async::Task<void> runCreate(std::shared_ptr<MainWindowController> self, Volume volume);
  static async::Task<void> removeRemoteQuietly(std::shared_ptr<RemoteProvisioning> provisioning,
                                               std::string remoteName);

  const std::shared_ptr<const AppContext> context_;
};

}  // namespace tolvane::app
