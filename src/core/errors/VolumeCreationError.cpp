/*
 * Words and tags the failures of creating a volume. Both constructors fill value_ first and then
 * visit it to set the sentence, while telemetry visits the same value later with a second visitor.
 * A helper error is first converted case by case, and only that route records a cause.
 */
#include "core/errors/VolumeCreationError.h"

#include "core/errors/CaseNameOf.h"
#include "core/model/VolumeCapacity.h"

namespace tolvane {

namespace {

// std::visit needs an overload for each alternative, so a case added to the variant does not
// compile until it has a sentence here, and a code in HelperCode.
struct CreationSentence {
  std::string operator()(const VolumeCreationError::InvalidPath& c) const {
    // A self-contained description is shown as it stands; the others get the "Cannot create: "
    // prefix.
    if (c.error.isSelfContained()) return c.error.errorDescription();
    return "Cannot create: " + c.error.errorDescription();
  }
  std::string operator()(const VolumeCreationError::FullDiskAccessRequired&) const {
    return "Access for the helper is required to create a Tolvane at this location. Although it runs as root, the "
           "helper cannot reach this folder: a security policy such as AppArmor or SELinux confines it, or a "
           "network or FUSE file system refuses root.";
  }
  std::string operator()(const VolumeCreationError::HelperRefused& c) const {
    return "Failed to create Tolvane: " + c.message;
  }
  std::string operator()(const VolumeCreationError::CreationFailed& c) const {
    return "Failed to create Tolvane: " + c.reason;
  }
  std::string operator()(const VolumeCreationError::FolderTooLarge& c) const {
    // In the unit the size was given in: a 16 MB volume reads "16 MB", not its decimal 16.8 MB.
    return "Cannot create: the folder at " + c.path + " holds " + VolumeCapacity::formatBesideSize(c.folderBytes, c.capacity) +
           ", which does not fit the selected " + VolumeCapacity::formatSize(c.capacity) + " size. " +
           "Choose a larger size or move files out of the folder.";
  }
  std::string operator()(const VolumeCreationError::NameAlreadyExists&) const {
    return "A Tolvane already exists with that name.";
  }
};

// The codes follow the stored case, not its origin: a reserved location reported by the helper is
// tagged invalid_path, just like a path rejected before the helper was asked.
struct HelperCode {
  const char* operator()(const VolumeCreationError::InvalidPath&) const { return "invalid_path"; }
  const char* operator()(const VolumeCreationError::FullDiskAccessRequired&) const { return "fda_required"; }
  const char* operator()(const VolumeCreationError::HelperRefused&) const { return "helper_refused"; }
  const char* operator()(const VolumeCreationError::CreationFailed&) const { return "transport_failure"; }
  const char* operator()(const VolumeCreationError::FolderTooLarge&) const { return "folder_too_large"; }
  const char* operator()(const VolumeCreationError::NameAlreadyExists&) const { return "name_taken"; }
};

// Takes the path by reference and moves it out only for FullDiskAccessRequired; the other
// conversions leave it untouched and the constructor then drops it.
VolumeCreationError::Case fromHelper(const HelperError& error, std::string& path) {
  struct Convert {
    // A reference member, so the const call operators can still move from the string it refers to.
    std::string& path;
    VolumeCreationError::Case operator()(const HelperError::FullDiskAccessRequired&) const {
      return VolumeCreationError::FullDiskAccessRequired{std::move(path)};
    }
    VolumeCreationError::Case operator()(const HelperError::ReservedLocation&) const {
      return VolumeCreationError::InvalidPath{PathValidationError::reservedLocation()};
    }
    VolumeCreationError::Case operator()(const HelperError::HelperRefused& c) const {
      return VolumeCreationError::HelperRefused{c.message};
    }
    VolumeCreationError::Case operator()(const HelperError::TransportFailure& c) const {
      return VolumeCreationError::CreationFailed{c.message};
    }
  };
  return std::visit(Convert{path}, error.value());
}

}  // namespace

VolumeCreationError::VolumeCreationError(Case value) : value_(std::move(value)) {
  setWhat(std::visit(CreationSentence{}, value_));
}

// Keeps the helper's error as its cause: an unreachable helper stays recognisable (the tool's exit
// status).
VolumeCreationError::VolumeCreationError(const HelperError& error, std::string path)
    : HasErrorCause(std::make_exception_ptr(error)), value_(fromHelper(error, path)) {
  // `path` may have been moved into value_ by now, so the sentence has to come from value_.
  setWhat(std::visit(CreationSentence{}, value_));
}

std::optional<TelemetryProperties> VolumeCreationError::telemetryProperties() const {
  TelemetryProperties tags{{"helper_code", std::string(std::visit(HelperCode{}, value_))}};
  // Only an invalid path gets this second tag, which tells the validation failures apart. A
  // reserved location gives helper_code "invalid_path" plus the case name of the wrapped
  // validation error.
  if (const auto* invalid = std::get_if<InvalidPath>(&value_)) {
    tags.emplace("path_validation", std::string(invalid->error.caseName()));
  }
  return tags;
}

std::string_view VolumeCreationError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
