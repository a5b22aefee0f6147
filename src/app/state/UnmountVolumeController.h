#pragma once

#include "app/state/AppSurfaces.h"
#include "app/state/BusyIgnoreWarningPreference.h"
#include "app/state/UnmountHolderRow.h"
#include "app/state/UnmountHolders.h"
#include "app/state/UnmountSaves.h"
#include "app/state/UnmountSheetActions.h"
#include "app/state/UnmountVolumePhase.h"
#include "app/state/UnmountVolumeRow.h"
#include "app/state/VolumeHolderResolver.h"
#include "async/Executor.h"
#include "async/Property.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "core/model/ChangingFiles.h"
#include "core/model/Volume.h"
#include "observability/Log.h"
#include "usecases/BusyVolumeResolving.h"
#include "usecases/VolumeRuntimeStore.h"
#include "usecases/VolumeRuntimeStoring.h"
#include "util/Uuid.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The durations of the unmount controller.
struct UnmountControllerTiming {
  // How long a force quit waits for the holder's processes, and the unmount sheet's save watch
  // for the save to begin.
  std::chrono::nanoseconds gracePeriod = std::chrono::seconds(5);
  // The pause after each holder poll.
  std::chrono::nanoseconds pollInterval = std::chrono::seconds(1);
  // The period of the save-progress polls.
  std::chrono::nanoseconds syncPollInterval = std::chrono::milliseconds(250);
  // From a quit request until Force Quit is offered.
  std::chrono::nanoseconds forceQuitDelay = std::chrono::seconds(5);
  // How long a volume stays released before the final holder check.
  std::chrono::nanoseconds readyBeat = std::chrono::seconds(1);
};

// The one model behind the unmount sheet (one volume that processes still hold, about to be saved
// and unmounted) and the quit sheet (every volume saved and unmounted before the app quits): the
// volumes, the holders of their files, and where the work stands. Its two parts do the work: the
// holders and the user's decision (UnmountHolders: it polls the holders once a second, carries out
// the user's Quit, Force Quit and Ignore, and answers the unmount that waits for the user, the app's
// busy-volume port) and the saving rows (UnmountSaves: the ready beat, the saves, the finish). The
// quit workflow only calls it. On the main executor; its tasks belong to its scope.
class UnmountVolumeController final : public BusyVolumeResolving, LoggerInjectable<UnmountVolumeController> {
 public:
  static constexpr std::string_view kLogTag = "UnmountVolumeController";
  // A save of this app that ended with the volume still mounted: the app's own log says why.
  static constexpr std::string_view kSaveFailedMessage =
      "Couldn\u2019t save \u2014 see ~/.local/share/Tolvane/application.log for details";
  // A save that reached only the app's snapshot: the volume is unmounted, the folder is behind.
  static constexpr std::string_view kPartialSaveMessage =
      "Saved to the app\u2019s snapshot \u2014 your folder wasn\u2019t updated. It will be restored on next mount.";
  // What a row says of a partial save: "Partial save: " and the files that changed while it read
  // them (`changing`, SyncError's summary), then `kPartialSaveMessage` when the folder was left
  // behind too; `kPartialSaveMessage` alone when no file changed. `notCopiedBack`, the error's own
  // sentence, stands in for `kPartialSaveMessage` where it is given.
  [[nodiscard]] static std::string partialSaveMessage(const ChangingFiles& changing, bool folderBehind,
                                                      const std::optional<std::string>& notCopiedBack = std::nullopt);
  // A row's phase for a partial save: failed, not hard, with `partialSaveMessage`.
  [[nodiscard]] static UnmountVolumeRowPhase partialSavePhase(const ChangingFiles& changing, bool folderBehind,
                                                              const std::optional<std::string>& notCopiedBack);

  using Decision = UnmountDecision;
  // What the user chose to ignore: one holder row, or every holder that still holds files.
  using IgnoreScope = UnmountIgnoreScope;
  using Timing = UnmountControllerTiming;
  using TimePoint = async::Executor::TimePoint;

