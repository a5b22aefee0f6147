#pragma once

#include "app/state/VolumeOngoingOperations.h"

#include <optional>
#include <string>

namespace tolvane::app {

// The variable with which a UI-test run opens the new-volume sheet with a folder filled in.
inline constexpr const char* kUITestPrefillPathVariable = "TOLVANE_UI_TESTING_PREFILL_PATH";

// The request the main window posts when it appears: only where the UI-test seed applies and the
// variable is set (an empty value included), as if the folder had been dropped.
[[nodiscard]] std::optional<PendingNewDiskRequest> uiTestPrefillRequest(bool appliesUITestSeed,
                                                                        const std::optional<std::string>& variable);
// The variable as the process environment has it now.
[[nodiscard]] std::optional<std::string> uiTestPrefillVariable();

}  // namespace tolvane::app
