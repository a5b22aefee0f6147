/*
 * Composes the error's text once, at construction.
 */
#include "app/state/UncategorizedError.h"

#include <utility>

namespace tolvane::app {

UncategorizedError::UncategorizedError(std::string originalDescription, std::string actionName)
    : originalDescription_(std::move(originalDescription)), actionName_(std::move(actionName)) {
  // Uses the members, as the parameters are already moved from: "Save" and "disk full" give "Save
  // failed: disk full".
  setWhat(actionName_ + " failed: " + originalDescription_);
}

}  // namespace tolvane::app
