#pragma once

#include <string>
#include <system_error>

namespace tolvane {

// The one way a failed system call becomes an error: errno values in the generic category, so a
// caller compares the code with std::errc and the text names the call or the file that failed.

// Throws std::system_error with the errno the failed call left and `what`.
[[noreturn]] void throwErrno(const std::string& what);
// As above with an errno value the call returned itself (posix_spawn) or one the caller chose for
// a refusal of its own (EEXIST, EPERM, ...).
[[noreturn]] void throwErrno(int error, const std::string& what);

// The errno the failed call left, as an error code: for a caller that branches on the failure or
// hands it on instead of throwing.
[[nodiscard]] std::error_code lastErrno();

}  // namespace tolvane
