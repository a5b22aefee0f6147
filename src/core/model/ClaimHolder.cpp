/*
 * Words a claim's holder as role and pid, omitting its operation.
 */
#include "core/model/ClaimHolder.h"

namespace tolvane {

std::string ClaimHolder::description() const {
  return std::string(role ? rawValue(*role) : "unknown") + " pid " + std::to_string(pid);
}

}  // namespace tolvane
