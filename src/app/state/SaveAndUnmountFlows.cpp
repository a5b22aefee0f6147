#include "app/state/SaveAndUnmountFlows.h"

#include <string>
#include <utility>

namespace tolvane::app {

SaveAndUnmountFlows::Entry::Entry(Entry&& other) noexcept
    : flows_(std::exchange(other.flows_, {})), volumeID_(other.volumeID_) {}

SaveAndUnmountFlows::Entry& SaveAndUnmountFlows::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    release();
    flows_ = std::exchange(other.flows_, {});
    volumeID_ = other.volumeID_;
  }
  return *this;
}

SaveAndUnmountFlows::Entry::~Entry() { release(); }

void SaveAndUnmountFlows::Entry::release() {
  if (const auto flows = std::exchange(flows_, {}).lock()) flows->underWay_.erase(volumeID_);
}

std::shared_ptr<SaveAndUnmountFlows> SaveAndUnmountFlows::create() {
  return std::shared_ptr<SaveAndUnmountFlows>(new SaveAndUnmountFlows());
}

std::optional<SaveAndUnmountFlows::Entry> SaveAndUnmountFlows::begin(const Uuid& volumeID, std::string_view who) {
  if (!underWay_.insert(volumeID).second) {
    log()->warning("Not starting " + std::string(who) + " of volume " + volumeID.string() +
                   ": a save-and-unmount of it is already under way in this app");
    return std::nullopt;
  }
  return Entry(weak_from_this(), volumeID);
}

}  // namespace tolvane::app
