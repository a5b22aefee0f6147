#pragma once

#include "app/state/ResolvedHolder.h"
#include "async/Executor.h"
#include "async/Property.h"
#include "util/Uuid.h"

#include <optional>
#include <string>

namespace tolvane::app {

// Where one holder of the unmount or quit sheet stands.
enum class UnmountHolderRowState { holdingFilesOpen, quitRequestedAwaitingExit, forceQuitAvailable, noLongerHoldingFiles };

// One holder (an application or a process) of one volume; the holders of all volumes share one
// list.
class UnmountHolderRow {
 public:
  // Holding files open, not ignored, no quit asked.
  UnmountHolderRow(ResolvedHolder holder, const Uuid& volumeID, std::string volumeName)
      : id(volumeID.string() + ":" + holder.id),
        holder(std::move(holder)),
        volumeID(volumeID),
        volumeName(std::move(volumeName)) {}

  // "<volume UUID, upper case>:<holder id>": the same application on two volumes is two rows.
  const std::string id;
  // The latest resolution of the holder; every assignment tells the observers.
  async::Property<ResolvedHolder, async::AlwaysNotify> holder;
  const Uuid volumeID;
  const std::string volumeName;
  // These three store an equal value without telling anyone.
  async::Property<UnmountHolderRowState> state{UnmountHolderRowState::holdingFilesOpen};
  async::Property<bool> isIgnored{false};
  // When the user asked the holder to quit, on the executor's clock; none otherwise.
  async::Property<std::optional<async::Executor::TimePoint>> quitRequestedAt;
};

}  // namespace tolvane::app
