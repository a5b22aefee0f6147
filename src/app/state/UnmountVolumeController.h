#pragma once

#include "app/state/BusyIgnoreWarningPreference.h"
#include "app/state/UnmountHolderRow.h"
#include "app/state/UnmountVolumePhase.h"
#include "app/state/UnmountVolumeRow.h"
#include "app/state/VolumeHolderResolver.h"
#include "async/OneShot.h"
#include "async/Property.h"
#include "async/Task.h"
#include "frontend/VolumeRuntime.h"
#include "util/Uuid.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
// volumes, the holders of their files, and where the work stands. On the main executor.
class UnmountVolumeController : public std::enable_shared_from_this<UnmountVolumeController> {
 public:
  enum class Decision { proceed, cancel };

  using Timing = UnmountControllerTiming;


  // `preferences` may be null: then the ignore warning opens every time and its choice is not kept.
  UnmountVolumeController(VolumeHolderResolver holderResolver, std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore,
                          std::shared_ptr<BusyIgnoreWarningPreference> preferences, Timing timing = {});
  UnmountVolumeController(const UnmountVolumeController&) = delete;
  UnmountVolumeController& operator=(const UnmountVolumeController&) = delete;
  ~UnmountVolumeController();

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

  // Installed by the quit workflow: the cancel of the quit sheet, its quit-anyway, its stay.
  std::function<async::Task<void>()> onCancelExecuting;
  std::function<void()> onQuit;
  std::function<void()> onStay;
  // Brings the main window to the front at every presentation; the main window installs its own.
  // Does nothing until then.
  std::function<void()> surfaceWindow = [] {};

  [[nodiscard]] const VolumeHolderResolver& holderResolver() const { return holderResolver_; }
  [[nodiscard]] const std::shared_ptr<frontend::VolumeRuntimeStoring>& runtimeStore() const { return runtimeStore_; }
  [[nodiscard]] const std::shared_ptr<BusyIgnoreWarningPreference>& preferences() const { return preferences_; }
  [[nodiscard]] const Timing& timing() const { return timing_; }

  // The first row of `rows` for that volume; null when it has none (and whatever asked for it
  // then does nothing).
  [[nodiscard]] std::shared_ptr<UnmountVolumeRow> row(const Uuid& volumeID) const;

  // Whether a holder poll, a save-progress poll or a ready task is running.
  [[nodiscard]] bool hasBackgroundTasks() const;

 private:
  // What the user chose to ignore: one holder row, or every holder that still holds files.
  struct IgnoreScope {
    std::optional<std::string> holderRowID;  // none: all open holders
  };

  const VolumeHolderResolver holderResolver_;
  const std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore_;
  const std::shared_ptr<BusyIgnoreWarningPreference> preferences_;
  const Timing timing_;

  // The decision between the unmount sheet and the unmount that waits for it.
  async::Property<std::optional<IgnoreScope>, async::AlwaysNotify> pendingIgnore_;
  std::optional<async::OneShot<Decision>> decisionContinuation_;
  async::Property<std::optional<Decision>> pendingDecision_;
  async::Property<bool> awaitingDecision_{false};

  std::map<Uuid, async::Task<void>> syncPollTasks_;
  std::optional<async::Task<void>> holderPollTask_;
  std::map<Uuid, async::Task<void>> readyTasks_;
};

}  // namespace tolvane::app
