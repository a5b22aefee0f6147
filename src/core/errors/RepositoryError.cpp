/*
 * Words the failures of loading and saving the volume repository, and the outcome of purging
 * orphan sync containers, when the error is constructed.
 */
#include "core/errors/RepositoryError.h"

#include "core/errors/CaseNameOf.h"

namespace tolvane {

namespace {

struct RepositorySentence {
  std::string operator()(const RepositoryError::LoadFailed& c) const {
    return "Failed to load volume repository: " + c.reason;
  }
  std::string operator()(const RepositoryError::SaveFailed& c) const {
    return "Failed to save volume repository: " + c.reason;
  }
  // Reports a purge that succeeded, so an object of this type does not always mean that something
  // failed.
  std::string operator()(const RepositoryError::OrphanContainerPurged& c) const {
    return "Purged orphan sync container: " + c.folder;
  }
  std::string operator()(const RepositoryError::OrphanContainerPurgeFailed& c) const {
    return "Failed to purge orphan sync container " + c.folder + ": " + c.reason;
  }
};

}  // namespace

// Reads `value_` because `value` has been moved from.
RepositoryError::RepositoryError(Case value) : value_(std::move(value)) { setWhat(std::visit(RepositorySentence{}, value_)); }

std::string_view RepositoryError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
