/*
 * Decides the presenter's next step from the shown surface and the current demand alone, keeping
 * no state of its own.
 */
#include "app/state/ModalQueue.h"

namespace tolvane::app {

bool isPresentedByOwner(ModalSurface surface) {
  return surface == ModalSurface::unsavedChanges || surface == ModalSurface::unmountProgress;
}

ModalStep nextModalStep(const std::optional<ShownModal>& shown, const ModalDemand& demand) {
  ModalStep step;
  if (shown) {
    const bool stale = !demand.wants(shown->surface) || (shown->surface == ModalSurface::genericError &&
                                                         shown->presentationID != demand.genericPresentationID);
    if (!stale) return step;
    step.closeShown = true;
  }
  for (std::size_t index = 0; index < kModalSurfaceCount; ++index) {
    const auto surface = static_cast<ModalSurface>(index);
    if (!demand.wants(surface)) continue;
    // The search ends even when nothing opens: with unmountProgress and genericError both wanted,
    // open stays empty and the error waits.
    if (!isPresentedByOwner(surface)) step.open = surface;
    break;
  }
  return step;
}

}  // namespace tolvane::app
