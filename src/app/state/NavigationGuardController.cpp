/*
 * Holds back one action at a time while edits are unsaved: deferring fills the pending slot before
 * raising the sheet flag, and both ways out empty the slot before lowering it.
 */
#include "app/state/NavigationGuardController.h"

#include <utility>

namespace tolvane::app {

bool NavigationGuardController::intercept(const std::optional<Uuid>& current, const std::optional<Uuid>& requested,
                                          bool isDirty) {
  if (!isDirty) return false;
  if (!requested) return false;
  if (current && *current == *requested) return false;
  defer(GuardedActionKind::navigation(*requested));
  return true;
}

void NavigationGuardController::defer(GuardedActionKind action) {
  pendingAction.set(std::move(action));
  showingUnsavedSheet.set(true);
}

std::optional<GuardedActionKind> NavigationGuardController::takePendingAction() {
  // The copy comes first because get() returns a reference and the next line empties what it
  // refers to.
  std::optional<GuardedActionKind> action = pendingAction.get();
  pendingAction.set(std::nullopt);
  showingUnsavedSheet.set(false);
  return action;
}

void NavigationGuardController::cancel() {
  pendingAction.set(std::nullopt);
  showingUnsavedSheet.set(false);
}

}  // namespace tolvane::app
