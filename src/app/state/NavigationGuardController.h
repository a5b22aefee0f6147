#pragma once

#include "app/state/GuardedActionKind.h"
#include "app/state/ObservableValue.h"
#include "util/Uuid.h"

#include <optional>

namespace tolvane::app {

// Keeps unapplied edits of the detail form from being lost: a selection change or a main-window
// action asked for while the form is dirty is held back here, and the unsaved-changes sheet shows
// until the user answers. Two states: idle (no sheet, nothing pending) and asking. Setting either
// value to the one it has notifies nobody. Main executor only.
class NavigationGuardController {
 public:
  ObservableValue<bool> showingUnsavedSheet{false};
  ObservableValue<std::optional<GuardedActionKind>> pendingAction{std::nullopt};

  // Whether the change from `current` to `requested` is held back (the caller then keeps the
  // current selection). Clearing the selection and re-selecting the selected volume always go
  // through; any other change while dirty replaces what was pending and shows the sheet.
  [[nodiscard]] bool intercept(const std::optional<Uuid>& current, const std::optional<Uuid>& requested, bool isDirty);
  // Holds `action` back and shows the sheet.
  void defer(GuardedActionKind action);
  // The pending action, if any; afterwards nothing is pending and the sheet is hidden.
  [[nodiscard]] std::optional<GuardedActionKind> takePendingAction();
  // The sheet's Cancel: the action is dropped, the edits stay.
  void cancel();
};

}  // namespace tolvane::app
