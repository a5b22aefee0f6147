/*
 * Picks the main window from a list of descriptors and tracks the activation policy. Each update
 * derives the wanted policy from its two flags and acts only on a change.
 */
#include "app/state/WindowSurfacing.h"

#include <utility>

namespace tolvane::app {

std::optional<std::size_t> findMainWindow(const std::vector<WindowDescriptor>& windows) {
  for (std::size_t index = 0; index < windows.size(); ++index) {
    const WindowDescriptor& window = windows[index];
    if (window.isPanel || window.level != 0) continue;
    if (window.canBecomeMain) return index;
  }
  return std::nullopt;
}

ActivationPolicy wantedActivationPolicy(bool menuBarMode, bool mainWindowVisible) {
  return menuBarMode && !mainWindowVisible ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

ActivationPolicyState::ActivationPolicyState(std::function<void()> activateAndRaiseMainWindow)
    : activateAndRaiseMainWindow_(std::move(activateAndRaiseMainWindow)) {}

void ActivationPolicyState::update(bool menuBarMode, bool mainWindowVisible) {
  const ActivationPolicy wanted = wantedActivationPolicy(menuBarMode, mainWindowVisible);
  if (wanted == current_) return;
  // Stored before the callback runs, so an update made from inside it sees the new policy and does
  // not raise again. After setRegular, an update that wants regular returns above without raising.
  const ActivationPolicy previous = std::exchange(current_, wanted);
  if (wanted == ActivationPolicy::regular && previous == ActivationPolicy::accessory && activateAndRaiseMainWindow_) {
    activateAndRaiseMainWindow_();
  }
}

}  // namespace tolvane::app
