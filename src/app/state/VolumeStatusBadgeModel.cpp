/*
 * Turns a mount state and a byte count into the text, colours and leading mark of a status badge.
 * The switch in `volumeStatusBadge` picks the look, copying colours from shared constant palettes.
 * Nothing is remembered between calls, so a new state or count needs a new call.
 */
#include "app/state/VolumeStatusBadgeModel.h"

#include "util/NumberFormat.h"

namespace tolvane::app {
namespace {

// Divides by 1048576 and shows no decimals, so 5242880 bytes gives "5"; the caller adds the unit.
std::string megabytes(std::int64_t bytes) { return formatFixed(static_cast<double>(bytes) / 1048576.0, 0); }

}  // namespace

const BadgePalette& BadgePalette::loading() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const BadgePalette palette{{0.15, 0.3, 0.6}, {0.88, 0.93, 1.0}, {0.72, 0.82, 0.95}};
  return palette;
}

const BadgePalette& BadgePalette::saving() {
  static const BadgePalette palette{{0.55, 0.35, 0.0}, {1.0, 0.95, 0.82}, {0.9, 0.82, 0.6}};
  return palette;
}

const BadgePalette& BadgePalette::mounted() {
  static const BadgePalette palette{{0.098, 0.498, 0.235}, {0.831, 0.961, 0.886}, {0.659, 0.902, 0.753}};
  return palette;
}

const BadgePalette& BadgePalette::unmounted() {
  static const BadgePalette palette{{0.75, 0.35, 0.05}, {1.0, 0.92, 0.84}, {0.9, 0.78, 0.64}};
  return palette;
}

// `progressBytes` matters only in the two disk states; the others ignore it.
VolumeStatusBadgeContent volumeStatusBadge(const MountState& state, std::int64_t progressBytes) {
  VolumeStatusBadgeContent badge;
  switch (state.kind()) {
    case MountState::Case::mountingFromDisk:
      badge.leading = BadgeLeading::spinner;
      badge.palette = BadgePalette::loading();
      // Zero or less shows the text without an amount; 3145728 gives "Loading… 3 MB".
      badge.text = progressBytes <= 0 ? "Loading from disk\u2026" : "Loading\u2026 " + megabytes(progressBytes) + " MB";
      break;
    case MountState::Case::unmountingToDisk:
      badge.leading = BadgeLeading::spinner;
      badge.palette = BadgePalette::saving();
      badge.text = progressBytes <= 0 ? "Saving to disk\u2026" : "Saving\u2026 " + megabytes(progressBytes) + " MB";
      break;
    case MountState::Case::syncing:
      badge.leading = BadgeLeading::spinner;
      badge.palette = BadgePalette::loading();
      badge.text = "Syncing";
      break;
    case MountState::Case::mounted:
      badge.dot = BadgeDotColor::green;
      badge.palette = BadgePalette::mounted();
      badge.text = "Mounted";
      badge.outerRing = true;
      break;
    case MountState::Case::unmounted:
      badge.dot = BadgeDotColor::orange;
      badge.palette = BadgePalette::unmounted();
      badge.text = "Unmounted";
      badge.outerRing = true;
      break;
  }
  return badge;
}

}  // namespace tolvane::app
