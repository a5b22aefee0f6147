#pragma once

#include "app/state/VolumeStore.h"
#include "async/Connection.h"
#include "async/Dispatcher.h"
#include "async/Executor.h"
#include "async/RepeatingTimer.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"
#include "util/Uuid.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvane::app {

// Measures how many bytes each volume uses and writes it into the volume's runtime
// (`capacityUsedBytes`, `isCapacityUsedBytesComputed`; nothing else). A mounted volume is measured
// as a file system, an unmounted one as the content of its folder. Measurements run one at a time
// on a background queue; a result is published only while it still fits the volume (the same
// path, the same mounted-or-not, not mounting, not superseded by a newer measurement). It measures
// every 10 s while the main window or the tray panel shows, every 300 s otherwise, and at once when
// a volume settles into mounted or unmounted.
class VolumesUsageWatcher final : public std::enable_shared_from_this<VolumesUsageWatcher>,
                                  LoggerInjectable<VolumesUsageWatcher> {
 public:
  static constexpr std::string_view kLogTag = "VolumesUsageWatcher";

  enum class Surface { mainWindow, menuBarPanel };
  // One measurement: (path, live) to bytes; called on the measurement queue.
  using ReadUsage = std::function<std::int64_t(const std::string& path, bool live)>;

  struct Options {
    std::chrono::steady_clock::duration visibleInterval = std::chrono::seconds(10);
    std::chrono::steady_clock::duration hiddenInterval = std::chrono::seconds(300);
    // None: frontend::measureVolumeUsage.
    ReadUsage readUsage{};
    // None: a queue of its own (makeMeasurementQueue).
    std::shared_ptr<async::Dispatcher> measurementQueue{};
  };

  [[nodiscard]] static std::shared_ptr<VolumesUsageWatcher> make(async::Executor& executor,
                                                                 std::shared_ptr<VolumeStore> store,
                                                                 std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                                                                 Options options);
  // The same with the default options.
  [[nodiscard]] static std::shared_ptr<VolumesUsageWatcher> make(async::Executor& executor,
                                                                 std::shared_ptr<VolumeStore> store,
                                                                 std::shared_ptr<VolumeRuntimeStore> runtimeStore);
  // One background thread at a lowered priority (a folder walk yields to the rest of the machine).
  [[nodiscard]] static std::shared_ptr<async::Dispatcher> makeMeasurementQueue();

  // Once: enables the watcher, measures every volume, starts the timer and the observation of the
  // volume list and the runtimes. A second call does nothing.
  void start();
  // A surface appeared or went. Enabled, and the set changed between empty and not: measures all
  // at once when some surface now shows, then reschedules the timer. Before start only the set
  // changes.
  void setSurfaceVisible(Surface surface, bool visible);
  // Measures every volume that is not mounting.
  void refreshAll();
  // A new timer at the visible or the hidden interval; the first tick one interval later.
  void rescheduleTimer();
  // One change pass: measures the volumes whose settled phase (mounted, unmounted) changed since the
  // last pass. Volumes it has not seen before are only recorded.
  void handleVolumesChange();

  [[nodiscard]] bool isEnabled() const { return isEnabled_; }
  [[nodiscard]] const std::set<Surface>& visibleSurfaces() const { return visibleSurfaces_; }
  // The running timer's interval; none before start.
  [[nodiscard]] std::optional<std::chrono::steady_clock::duration> timerInterval() const;
  [[nodiscard]] std::size_t pendingMeasurementCount() const { return pendingMeasurements_.size(); }

 private:
  enum class Phase { mounted, unmounted, transitioning };
  struct Measurement {
    Uuid token;
    std::string path;
    bool live = false;
  };

  VolumesUsageWatcher(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                      std::shared_ptr<VolumeRuntimeStore> runtimeStore, Options options);
  [[nodiscard]] static Phase phaseOf(const MountState& state);
  void measure(const Volume& volume, bool live);
  void publish(std::int64_t bytes, const Uuid& volumeId, const Measurement& measurement);
  void schedulePass();
  async::Task<void> passOnALaterTurn();

  async::Executor& executor_;
  std::shared_ptr<VolumeStore> store_;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore_;
  std::chrono::steady_clock::duration visibleInterval_;
  std::chrono::steady_clock::duration hiddenInterval_;
  ReadUsage readUsage_;
  std::shared_ptr<async::Dispatcher> measurementQueue_;
  std::map<Uuid, Measurement> pendingMeasurements_;
  async::RepeatingTimer timer_;
  bool isEnabled_ = false;
  std::set<Surface> visibleSurfaces_;
  std::map<Uuid, Phase> lastPhases_;
  async::Connection volumesObservation_;
  VolumeRuntimeStore::Observation runtimeObservation_;
  bool passScheduled_ = false;
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
