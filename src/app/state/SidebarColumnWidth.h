#pragma once

#include "app/state/AppDefaults.h"

#include <optional>

namespace tolvane::app {

// The sidebar column's width: its bounds, the width of first use, and the width the user last
// chose, kept in the shared preferences under "sidebarColumnWidth".
struct SidebarColumnWidth {
  static constexpr int kIdeal = 210;
  static constexpr int kMinimum = 195;
  static constexpr int kMaximum = 280;
  // A width within this many pixels of the wanted one counts as it.
  static constexpr int kTolerance = 1;

  // The stored width; none when absent, not a number, zero or negative.
  [[nodiscard]] static std::optional<double> stored(const AppDefaults& defaults);
  static void store(AppDefaults& defaults, double width);
};

}  // namespace tolvane::app
