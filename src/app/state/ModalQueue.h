#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolvane::app {

// Every modal surface of the main window, in the order it is chosen when several are due at once.
// The first two are presented by their own owners (the navigation guard's view and the unmount
// sheet); the queue only waits while they are up.
enum class ModalSurface : std::uint8_t {
  unsavedChanges,
  unmountProgress,
  analyticsConsent,
  newVolume,
  // An unmount that ended short of a whole save (UnmountOutcomeAlerts); before the error it may
  // have reported, which says less of where the content is.
  unmountOutcome,
  genericError,
  fullDiskAccess,
  recoveredFiles,
  toolInstalled,
  unmountConfirm,
  deleteDialog,
  helperToolRequired,
};

inline constexpr std::size_t kModalSurfaceCount = static_cast<std::size_t>(ModalSurface::helperToolRequired) + 1;

// The surfaces whose state asks to be shown now, and the presentation number of the generic error
// (each error that becomes current gets a new one, and a new box).
struct ModalDemand {
  std::array<bool, kModalSurfaceCount> wanted{};
  std::int64_t genericPresentationID = 0;

  [[nodiscard]] bool wants(ModalSurface surface) const { return wanted[static_cast<std::size_t>(surface)]; }
  ModalDemand& want(ModalSurface surface, bool on = true) {
    wanted[static_cast<std::size_t>(surface)] = on;
    return *this;
  }
};

// The surface on screen, with the presentation number it was opened for.
struct ShownModal {
  ModalSurface surface;
  std::int64_t presentationID = 0;

  friend bool operator==(const ShownModal&, const ShownModal&) = default;
};

// What the presenter does next: close the surface on screen, then open one (or neither).
struct ModalStep {
  bool closeShown = false;
  std::optional<ModalSurface> open;

  friend bool operator==(const ModalStep&, const ModalStep&) = default;
};

// One surface at a time: the one on screen stays while its state still asks for it (a surface due
// meanwhile waits its turn, whatever its rank); it closes once its state no longer asks, and a
// generic error box also closes when another error became current. With nothing on screen (or the
// shown one closing) the first due surface in ModalSurface order opens, unless that is one its
// owner presents, which then holds the others back.
[[nodiscard]] ModalStep nextModalStep(const std::optional<ShownModal>& shown, const ModalDemand& demand);

[[nodiscard]] bool isPresentedByOwner(ModalSurface surface);

}  // namespace tolvane::app
