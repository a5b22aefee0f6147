#pragma once

namespace tolvane::app {

// Whether the tray holds the app. Menu-bar mode is in effect only while the preference is on and a
// tray exists to show the icon: without one, an app started in menu-bar mode would run with neither
// window nor icon, out of the user's reach. So while there is no tray the mode counts as off (the
// main window opens, closing it quits), and when the tray goes away under a closed main window the
// window opens. Main executor only.
class MenuBarSceneState {
 public:
  // What the scene does after a change.
  struct Outcome {
    bool showsIcon = false;
    // The mode stopped holding the app while no main window shows: open it.
    bool opensMainWindow = false;

    bool operator==(const Outcome&) const = default;
  };

  MenuBarSceneState(bool preference, bool trayAvailable) : preference_(preference), trayAvailable_(trayAvailable) {}

  [[nodiscard]] bool inEffect() const { return preference_ && trayAvailable_; }
  [[nodiscard]] bool preference() const { return preference_; }
  [[nodiscard]] bool trayAvailable() const { return trayAvailable_; }

  Outcome update(bool preference, bool trayAvailable, bool mainWindowVisible) {
    const bool was = inEffect();
    preference_ = preference;
    trayAvailable_ = trayAvailable;
    return {inEffect(), was && !inEffect() && !mainWindowVisible};
  }

 private:
  bool preference_;
  bool trayAvailable_;
};

}  // namespace tolvane::app
