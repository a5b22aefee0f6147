#pragma once

#include "app/state/ObservableValue.h"
#include "core/model/Volume.h"
#include "usecases/UnmountVolumeOutcome.h"
#include "util/Uuid.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::app {

class AppSurfaces;
class UnmountVolumeController;

// The one place where an unmount the app started (the main window's Ctrl+E, File menu, sidebar
// button and menu, the tray's row, pill and menu, the detail's resize) is turned into what the
// window says when it ended short of a whole save: files that changed while they were saved, a
// folder left behind (its copy back failed), content root left in the volume's storage. Such an
// unmount is no failure (nothing reports it), so without this it would show only as unmounted.
// When the unmount sheet follows that save (the eject found holders), its row says it; otherwise
// the main window shows an alert with the tool's words: its result line as the title, its whole
// sentence on what was kept as the message. Alerts wait in the order the unmounts ended and show
// one at a time; each raises the main window (opened when closed, as the tray's eject may find it).
// Every other outcome says nothing here (a failure is the error reporter's). Main executor only.
class UnmountOutcomeAlerts {
 public:
  struct Alert {
    Uuid volumeID;
    // `Unmounted "Logs" (partial save: 1 file grew while it was saved: app.log)`.
    std::string title;
    // What the saved copy holds of each file named, and of the folder.
    std::string message;
    friend bool operator==(const Alert&, const Alert&) = default;
  };

  // `sheet` (may be null: no sheet follows any save) is asked first; `surfaces` (may be null)
  // raises the main window for each alert.
  UnmountOutcomeAlerts(std::shared_ptr<UnmountVolumeController> sheet, AppSurfaces* surfaces);
  UnmountOutcomeAlerts(const UnmountOutcomeAlerts&) = delete;
  UnmountOutcomeAlerts& operator=(const UnmountOutcomeAlerts&) = delete;

  // The alert for `outcome` of an unmount of `volume` (named as it was when the unmount began); none
  // for every outcome but a partial save.
  [[nodiscard]] static std::optional<Alert> alertFor(const Volume& volume, const UnmountVolumeOutcome& outcome);

  // An unmount of the app ended: said in the unmount sheet that follows it, or in an alert, or not
  // at all (a whole save, a plain unmount, a cancel, a failure). True when an alert was posted.
  bool unmountEnded(const Volume& volume, const UnmountVolumeOutcome& outcome);

  // The alert on screen (none: nothing to show); observers hear every change.
  [[nodiscard]] const std::optional<Alert>& current() const { return current_.get(); }
  [[nodiscard]] ObservableValue<std::optional<Alert>>& currentProperty() { return current_; }
  // The alerts behind it, in order.
  [[nodiscard]] const std::deque<Alert>& waiting() const { return waiting_; }
  // The alert's OK: the next one waiting, if any, becomes current.
  void dismiss();

 private:
  std::shared_ptr<UnmountVolumeController> sheet_;
  AppSurfaces* surfaces_;
  ObservableValue<std::optional<Alert>> current_{std::nullopt};
  std::deque<Alert> waiting_;
};

}  // namespace tolvane::app
