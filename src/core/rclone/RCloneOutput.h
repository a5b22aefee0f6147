#pragma once

#include "core/rclone/RCloneProgress.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What kind of trouble a failed rclone run ran into.
enum class RCloneFailureClass { localIO, network, other };

// Why checking access to a remote failed; each maps to its own user text.
enum class VerificationFailureKind { hostNotFound, invalidCredentials, noConnection, bucketNotFound, other };

// Reads one line of rclone's JSON log; when it carries a "stats" object, hands the progress to the
// sink. Anything else (an ordinary message, a line that is not JSON) is ignored.
void handleStatsLine(std::string_view line, const RCloneProgressSink& sink);

// The part of rclone's standard error that reports errors: the messages of JSON lines at level
// error or critical (or worse), and every line that is not JSON (usage errors, the final "Failed to
// ..." line, a crash). Per-file INFO lines name the user's files, so they never reach a classifier:
// a file called "connection refused" must not make a save look like a network failure.
// Lines are joined with "\n".
[[nodiscard]] std::string rcloneErrorText(std::string_view stderrText);
// The same for one line: its error message, or none for a line that reports no error.
[[nodiscard]] std::optional<std::string> rcloneErrorMessage(std::string_view line);
// What one line of rclone's log says about one file of the transfer ("object": its path below the
// transfer's root).
struct FileReport {
  enum class Kind {
    // Copied ("Copied (new)", "Copied (replaced existing)"), or found equal by a read of the file
    // after the listing ("Updated modification time in destination": same size, same hash). Both
    // at level INFO only.
    copied,
    // Refused because it changed while it was read (`reportsChangingSource`).
    changingSource,
    // Refused because the copy's hash did not match the source's (`reportsHashMismatch`).
    hashMismatch,
  };
  Kind kind = Kind::copied;
  std::string object;
  bool operator==(const FileReport&) const = default;
};
// One line of standard error, read once: its statistics go to the sink; the result holds its error
// message (as `rcloneErrorMessage`) and what it says about a file.
struct StderrLine {
  std::optional<std::string> errorMessage;
  std::optional<FileReport> file;
};
[[nodiscard]] StderrLine readStderrLine(std::string_view line, const RCloneProgressSink& sink);
// The same, for its error message only.
[[nodiscard]] std::optional<std::string> handleStderrLine(std::string_view line, const RCloneProgressSink& sink);

// The classifiers below look for fixed phrases in the lower-cased text. Give them
// `rcloneErrorText` of rclone's output, not the raw output.
[[nodiscard]] bool isNetworkFailure(std::string_view text);
[[nodiscard]] RCloneFailureClass classifyRCloneFailure(std::string_view text);
[[nodiscard]] bool isSourceChurn(std::string_view text);
[[nodiscard]] VerificationFailureKind classifyVerificationFailure(std::string_view text);
// A hard local error (permission denied, a full disk, a quota): never churn.
[[nodiscard]] bool reportsHardError(std::string_view text);
// rclone refused a source file because it changed while it was read: "source file is being
// updated", or a copy whose size no longer matched the size listed ("corrupted on transfer: sizes
// differ"; between local folders, where the destination wrote what it was given, the source grew
// or shrank meanwhile; "ContentLength=N with Body length M": an upload whose source gave out before
// the size listed).
[[nodiscard]] bool reportsChangingSource(std::string_view text);
// rclone removed a copy whose hash did not match the source's ("corrupted on transfer: md5 hash
// differ"). From a source file that changed meanwhile (rclone hashes it again after the upload) that
// is churn; from one that did not, it is damage.
[[nodiscard]] bool reportsHashMismatch(std::string_view text);
// The files refused that way, from rclone's standard error: the "object" of each JSON error line
// that reports one, each once, in the order they appear.
[[nodiscard]] std::vector<std::string> changingSourceFiles(std::string_view stderrText);
// rclone refused its command line (an unknown flag or command, a missing argument).
[[nodiscard]] bool reportsUsageError(std::string_view text);

// The remote refused the credentials (access denied, an unknown access key, a signature that does
// not match, an expired token): the phrases of `invalidCredentials` above. Retrying cannot help,
// and falling back to the snapshot would hide a setting the user must mend.
[[nodiscard]] bool isAccessRefused(std::string_view text);
// The user text for refused credentials, shared by the remote setup and the transfers.
inline constexpr std::string_view accessRefusedMessage = "Invalid credentials for the requested resource.";

}  // namespace tolvane
