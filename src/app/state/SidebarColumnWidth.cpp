/*
 * Reads and writes the sidebar's width; reading drops unusable numbers but does not clamp to the
 * bounds, so a stored 500 comes back as 500.
 */
#include "app/state/SidebarColumnWidth.h"

#include <cmath>

namespace tolvane::app {

std::optional<double> SidebarColumnWidth::stored(const AppDefaults& defaults) {
  const std::optional<double> width = defaults.numberValue(DefaultsKey::sidebarColumnWidth);
  if (!width || !std::isfinite(*width) || *width <= 0) return std::nullopt;
  return width;
}

void SidebarColumnWidth::store(AppDefaults& defaults, double width) {
  (void)defaults.setValue(DefaultsKey::sidebarColumnWidth, width);
}

}  // namespace tolvane::app
