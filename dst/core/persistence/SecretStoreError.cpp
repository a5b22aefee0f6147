/*
 * Builds the secret store's two write errors, each a case plus a reason text that is appended to
 * that case's fixed sentence.
 */
#include "core/persistence/SecretStoreError.h"

namespace tolvane {

SecretStoreError::SecretStoreError(Case kind, std::string reason) : case_(kind), reason_(std::move(reason)) {
  // Runs after both members are set, since the description is derived from them. The dereference
  // relies on each enumerator returning a text; a new one needs its own branch.
  setWhat(*errorDescription());
}

SecretStoreError SecretStoreError::keyUnavailable(std::string reason) {
  return SecretStoreError(Case::keyUnavailable, std::move(reason));
}

SecretStoreError SecretStoreError::saveFailed(std::string reason) {
  return SecretStoreError(Case::saveFailed, std::move(reason));
}

std::optional<std::string> SecretStoreError::errorDescription() const {
  switch (case_) {
    case Case::keyUnavailable:
      return "The key of the credential store is unavailable: " + reason_;
    case Case::saveFailed:
      return "Failed to save the credential store: " + reason_;
  }
  return std::nullopt;
}

std::string_view SecretStoreError::caseName() const {
  switch (case_) {
    case Case::keyUnavailable:
      return "keyUnavailable";
    case Case::saveFailed:
      return "saveFailed";
  }
  return "";
}

}  // namespace tolvane
