#pragma once

namespace tolvane::app {

// Where the unmount and quit sheets' work stands.
class UnmountVolumePhase {
 public:
  enum class Kind { finished, idle, resolvingHolders, unmountingVolumes };

  // The work is over; `hasFailures` when a save failed.
  [[nodiscard]] static constexpr UnmountVolumePhase finished(bool hasFailures) { return {Kind::finished, hasFailures}; }
  // Nothing is presented: the only phase in which a new presentation is taken.
  [[nodiscard]] static constexpr UnmountVolumePhase idle() { return {Kind::idle, false}; }
  // A holder row still holds files.
  [[nodiscard]] static constexpr UnmountVolumePhase resolvingHolders() { return {Kind::resolvingHolders, false}; }
  // No holder row holds files any more.
  [[nodiscard]] static constexpr UnmountVolumePhase unmountingVolumes() { return {Kind::unmountingVolumes, false}; }

  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  // False outside `finished`.
  [[nodiscard]] constexpr bool hasFailures() const { return hasFailures_; }

  friend constexpr bool operator==(const UnmountVolumePhase&, const UnmountVolumePhase&) = default;

 private:
  constexpr UnmountVolumePhase(Kind kind, bool hasFailures) : kind_(kind), hasFailures_(hasFailures) {}

  Kind kind_;
  bool hasFailures_;
};

// Which sheet the controller serves: the quit sheet, or the unmount sheet of one volume.
enum class UnmountVolumeMode { appTermination, userInitiatedUnmount };

}  // namespace tolvane::app
