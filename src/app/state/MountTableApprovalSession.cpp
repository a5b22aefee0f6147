/*
 * Reports our mounts that disappear by comparing successive snapshots of the mount table. The
 * watch thread reads each new table and posts it to the executor, where tableChanged compares it
 * with the stored one and calls the handler.
 */
#include "app/state/MountTableApprovalSession.h"

#include "frontend/OutsideUnmount.h"
#include "platform/MountTable.h"

#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::app {

std::set<std::string> MountTableApprovalSession::ourMountPoints() {
  std::set<std::string> points;
  for (const MountEntry& entry : MountTable::current()) {
    if (entry.fileSystemType == "tmpfs" && entry.source == frontend::kVolumeMountSource) points.insert(entry.mountPoint);
  }
  return points;
}

bool MountTableApprovalSession::open(RequestHandler handler) {
  if (state_) return true;
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->mounts = ourMountPoints();
  // The callbacks hold the state weakly, so a comparison still queued when close() drops the state
  // finds nothing and does no work.
  const std::weak_ptr<State> weak = state;
  async::Executor& executor = executor_;
  platform::MountTableWatch::Handlers handlers;
  // The table is read on the watch thread; only the comparison runs on the executor.
  handlers.changed = [weak, &executor] {
    executor.post([weak, now = ourMountPoints()] {
      if (const auto alive = weak.lock()) tableChanged(alive, now);
    });
  };
  handlers.failed = [&executor](platform::MountTableWatch::Step step, std::error_code error) {
    executor.post([step, error] {
      log()->error(std::string("Mount-table watch ended while ") +
                   (step == platform::MountTableWatch::Step::openTable ? "opening" : "polling") +
                   " the table: " + error.message());
    });
  };
  try {
    watch_.start(std::move(handlers));
  } catch (const std::system_error& error) {
    log()->error(std::string("Failed to start the mount-table watch: ") + error.what());
    return false;
  }
  // Stored only after the watch has started, so a failed open leaves the session closed and a
  // later call tries again.
  state_ = std::move(state);
  return true;
}

void MountTableApprovalSession::close() {
  watch_.stop();
  state_.reset();
}

void MountTableApprovalSession::tableChanged(const std::shared_ptr<State>& state, const std::set<std::string>& now) {
  std::vector<std::string> vanished;
  for (const std::string& point : state->mounts) {
    if (!now.contains(point)) vanished.push_back(point);
  }
  // The new snapshot replaces the old before any handler runs, so each loss is reported once.
  // Going from {/a, /b} to {/b, /c} reports /a, and /c becomes reportable when it vanishes later.
  state->mounts = now;
  for (const std::string& point : vanished) {
    // After the fact: the answer cannot stop the unmount.
    if (state->handler) (void)state->handler(point);
  }
}

}  // namespace tolvane::app
