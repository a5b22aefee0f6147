/*
 * Gives each reason for refusing a mount path its user sentence, made once in the constructor and
 * kept beside the case. Some sentences are complete, others are written to follow a prefix that
 * the wrapping error adds, as isSelfContained() tells.
 */
#include "core/errors/PathValidationError.h"

#include "core/errors/CaseNameOf.h"
#include "core/errors/ForeignControlText.h"

namespace tolvane {

namespace {

// Needs an overload for each alternative of the variant, or the visit in the constructor does not
// compile.
struct PathSentence {
  std::string operator()(const PathValidationError::AlreadyMounted& c) const {
    return c.path + " is already in use as a mount point.";
  }
  std::string operator()(const PathValidationError::DuplicateOfExistingVolume& c) const {
    return c.path + " is already in use as a mount point.";
  }
  std::string operator()(const PathValidationError::ParentMissing&) const { return "The parent directory does not exist."; }
  std::string operator()(const PathValidationError::NonDirectory&) const { return "The chosen path is not a directory."; }
  std::string operator()(const PathValidationError::ReservedLocation&) const {
    return "This folder is reserved for sandboxed apps (Flatpak or Snap). It cannot be used as a Tolvane mount "
           "point. Choose a different location.";
  }
  std::string operator()(const PathValidationError::AncestorIsMountPoint&) const {
    return "The chosen path is inside another Tolvane.";
  }
  std::string operator()(const PathValidationError::ContainsMountPoint&) const {
    return "The chosen path contains another mounted volume.";
  }
  // `c.path` is the chosen folder, while `c.control` may name another place, such as a link on the
  // way to it, so both are shown. what() brings no full stop, hence the ". " before the advice.
  std::string operator()(const PathValidationError::NotRootsAlone& c) const {
    return "Cannot mount Tolvane at \"" + c.path + "\": " + ForeignControlText::what(c.control) + ". " +
           ForeignControlText::wayOut(c.control);
  }
};

}  // namespace

// `text_` is made from `value_`, which works because the class declares `value_` first and members
// are initialised in that order.
PathValidationError::PathValidationError(Case value) : value_(std::move(value)), text_(std::visit(PathSentence{}, value_)) {}

std::string_view PathValidationError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
