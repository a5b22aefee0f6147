#include "app/state/UnmountVolumeController.h"

#include "async/Cancelled.h"
#include "async/Settle.h"
#include "frontend/ErrorQueries.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <algorithm>
#include <utility>

namespace tolvane::app {

std::string UnmountVolumeController::partialSaveMessage(const ChangingFiles& changing, bool folderBehind,
                                                        const std::optional<std::string>& notCopiedBack) {
  // Root's volume over a folder another user can change is not restored there by the next mount.
  const std::string behind = notCopiedBack ? *notCopiedBack : std::string(kPartialSaveMessage);
  if (changing.empty()) return behind;
  // The files first: a row shows two lines of it.
  const std::string changed = "Partial save: " + frontend::changingFilesSummary(changing) + ".";
  return folderBehind ? changed + " " + behind : changed;
}

UnmountVolumeRowPhase UnmountVolumeController::partialSavePhase(const ChangingFiles& changing, bool folderBehind,
                                                                const std::optional<std::string>& notCopiedBack) {
  return UnmountVolumeRowPhase::failedToSave(partialSaveMessage(changing, folderBehind, notCopiedBack), false);
}

bool UnmountVolumeController::showPartialSaveInSheet(const Uuid& volumeID, const ChangingFiles& changing,
                                                     bool folderBehind,
                                                     const std::optional<std::string>& notCopiedBack) {
  if (!isPresented.get()) return false;
  const auto followed = row(volumeID);
  if (!followed) return false;
  // A quit that began while this save ran follows it too: the quit workflow writes its row.
  if (mode.get() == UnmountVolumeMode::appTermination) return true;
  followed->phase.set(partialSavePhase(changing, folderBehind, notCopiedBack));
  phase.set(UnmountVolumePhase::finished(true));
  return true;
}

namespace {

// The busy-volume port's answer: the controller's, or `cancelled` when the controller went while
// the unmount waited (the unmount itself stopped is stopped).
async::Task<BusyVolumeOutcome> outcomeOrCancelled(async::Task<BusyVolumeOutcome> resolving) {
  async::Settled<BusyVolumeOutcome> settled = co_await async::settle(resolving);
  if (settled.failed()) {
    if (settled.is<async::Cancelled>() && !async::isCancellationRequested()) co_return BusyVolumeOutcome::cancelled;
    std::rethrow_exception(settled.error());
  }
  co_return std::move(settled).value();
}

}  // namespace

UnmountVolumeController::UnmountVolumeController(async::Executor& executor, VolumeHolderResolver holderResolver,
                                                 std::shared_ptr<VolumeRuntimeStoring> runtimeStore,
                                                 std::shared_ptr<BusyIgnoreWarningPreference> preferences,
                                                 Timing timing, AppSurfaces* surfaces)
    : executor_(executor),
      surfaces_(surfaces),
      holderResolver_(std::move(holderResolver)),
      runtimeStore_(std::move(runtimeStore)),
      preferences_(std::move(preferences)),
      timing_(timing) {}

// The scope, the last member, goes first: every task of the two parts ends there.
UnmountVolumeController::~UnmountVolumeController() = default;

std::shared_ptr<UnmountVolumeRow> UnmountVolumeController::row(const Uuid& volumeID) const {
  const auto& all = rows.get();
  const auto found = std::find_if(all.begin(), all.end(), [&](const auto& row) { return row && row->id == volumeID; });
  return found == all.end() ? nullptr : *found;
}

bool UnmountVolumeController::hasBackgroundTasks() const { return holders_.isPolling() || saves_.hasRunningTasks(); }

async::Task<BusyVolumeOutcome> UnmountVolumeController::resolve(Volume volume) {
  auto resolving = scope_.call([this, volume = std::move(volume)] { return holders_.resolveVolume(volume); });
  return outcomeOrCancelled(std::move(resolving));
}

void UnmountVolumeController::cancel() {
  if (mode.get() != UnmountVolumeMode::userInitiatedUnmount) return;
  if (holders_.awaitingDecision()) {
    holders_.resolveDecision(Decision::cancel);
    return;
  }
  reset(true);
}

void UnmountVolumeController::present(UnmountVolumeMode presentedMode,
                                      std::vector<std::shared_ptr<UnmountVolumeRow>> volumeRows,
                                      std::vector<std::shared_ptr<UnmountHolderRow>> holderRows) {
  ++presentationEpoch_;
  mode.set(presentedMode);
  rows.set(std::move(volumeRows));
  busyRows.set(std::move(holderRows));
  phase.set(UnmountVolumePhase::resolvingHolders());
  if (surfaces_ != nullptr) surfaces_->raiseMainWindowForSheet();
  isPresented.set(true);
  holders_.startPolling();
}

bool UnmountVolumeController::awaitsRelease(const UnmountVolumeRow& row) {
  const auto kind = row.phase.get().kind();
  return kind == UnmountVolumeRowPhase::Kind::awaitingHolders || kind == UnmountVolumeRowPhase::Kind::released;
}

const char* UnmountVolumeController::phaseName(const UnmountVolumePhase& phase) {
  switch (phase.kind()) {
    case UnmountVolumePhase::Kind::finished: return "finished";
    case UnmountVolumePhase::Kind::idle: return "idle";
    case UnmountVolumePhase::Kind::resolvingHolders: return "resolvingHolders";
    case UnmountVolumePhase::Kind::unmountingVolumes: return "unmountingVolumes";
  }
  return "unknown";
}

bool UnmountVolumeController::holdsFiles(const Uuid& volumeID) const {
  const auto& all = busyRows.get();
  return std::any_of(all.begin(), all.end(), [&](const auto& holderRow) {
    return holderRow->volumeID == volumeID && holderRow->state.get() != UnmountHolderRowState::noLongerHoldingFiles;
  });
}

void UnmountVolumeController::reset(bool animated) {
  // First, so whatever the observers below start belongs to a new presentation.
  ++presentationEpoch_;
  saves_.stopAll();
  holders_.stopPolling();
  dismissalAnimated_ = animated;
  isPresented.set(false);
  holders_.cancelIgnore();
  phase.set(UnmountVolumePhase::idle());
  rows.set({});
  busyRows.set({});
  // An unmount still waiting for the user must not wait for ever (nor wake as if stopped): it is
  // told the user cancelled.
  holders_.reset();
}

}  // namespace tolvane::app
