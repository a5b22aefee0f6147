#pragma once

#include "app/state/ObservableValue.h"

namespace tolvane::app {

// Whether the sidebar's list has keyboard focus in the active window; its rows draw their
// selection emphasised while it does. Main executor only.
struct SidebarFocusState {
  ObservableValue<bool> isFocused{false};
};

}  // namespace tolvane::app
