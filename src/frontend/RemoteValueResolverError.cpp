/*
 * Keeps the key of the field that had no value and words the message from it.
 */
#include "frontend/RemoteValueResolverError.h"

namespace tolvane::frontend {

RemoteValueResolverError::RemoteValueResolverError(std::string key) : key_(std::move(key)) {
  // Runs in the body because the description reads key_, which is initialized by then.
  setWhat(*errorDescription());
}

std::optional<std::string> RemoteValueResolverError::errorDescription() const {
  return "missing required value for '" + key_ + "'";
}

}  // namespace tolvane::frontend
