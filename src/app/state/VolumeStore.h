#pragma once

#include "async/Connection.h"
#include "async/Property.h"
#include "core/model/Volume.h"
#include "frontend/Persistence.h"
#include "usecases/VolumeStoring.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tolvane::app {

// The app's one list of registered volumes, observable, on the main executor. The repository is
// shared with the tool and the helper's save jobs, so a save never writes the list over the stored
// one: it merges three lists (the one last known to be stored, ours, the one stored now) and takes
// the result. `baseline` is that first list; it moves only to a list that is stored, so an edit not
// saved yet (a failed save, a merge brought in by the repository watcher) stays an edit and is
// merged by the next save.
class VolumeStore final : public VolumeStoring {
 public:
  using Volumes = std::vector<Volume>;
  // Told after a reconcile that changed the list, with the list before and after.
  using ReconcileHook = std::function<void(const Volumes& previous, const Volumes& current)>;

  // `volumes` as loaded from `repository` at start: also the first baseline. Without a repository
  // nothing is ever saved.
  VolumeStore(Volumes volumes, std::shared_ptr<frontend::VolumeRepository> repository);

  // VolumeStoring: `add` and `remove` save; `update` changes memory only (callers then `save`).
  [[nodiscard]] Volumes volumes() const override { return volumes_.get(); }
  void add(Volume volume) override;
  void remove(const Uuid& volumeId) override;
  void update(const Uuid& volumeId, const std::function<void(Volume&)>& change) override;
  // Merges the list with what is stored now and takes the result; a failure is logged ("Failed to
  // persist volume list: ...") and changes nothing.
  void save() override;

  // Moves the volumes at `offsets` before the one at `destination` (ListMove.h), then saves.
  void move(const std::set<std::size_t>& offsets, std::size_t destination);

  // Takes a new state of the repository: `shown` becomes the list, `stored` (what the repository
  // holds) the baseline. The store's own save passes the stored list as both; the repository
  // watcher passes its merge and the list it loaded. Always counts a new baseline revision.
  void reconcile(Volumes shown, Volumes stored);

  // Observed values. Assigning an equal list stores it without notifying; assigning never saves.
  [[nodiscard]] async::Property<Volumes>& volumesProperty() { return volumes_; }
  [[nodiscard]] const Volumes& baseline() const { return baseline_.get(); }
  [[nodiscard]] async::Property<Volumes>& baselineProperty() { return baseline_; }
  void setVolumes(Volumes volumes) { volumes_.set(std::move(volumes)); }
  void setBaseline(Volumes volumes) { baseline_.set(std::move(volumes)); }

  void setOnReconcile(ReconcileHook hook) { onReconcile_ = std::move(hook); }
  // Counts reconciles, so code that read the repository away from the main executor can tell that
  // the store saved or reloaded in between.
  [[nodiscard]] std::uint64_t baselineRevision() const { return baselineRevision_; }

  [[nodiscard]] const std::shared_ptr<frontend::VolumeRepository>& repository() const { return repository_; }

 private:
  async::Property<Volumes> volumes_;
  std::shared_ptr<frontend::VolumeRepository> repository_;
  async::Property<Volumes> baseline_;
  ReconcileHook onReconcile_;
  std::uint64_t baselineRevision_ = 0;
};

}  // namespace tolvane::app
