#pragma once

#include "app/state/ResolvedHolder.h"
#include "app/state/UnmountSheetActions.h"
#include "async/Executor.h"
#include "async/OneShot.h"
#include "async/Property.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "usecases/BusyVolumeResolving.h"
#include "util/Uuid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

class UnmountHolderRow;
class UnmountVolumeController;

// The user's answer in the unmount sheet to the unmount that waits for it.
enum class UnmountDecision { proceed, cancel };

// The holder side of the unmount controller: which processes hold files on the sheet's volumes,
// polled once a second; the user's Quit, Force Quit and Ignore on them; and the decision the unmount
// sheet hands the unmount that waits for it (the busy-volume port). Part of the controller, which
// owns it, whose state it changes and whose scope its tasks belong to.
class UnmountHolders {
 public:
  using TimePoint = async::Executor::TimePoint;

  explicit UnmountHolders(UnmountVolumeController& controller);
  UnmountHolders(const UnmountHolders&) = delete;
  UnmountHolders& operator=(const UnmountHolders&) = delete;

  // The busy-volume port's work, a member coroutine of the controller's scope: `clear` when nothing
  // holds the volume; `cancelled` when another sheet is in use; otherwise the unmount sheet and the
  // user's decision.
  [[nodiscard]] async::Task<BusyVolumeOutcome> resolveVolume(Volume volume);

  void quitHolder(const std::string& rowID);
  void forceQuitHolder(const std::string& rowID);
  void ignoreHolder(const std::string& rowID);
  void requestIgnore(UnmountIgnoreScope scope);
  void confirmIgnore();
  void cancelIgnore();

  // Polls the holders of the sheet's volumes from now on (the first poll at once).
  void startPolling();
  void stopPolling();
  [[nodiscard]] bool isPolling() const;

  // One poll's result for one volume folded into the holder rows, with `now` on the executor's clock.
  void mergeHolders(const Uuid& volumeID, const std::string& volumeName, const std::vector<ResolvedHolder>& holders,
                    TimePoint now);
  // The controller phase follows the holder rows: holders left, or none.
  void updatePhaseFromHolders();

  // The decision handshake: a decision delivered while nobody waits is kept for the next wait.
  void resolveDecision(UnmountDecision decision);
  [[nodiscard]] bool awaitingDecision() const { return awaitingDecision_.get(); }
  [[nodiscard]] const std::optional<UnmountDecision>& pendingDecision() const { return pendingDecision_.get(); }
  [[nodiscard]] const std::optional<UnmountIgnoreScope>& pendingIgnore() const { return pendingIgnore_.get(); }
  // The sheet closed: the warning and a pending ignore go, and a decision still awaited is answered
  // `cancel`.
  void reset();

 private:
  // Member coroutines of the controller's scope.
  async::Task<UnmountDecision> awaitDecision(std::uint64_t epoch);
  async::Task<void> pollLoop();
  async::Task<void> pollOnce();
  async::Task<void> forceQuitRow(std::shared_ptr<UnmountHolderRow> holderRow, std::uint64_t epoch);

  void refreshStillMountingRows();
  void releaseVolumesWithoutHolders();
  void applyIgnore(const UnmountIgnoreScope& scope);
  [[nodiscard]] std::shared_ptr<UnmountHolderRow> holderRow(const std::string& rowID) const;

  UnmountVolumeController& controller_;
  std::optional<async::Task<void>> pollTask_;
  async::Property<std::optional<UnmountIgnoreScope>, async::AlwaysNotify> pendingIgnore_;
  // The decision between the unmount sheet and the unmount that waits for it.
  std::optional<async::OneShot<UnmountDecision>> decisionContinuation_;
  async::Property<std::optional<UnmountDecision>> pendingDecision_;
  async::Property<bool> awaitingDecision_{false};
};

}  // namespace tolvane::app
