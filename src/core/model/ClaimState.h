#pragma once

#include "core/model/ClaimHolder.h"

namespace tolvane {

// What trying to claim a volume gave, and what a volume's claim is at a moment: free, held by this
// store, or held by another process (which one, as its lock file says).
struct ClaimOutcome {
  enum class Case { heldByOther, acquired, alreadyHeldBySelf };
  Case kind = Case::acquired;
  ClaimHolder holder;  // only for heldByOther

  [[nodiscard]] static ClaimOutcome heldByOther(ClaimHolder holder) { return {Case::heldByOther, holder}; }
  [[nodiscard]] static ClaimOutcome acquired() { return {Case::acquired, {}}; }
  [[nodiscard]] static ClaimOutcome alreadyHeldBySelf() { return {Case::alreadyHeldBySelf, {}}; }
  friend bool operator==(const ClaimOutcome& a, const ClaimOutcome& b) {
    return a.kind == b.kind && (a.kind != Case::heldByOther || a.holder == b.holder);
  }
};

struct ClaimState {
  enum class Case { heldByOther, free, heldBySelf };
  Case kind = Case::free;
  ClaimHolder holder;  // only for heldByOther

  [[nodiscard]] static ClaimState heldByOther(ClaimHolder holder) { return {Case::heldByOther, holder}; }
  [[nodiscard]] static ClaimState free() { return {Case::free, {}}; }
  [[nodiscard]] static ClaimState heldBySelf() { return {Case::heldBySelf, {}}; }
  friend bool operator==(const ClaimState& a, const ClaimState& b) {
    return a.kind == b.kind && (a.kind != Case::heldByOther || a.holder == b.holder);
  }
};

}  // namespace tolvane