  // `preferences` may be null: then the ignore warning opens every time and its choice is not kept.
  // The tasks run on `executor`, whose clock is the controller's. `surfaces` brings the window that
  // carries the sheets forward at every presentation (none: nothing is raised); the shell outlives
  // the controller.
  UnmountVolumeController(async::Executor& executor, VolumeHolderResolver holderResolver,
                          std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                          std::shared_ptr<BusyIgnoreWarningPreference> preferences, Timing timing = {},
                          AppSurfaces* surfaces = nullptr);
  UnmountVolumeController(const UnmountVolumeController&) = delete;
  UnmountVolumeController& operator=(const UnmountVolumeController&) = delete;
  ~UnmountVolumeController() override;

  // What the sheets show. Every field tells its observers of a change; an equal value is stored
  // silently, except by `rows` and `busyRows`, which tell on every assignment.
  async::Property<UnmountVolumePhase> phase{UnmountVolumePhase::idle()};
  // Set at each presentation, never reset.
  async::Property<UnmountVolumeMode> mode{UnmountVolumeMode::appTermination};
  async::Property<std::vector<std::shared_ptr<UnmountVolumeRow>>, async::AlwaysNotify> rows;
  async::Property<std::vector<std::shared_ptr<UnmountHolderRow>>, async::AlwaysNotify> busyRows;
  async::Property<bool> isPresented{false};
  async::Property<bool> ignoreWarningPresented{false};
  // The ignore warning's never-show-again choice.
  async::Property<bool> ignoreWarningNeverShowAgain{false};

  [[nodiscard]] const VolumeHolderResolver& holderResolver() const { return holderResolver_; }
  [[nodiscard]] const std::shared_ptr<VolumeRuntimeStoring>& runtimeStore() const { return runtimeStore_; }
  [[nodiscard]] const std::shared_ptr<BusyIgnoreWarningPreference>& preferences() const { return preferences_; }
  [[nodiscard]] const Timing& timing() const { return timing_; }

  // The first row of `rows` for that volume; null when it has none (and whatever asked for it
  // then does nothing).
  [[nodiscard]] std::shared_ptr<UnmountVolumeRow> row(const Uuid& volumeID) const;

  // Whether a holder poll, a save-progress poll or a ready task is running.
  [[nodiscard]] bool hasBackgroundTasks() const;

  // ---- Holders and the user's decision (UnmountHolders) ----

  // The busy-volume port: `clear` at once when nothing holds the volume; `cancelled` when another
  // sheet is in use. Otherwise shows the unmount sheet and waits for the user: `clear` once every
  // holder has let go (or is ignored) and the ready beat has passed, then follows the save in the
  // sheet; `cancelled` on the user's Cancel or a reset, or when the controller goes meanwhile.
  async::Task<BusyVolumeOutcome> resolve(Volume volume) override;

  // The holder rows' actions; a row id that `busyRows` lacks, or a row in the wrong state, does
  // nothing.
  void quitHolder(const std::string& rowID) { holders_.quitHolder(rowID); }
  void forceQuitHolder(const std::string& rowID) { holders_.forceQuitHolder(rowID); }
  void ignoreHolder(const std::string& rowID) { holders_.ignoreHolder(rowID); }
  // Ignores at once when the warning is suppressed; otherwise opens the warning.
  void requestIgnore(IgnoreScope scope) { holders_.requestIgnore(std::move(scope)); }
  // The ignore warning's Proceed and Cancel.
  void confirmIgnore() { holders_.confirmIgnore(); }
  void cancelIgnore() { holders_.cancelIgnore(); }
  // The unmount sheet's Cancel and its dismissal: the decision still awaited is answered `cancel`,
  // a save already shown goes on and the sheet closes. The quit sheet's Cancel belongs to the quit
  // workflow (QuitWorkflow::cancelFromSheet); here it does nothing.
  void cancel();
  // One poll's result for one volume folded into `busyRows`, with `now` on the executor's clock.
  void mergeHolders(const Uuid& volumeID, const std::string& volumeName, const std::vector<ResolvedHolder>& holders,
                    TimePoint now) {
    holders_.mergeHolders(volumeID, volumeName, holders, now);
  }
  // The decision handshake as it stands (for the sheets' tests).
  [[nodiscard]] bool awaitingDecision() const { return holders_.awaitingDecision(); }
  [[nodiscard]] const std::optional<Decision>& pendingDecision() const { return holders_.pendingDecision(); }
  [[nodiscard]] const std::optional<IgnoreScope>& pendingIgnore() const { return holders_.pendingIgnore(); }

