#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane::app {

// What the app knows of one of its top-level windows when looking for the main window.
struct WindowDescriptor {
  bool isPanel = false;  // a popup or tool panel (the tray panel), never the main window
  int level = 0;         // 0 is the normal level; raised windows (stay-on-top) are above it
  bool canBecomeMain = true;
};

// The main window: the first window in `windows` that is no panel, sits at the normal level and can
// become the main window. Visibility and minimisation play no part.
[[nodiscard]] std::optional<std::size_t> findMainWindow(const std::vector<WindowDescriptor>& windows);

enum class ActivationPolicy { regular, accessory };

// Accessory (no taskbar presence) only in menu-bar mode while no main window is visible.
[[nodiscard]] ActivationPolicy wantedActivationPolicy(bool menuBarMode, bool mainWindowVisible);

// The app's activation policy. Linux has no per-app policy to set, so this records it for those
// who read it; the one effect is that turning from accessory to regular brings the main window
// forward. Main executor only.
class ActivationPolicyState {
 public:
  explicit ActivationPolicyState(std::function<void()> activateAndRaiseMainWindow);

  [[nodiscard]] ActivationPolicy current() const { return current_; }
  // Sets the wanted policy; nothing happens when it is in effect already.
  void update(bool menuBarMode, bool mainWindowVisible);
  // Regular, whatever the preference says (while the quit progress shows), without raising.
  void setRegular() { current_ = ActivationPolicy::regular; }

 private:
  std::function<void()> activateAndRaiseMainWindow_;
  ActivationPolicy current_ = ActivationPolicy::regular;
};

}  // namespace tolvane::app
