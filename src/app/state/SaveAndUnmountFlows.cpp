/*
 * Admits at most one flow per volume: begin puts the id in a set and hands out a move-only entry,
 * and the entry's release takes the id out again. A user's unmount also leaves a copy of its stop
 * source in a map, through which the shutdown call reaches the token that the entry gives out.
 */
#include "app/state/SaveAndUnmountFlows.h"

#include <string>
#include <utility>

namespace tolvane::app {

// Emptying `other` makes its later release do nothing; otherwise the volume would leave the set
// while this entry still stands for it.
SaveAndUnmountFlows::Entry::Entry(Entry&& other) noexcept
    : flows_(std::exchange(other.flows_, {})), volumeID_(other.volumeID_), shutdown_(other.shutdown_) {}

SaveAndUnmountFlows::Entry& SaveAndUnmountFlows::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    // Gives up the volume held so far first: overwriting the fields alone would leave its id in
    // the set, and begin would keep refusing it.
    release();
    flows_ = std::exchange(other.flows_, {});
    volumeID_ = other.volumeID_;
    shutdown_ = other.shutdown_;
  }
  return *this;
}

SaveAndUnmountFlows::Entry::~Entry() { release(); }

void SaveAndUnmountFlows::Entry::release() {
  const auto flows = std::exchange(flows_, {}).lock();
  if (!flows) return;
  flows->underWay_.erase(volumeID_);
  flows->userUnmounts_.erase(volumeID_);
}

std::shared_ptr<SaveAndUnmountFlows> SaveAndUnmountFlows::create() {
  return std::shared_ptr<SaveAndUnmountFlows>(new SaveAndUnmountFlows());
}

std::optional<SaveAndUnmountFlows::Entry> SaveAndUnmountFlows::begin(const Uuid& volumeID, std::string_view who,
                                                                    Kind kind) {
  if (!underWay_.insert(volumeID).second) {
    log()->warning("Not starting " + std::string(who) + " of volume " + volumeID.string() +
                   ": a save-and-unmount of it is already under way in this app");
    return std::nullopt;
  }
  std::stop_source shutdown;
  if (kind == Kind::userUnmount) userUnmounts_.insert_or_assign(volumeID, shutdown);
  return Entry(weak_from_this(), volumeID, std::move(shutdown));
}

std::size_t SaveAndUnmountFlows::stopUserUnmountsForShutdown() {
  // A copy: a stopped flow may end, and leave the map, while the sources are being stopped.
  const std::map<Uuid, std::stop_source> running = userUnmounts_;
  for (const auto& [id, source] : running) {
    log()->warning("The system shuts down: stopping the unmount of volume " + id.string() +
                   "; the helper saves it at its stop");
    source.request_stop();
  }
  return running.size();
}

}  // namespace tolvane::app
