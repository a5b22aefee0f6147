#pragma once

#include "util/Uuid.h"

#include <optional>

namespace tolvane::app {

// What the unsaved-changes sheet holds back until the user applied or discarded the edits: a
// selection change, a mount or unmount of one volume, or the new-volume sheet. A mount or unmount
// names the volume whose button was pressed, so answering the sheet acts on that volume and not
// on whatever happens to be selected then.
struct GuardedActionKind {
  enum class Case { navigation, mount, unmount, create };

  Case kind = Case::create;
  // The volume to select (navigation) or to mount or unmount; none for create.
  std::optional<Uuid> volumeId;

  [[nodiscard]] static GuardedActionKind navigation(const Uuid& destinationID) {
    return {Case::navigation, destinationID};
  }
  [[nodiscard]] static GuardedActionKind mount(const Uuid& volumeId) { return {Case::mount, volumeId}; }
  [[nodiscard]] static GuardedActionKind unmount(const Uuid& volumeId) { return {Case::unmount, volumeId}; }
  [[nodiscard]] static GuardedActionKind create() { return {Case::create, std::nullopt}; }

  friend bool operator==(const GuardedActionKind&, const GuardedActionKind&) = default;
};

}  // namespace tolvane::app
