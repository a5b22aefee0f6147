#pragma once

#include <exception>
#include <string>

namespace tolvane::cli {

// The process exit statuses of the tool.
namespace ExitStatus {
inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int helperUnreachable = 2;
inline constexpr int fullDiskAccessRequired = 3;
inline constexpr int reservedLocation = 4;
inline constexpr int saveFailed = 6;
inline constexpr int privilegesUnavailable = 9;
inline constexpr int usage = 64;
}  // namespace ExitStatus

// Ends a command with a status. The command printed what the user must see first; the entry
// prints nothing more for it.
class CommandExit : public std::exception {
 public:
  explicit CommandExit(int status) : status_(status) {}
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const char* what() const noexcept override { return "command ended"; }

 private:
  int status_;
};

// The exit status for an error a use case reported or a command met, in this order:
//   VolumeCreationError, MountError: invalidPath 4 when its PathValidationError is the reserved
//     location, else 1; fullDiskAccessRequired 3; every other case 1.
//   PrivilegeError: 9.  UnmountError: 1.
//   HelperError: fullDiskAccessRequired 3, reservedLocation 4, helperRefused 1, transportFailure 2.
//   SyncError: 6.  Anything else: 1.
// A status of 1 is then refined by the error's causes (`HasErrorCause` or `std::nested_exception`,
// util/ErrorCause.h; outermost first): when one of them is `HelperError.transportFailure`
// the helper was unreachable and the status is 2, so a mount that failed because the helper's
// socket was gone ends with 2, not 1.
[[nodiscard]] int exitCode(const std::exception& error);

// The user text of an error: a TolvaneError's `errorDescription` when it has one, else `what()`.
[[nodiscard]] std::string describeError(const std::exception& error);

}  // namespace tolvane::cli
