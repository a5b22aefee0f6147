#pragma once

#include <optional>
#include <string_view>

namespace tolvane {

// What a volume is doing now: mounted, unmounted, or a transition with a percentage.
class MountState {
 public:
  enum class Case { mountingFromDisk, unmountingToDisk, syncing, unmounted, mounted };

  // A fresh state is `unmounted`.
  constexpr MountState() = default;

  [[nodiscard]] static constexpr MountState mountingFromDisk(int progressPct) { return {Case::mountingFromDisk, progressPct}; }
  [[nodiscard]] static constexpr MountState unmountingToDisk(int progressPct) { return {Case::unmountingToDisk, progressPct}; }
  [[nodiscard]] static constexpr MountState syncing(int progressPct) { return {Case::syncing, progressPct}; }
  [[nodiscard]] static constexpr MountState unmounted() { return {Case::unmounted, 0}; }
  [[nodiscard]] static constexpr MountState mounted() { return {Case::mounted, 0}; }

  [[nodiscard]] constexpr Case kind() const { return case_; }
  // The percentage of a transition; none for `unmounted` and `mounted`.
  [[nodiscard]] constexpr std::optional<int> progress() const {
    if (!isInProgress()) return std::nullopt;
    return progressPct_;
  }
  // The same transition with a new percentage; `unmounted` and `mounted` unchanged.
  [[nodiscard]] constexpr MountState withProgress(int progressPct) const {
    return isInProgress() ? MountState(case_, progressPct) : *this;
  }

  [[nodiscard]] constexpr bool isMounted() const { return case_ == Case::mounted; }
  [[nodiscard]] constexpr bool isUnmounted() const { return case_ == Case::unmounted; }
  [[nodiscard]] constexpr bool isSyncing() const { return case_ == Case::syncing; }
  [[nodiscard]] constexpr bool isMountingFromDisk() const { return case_ == Case::mountingFromDisk; }
  // Mounted and its content reachable.
  [[nodiscard]] constexpr bool isMountedOrSyncing() const { return case_ == Case::syncing || case_ == Case::mounted; }
  [[nodiscard]] constexpr bool isInProgress() const {
    return case_ == Case::mountingFromDisk || case_ == Case::unmountingToDisk || case_ == Case::syncing;
  }
  // The case name without the percentage; the app uses it in row identifiers.
  [[nodiscard]] constexpr std::string_view stateName() const {
    switch (case_) {
      case Case::mountingFromDisk: return "mountingFromDisk";
      case Case::unmountingToDisk: return "unmountingToDisk";
      case Case::syncing: return "syncing";
      case Case::unmounted: return "unmounted";
      case Case::mounted: return "mounted";
    }
    return "unmounted";
  }

  // Same case and, for transitions, the same percentage (the other cases always carry 0).
  constexpr bool operator==(const MountState&) const = default;

 private:
  constexpr MountState(Case kind, int progressPct) : case_(kind), progressPct_(progressPct) {}

  Case case_ = Case::unmounted;
  int progressPct_ = 0;
};

}  // namespace tolvane
