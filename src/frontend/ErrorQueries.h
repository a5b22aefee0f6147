#pragma once

#include "core/model/ChangingFiles.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::frontend {

// What kind of failure a use case or a backend reported, as far as a front end acts on it (the
// tool picks its exit status by it). The error types themselves stay in the core.
enum class FailureKind {
  other,
  // The folder lies in a place the helper never mounts over.
  reservedLocation,
  // The folder cannot be read without Full Disk Access.
  fullDiskAccessRequired,
  // Root could not be reached: sudo refused, or the password was not given.
  privilegesUnavailable,
  // The helper did not answer (also when that is only the cause of another failure).
  helperUnreachable,
  // Saving the volume's content failed.
  saveFailed,
};

// The kind of `error`: its own type first (a volume creation or mount error with an invalid path or
// the Full Disk Access case, a privilege error, an unmount error, a helper error by its case, a
// save error); when that says only `other`, a helper transport failure anywhere among its causes
// makes it `helperUnreachable`.
[[nodiscard]] FailureKind failureKind(const std::exception& error);

// Whether `error` is a cancellation: a task stopped, or an operation the user cancelled.
[[nodiscard]] bool isCancellation(const std::exception_ptr& error);

// The error's user text when it has one, else what() says.
[[nodiscard]] std::string describeError(const std::exception& error);

// The user text of a save that copied only part of the volume: files changed while they were saved
// (`changing`), the copy back into the folder failed (`folderBehind`), or both; `notCopiedBack`
// says why a copy back was not even tried, and where the content stays.
[[nodiscard]] std::string partialSaveDescription(const ChangingFiles& changing, bool folderBehind,
                                                 const std::optional<std::string>& notCopiedBack = std::nullopt);
// "1 file kept its earlier version: a.log; 1 file saved while it changed, may be incomplete: big.bin".
[[nodiscard]] std::string changingFilesSummary(const ChangingFiles& changing);

// What the tool and the app say of an unmount that ended in a partial save: the result line,
// `Unmounted "Logs" (partial save: 1 file grew while it was saved: app.log)` ("(partial save)" when
// no file changed), and the whole sentence on what the saved copy and the folder hold
// (partialSaveDescription; the folder counts as behind when no file changed).
struct PartialUnmountReport {
  std::string result;
  std::string description;
  friend bool operator==(const PartialUnmountReport&, const PartialUnmountReport&) = default;
};
[[nodiscard]] PartialUnmountReport partialUnmountReport(std::string_view volumeName, const ChangingFiles& changing,
                                                        bool folderBehind,
                                                        const std::optional<std::string>& notCopiedBack);

}  // namespace tolvane::frontend
