/*
 * Builds the new-volume request from an environment variable, with reading and deciding kept apart
 * so the decision depends on its arguments alone.
 */
#include "app/state/UITestPrefill.h"

#include <cstdlib>

namespace tolvane::app {

std::optional<PendingNewDiskRequest> uiTestPrefillRequest(bool appliesUITestSeed,
                                                          const std::optional<std::string>& variable) {
  if (!appliesUITestSeed || !variable) return std::nullopt;
  return PendingNewDiskRequest{Uuid::random(), *variable, PendingNewDiskRequest::Source::drop};
}

std::optional<std::string> uiTestPrefillVariable() {
  const char* value = std::getenv(kUITestPrefillPathVariable);
  if (value == nullptr) return std::nullopt;
  // Copied because a later change to the environment may overwrite the buffer.
  return std::string(value);
}

}  // namespace tolvane::app
