#pragma once

#include "core/model/MountState.h"

#include <cstdint>
#include <string>

namespace tolvane::app {

// An sRGB colour, components 0 to 1, fully opaque.
struct BadgeColor {
  double red = 0;
  double green = 0;
  double blue = 0;

  friend bool operator==(const BadgeColor&, const BadgeColor&) = default;
};

// The colours of a status pill: its text, its fill and its hairline border.
struct BadgePalette {
  BadgeColor foreground;
  BadgeColor fill;
  BadgeColor stroke;

  friend bool operator==(const BadgePalette&, const BadgePalette&) = default;

  // Blue, while content loads or syncs.
  static const BadgePalette& loading();
  // Amber, while content is saved.
  static const BadgePalette& saving();
  static const BadgePalette& mounted();
  static const BadgePalette& unmounted();
};

// What leads the text: a spinner while content moves, a coloured dot at rest.
enum class BadgeLeading { spinner, dot };
// The dot's colour (the desktop's green or orange); none beside a spinner.
enum class BadgeDotColor { none, green, orange };

struct VolumeStatusBadgeContent {
  BadgeLeading leading = BadgeLeading::dot;
  BadgeDotColor dot = BadgeDotColor::none;
  BadgePalette palette;
  std::string text;
  // The resting states carry a second ring in the dot's colour at this opacity.
  bool outerRing = false;

  friend bool operator==(const VolumeStatusBadgeContent&, const VolumeStatusBadgeContent&) = default;
};

inline constexpr double kBadgeRingOpacity = 0.3;

// The badge of a volume's state. `progressBytes`: what the running load or save moved so far; 0 or
// less means no count yet. The figure is whole MiB rounded as C's "%.0f" does, whatever the
// locale; the percentage in the state is not shown.
[[nodiscard]] VolumeStatusBadgeContent volumeStatusBadge(const MountState& state, std::int64_t progressBytes);

}  // namespace tolvane::app
