/*
 * Packs a save, its unmount step and their inputs into one operation that a worker can run later.
 */
#include "usecases/SaveThenUnmount.h"

#include "usecases/OnExecutor.h"

#include <utility>

namespace tolvane {

BlockingSaveOperation saveThenUnmount(ContentWorkflows::Save save, UnmountOrForceEject ejecting,
                                      std::shared_ptr<VolumeBackend> backend, async::Executor& executor,
                                      Volume volume) {
  // The executor is held by pointer, so it must outlive the operation; the rest is owned by the
  // closure.
  return [save = std::move(save), ejecting = std::move(ejecting), backend = std::move(backend), executor = &executor,
          volume = std::move(volume)](SaveProgressAggregator& aggregator, const RCloneProgressSink& sink,
                                      std::stop_token stop) {
    // Returns to `save` only once the eject task has ended, and passes on its error.
    const auto unmount = [&](const Volume& v) {
      OnExecutor::await(*executor, [ejecting, v, backend] { return ejecting.execute(v, backend); });
    };
    save(volume, unmount, [&aggregator] { aggregator.beginMirrorPass(); }, std::move(stop), sink);
  };
}

}  // namespace tolvane
