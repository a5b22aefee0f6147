/*
 * Builds the user sentence and the telemetry tags of a mount failure from its variant case, and
 * turns helper errors into mount errors. Both constructors store the case first and then hand the
 * sentence made from it to setWhat(), so what() is ready as soon as the object exists. Tags are
 * made only when telemetryProperties() is called. A helper error passes through fromHelperError(),
 * which also keeps the original as the cause.
 */
#include "core/errors/MountError.h"

#include "core/errors/CaseNameOf.h"
#include "core/model/VolumeCapacity.h"
#include "util/DisplayDateTime.h"

namespace tolvane {

namespace {

// Each phrase ends in "is" because the VolumeBusy sentence goes on with "already working on this
// Tolvane". An absent holder and a role outside the switch read the same.
std::string holderPhrase(std::optional<ClaimRole> holder) {
  if (!holder) return "Another Tolvane process is";
  switch (*holder) {
    case ClaimRole::app: return "The Tolvane app is";
    case ClaimRole::cli: return "The tolvane command is";
    case ClaimRole::helperJob: return "Tolvane's background helper is";
  }
  return "Another Tolvane process is";
}

// std::visit needs an overload for each alternative of MountError::Case, so a new case does not
// compile until it has a sentence here and a map in Tags.
struct MountSentence {
  std::string operator()(const MountError::InvalidPath& c) const {
    // A self-contained sentence would read wrongly behind the prefix: the one for notRootsAlone
    // already starts with "Cannot mount Tolvane at". The nonDirectory case does get it: "Cannot
    // mount: The chosen path is not a directory."
    if (c.error.isSelfContained()) return c.error.errorDescription();
    return "Cannot mount: " + c.error.errorDescription();
  }
  // The case carries a path, but the sentence leaves it out; code that needs it reads it from
  // value().
  std::string operator()(const MountError::FullDiskAccessRequired&) const {
    return "Access for the helper is required to mount a Tolvane at this location. Although it runs as root, the "
           "helper cannot reach this folder: a security policy such as AppArmor or SELinux confines it, or a "
           "network or FUSE file system refuses root.";
  }
  // Shares its opening words with MountFailed below, so the two cannot be told apart by their
  // text; use caseName() or value().
  std::string operator()(const MountError::HelperRefused& c) const { return "Failed to remount Tolvane: " + c.message; }
  std::string operator()(const MountError::MountFailed& c) const { return "Failed to remount Tolvane: " + c.reason; }
  std::string operator()(const MountError::FolderTooLarge& c) const {
    // In the unit the size was given in: a 16 MB volume reads "16 MB", not its decimal 16.8 MB.
    const std::string folderSize = VolumeCapacity::formatBesideSize(c.folderBytes, c.capacity);
    return "Cannot mount: the folder at " + c.path + " holds " + folderSize + ", which exceeds the volume's " +
           VolumeCapacity::formatSize(c.capacity) + " capacity. " + "Resize the volume to at least " + folderSize + " first, " +
           "or move files out of the folder.";
  }
  std::string operator()(const MountError::ExternalUnmountWithDataLoss& c) const {
    // The leading space belongs to the date part, so that without a date the text closes up: "Its
    // last save didn't finish".
    const std::string datePart = c.lastSyncDate ? " (" + formatDisplayDateTime(*c.lastSyncDate) + ")" : "";
    std::string text = "This volume was unmounted while Tolvane was not running. ";
    if (c.snapshotIncomplete) {
      return text + "Its last save" + datePart + " didn't finish: Tolvane restored what it had saved; " +
             "some files may be missing or older.";
    }
    return text + "Tolvane restored it from its last save" + datePart + "; " + "changes made after that are lost.";
  }
  std::string operator()(const MountError::VolumeBusy& c) const {
    return "Cannot mount: " + holderPhrase(c.holder) + " already working on this Tolvane. Try again when it is done.";
  }
};

// The first five cases are tagged under "helper_code", the last two under "reason". Paths,
// messages and folder sizes stay out of the maps; an invalid path is reported only by the name of
// its validation case.
struct Tags {
  TelemetryProperties operator()(const MountError::InvalidPath& c) const {
    return {{"helper_code", std::string("invalid_path")}, {"path_validation", std::string(c.error.caseName())}};
  }
  TelemetryProperties operator()(const MountError::FullDiskAccessRequired&) const {
    return {{"helper_code", std::string("fda_required")}};
  }
  TelemetryProperties operator()(const MountError::HelperRefused&) const {
    return {{"helper_code", std::string("helper_refused")}};
  }
  // Named after the helper's TransportFailure, which fromHelperError() turns into this case. A
  // MountFailed made through the plain factory carries the same tag.
  TelemetryProperties operator()(const MountError::MountFailed&) const {
    return {{"helper_code", std::string("transport_failure")}};
  }
  TelemetryProperties operator()(const MountError::FolderTooLarge&) const {
    return {{"helper_code", std::string("folder_too_large")}};
  }
  TelemetryProperties operator()(const MountError::ExternalUnmountWithDataLoss& c) const {
    TelemetryValue lastSync;  // Present and empty when there was no save.
    if (c.lastSyncDate) lastSync = iso8601String(*c.lastSyncDate);
    return {{"reason", std::string("external_unmount")},
            {"unmounted_at", iso8601String(c.unmountedAt)},
            {"last_sync_at", lastSync},
            {"snapshot_incomplete", c.snapshotIncomplete}};
  }
  TelemetryProperties operator()(const MountError::VolumeBusy& c) const {
    return {{"reason", std::string("volume_busy")},
            {"holder", c.holder ? std::string(rawValue(*c.holder)) : std::string("unknown")}};
  }
};

}  // namespace

// The visit must read `value_`, as the parameter has been moved from by then.
MountError::MountError(Case value) : value_(std::move(value)) { setWhat(std::visit(MountSentence{}, value_)); }

// The map from helper case to mount case is built first, without a cause; its value is then copied
// into a second MountError that also holds a copy of `error` as an exception_ptr. `path` is used
// only for FullDiskAccessRequired and dropped otherwise.
MountError MountError::fromHelperError(const HelperError& error, std::string path) {
  struct Convert {
    // Refers to the function's own by-value parameter, which is why the const call operator may
    // still move from it. The visitor must not outlive the call.
    std::string& path;
    MountError operator()(const HelperError::FullDiskAccessRequired&) const {
      return fullDiskAccessRequired(std::move(path));
    }
    MountError operator()(const HelperError::ReservedLocation&) const {
      return invalidPath(PathValidationError::reservedLocation());
    }
    MountError operator()(const HelperError::HelperRefused& c) const { return helperRefused(c.message); }
    MountError operator()(const HelperError::TransportFailure& c) const { return mountFailed(c.message); }
  };
  // The temporary MountError lives until the end of this full expression, so the reference from
  // value() is still valid when it is copied.
  return MountError(std::visit(Convert{path}, error.value()).value(), std::make_exception_ptr(error));
}

MountError::MountError(Case value, std::exception_ptr cause) : HasErrorCause(std::move(cause)), value_(std::move(value)) {
  setWhat(std::visit(MountSentence{}, value_));
}

std::optional<TelemetryProperties> MountError::telemetryProperties() const { return std::visit(Tags{}, value_); }

std::string_view MountError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
