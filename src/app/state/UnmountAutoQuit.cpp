#include "app/state/UnmountAutoQuit.h"

#include "app/state/UnmountSheetActions.h"
#include "app/state/UnmountSheetPresentation.h"
#include "app/state/UnmountVolumeController.h"

#include <utility>

namespace tolvane::app {

UnmountAutoQuit::UnmountAutoQuit(async::Executor& executor, std::shared_ptr<UnmountVolumeController> controller,
                                 std::shared_ptr<UnmountSheetActions> actions)
    : executor_(executor), controller_(std::move(controller)), actions_(std::move(actions)) {
  condition_ = condition();
  phaseConnection_ = controller_->phase.observe([this](const UnmountVolumePhase&) { conditionMayHaveChanged(); });
  modeConnection_ = controller_->mode.observe([this](const UnmountVolumeMode&) { conditionMayHaveChanged(); });
}

UnmountAutoQuit::~UnmountAutoQuit() { stop(); }

void UnmountAutoQuit::setSheetShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  restart();
}

bool UnmountAutoQuit::condition() const {
  return UnmountSheetPresentation::autoQuits(controller_->mode.get(), controller_->phase.get());
}

void UnmountAutoQuit::conditionMayHaveChanged() {
  const bool now = condition();
  if (now == condition_) return;
  condition_ = now;
  restart();
}

void UnmountAutoQuit::restart() {
  stop();
  if (!shown_ || !condition_) return;
  // Dropped by `stop` before this object goes, so the timer may hold `this`.
  timer_ = executor_.schedule(std::chrono::ceil<async::Executor::Duration>(kDelay), [this] { fire(); });
}

void UnmountAutoQuit::stop() {
  if (!timer_) return;
  executor_.cancel(*timer_);
  timer_.reset();
}

void UnmountAutoQuit::fire() {
  timer_.reset();
  // The finish may have been undone by something the observers did not hear of in time.
  if (!shown_ || !condition()) return;
  // Copied: quitting may take this object away.
  const std::shared_ptr<UnmountSheetActions> actions = actions_;
  if (actions) actions->quit();
}

}  // namespace tolvane::app