  // ---- The saving rows (UnmountSaves) ----

  // The quit sheet: shows `volumes`, in this order, while the quit workflow saves them. Only when
  // the controller is idle: returns whether it presented. A volume in `savesUnderWay` (this app
  // already saves and unmounts it) shows as saving, whatever its runtime says yet.
  bool presentForAppTermination(const std::vector<Volume>& volumes, const std::set<Uuid>& savesUnderWay = {}) {
    return saves_.presentForAppTermination(volumes, savesUnderWay);
  }
  // The quit workflow's reports on one volume.
  void started(const Uuid& volumeID) { saves_.started(volumeID); }
  // The volume turned out not to be mounted: nothing to save.
  void notMounted(const Uuid& volumeID) { saves_.notMounted(volumeID); }
  void saved(const Uuid& volumeID, std::int64_t bytes) { saves_.saved(volumeID, bytes); }
  void failed(const Uuid& volumeID, std::string message, bool isHard) {
    saves_.failed(volumeID, std::move(message), isHard);
  }
  // Another program holds the volume's claim and saves it; `message` names it. Not a failure.
  void beingSavedElsewhere(const Uuid& volumeID, std::string message) {
    saves_.beingSavedElsewhere(volumeID, std::move(message));
  }
  // Every row is done: `finished`, with failures when a row failed to save.
  void finish() { saves_.finish(); }

  // An unmount of the app ended in a partial save. When the unmount sheet follows that volume's save
  // (the eject found holders and the user let it go on) its row shows it now, as the sheet's save
  // watch would a moment later (a Close then cannot lose it), and the answer is true; true too when
  // the quit sheet, opened while that save ran, has the volume's row (the quit workflow says it
  // there); false when no sheet shows that save (nothing held the volume, or the sheet was closed).
  bool showPartialSaveInSheet(const Uuid& volumeID, const ChangingFiles& changing, bool folderBehind,
                              const std::optional<std::string>& notCopiedBack);

  // ---- Presentation ----

  // Closes the sheet and returns to idle; a decision still awaited is answered `cancel`.
  void reset(bool animated);
  // Counts presentations and resets: work begun under one number belongs to a sheet that is gone
  // once it has changed.
  [[nodiscard]] std::uint64_t presentationNumber() const { return presentationEpoch_; }
  // How the last reset closed the sheet: the sheet reads it when `isPresented` turns false.
  [[nodiscard]] bool dismissalAnimated() const { return dismissalAnimated_; }

 private:
  friend class UnmountHolders;
  friend class UnmountSaves;

  // Shows the sheet in `presentedMode` over these rows, raises its window and starts the holder
  // polls.
  void present(UnmountVolumeMode presentedMode, std::vector<std::shared_ptr<UnmountVolumeRow>> volumeRows,
               std::vector<std::shared_ptr<UnmountHolderRow>> holderRows);
  // Some holder row of the volume still holds files.
  [[nodiscard]] bool holdsFiles(const Uuid& volumeID) const;
  // A volume row waiting for its holders to let go, or released and in its ready beat.
  [[nodiscard]] static bool awaitsRelease(const UnmountVolumeRow& row);
  [[nodiscard]] static const char* phaseName(const UnmountVolumePhase& phase);

  async::Executor& executor_;
  AppSurfaces* const surfaces_;
  const VolumeHolderResolver holderResolver_;
  const std::shared_ptr<VolumeRuntimeStoring> runtimeStore_;
  const std::shared_ptr<BusyIgnoreWarningPreference> preferences_;
  const Timing timing_;

  // Bumped by every presentation and every reset: a task that began under another number belongs
  // to a sheet that is gone, and changes nothing.
  std::uint64_t presentationEpoch_ = 0;
  bool dismissalAnimated_ = true;

  UnmountHolders holders_{*this};
  UnmountSaves saves_{*this};
  // Last: its tasks (the parts' too) end before the members they use.
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
