/*
 * Checks which process exit status an error leads to and which text describes it. In these cases 2
 * stands for an unreachable helper, 3 for missing full disk access, 4 for a reserved location, 6
 * for sync errors, 9 for missing privileges and 1 for the rest. A table covers the error types
 * directly, then wrapped errors show that the chain of causes is searched for a helper transport
 * failure. The last test compares the user-facing description with the plain exception text.
 */
#include "cli/ExitStatus.h"
#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/errors/VolumeCreationError.h"
#include "core/mounting/PrivilegeError.h"
#include "util/ErrorCause.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tolvane::cli {
namespace {

// Holds a function instead of an error, because the rows use unrelated error types that could not
// share one field.
struct ExitCase {
  const char* name;
  std::function<int()> status;
  int expected;
};

// Keeps a copy of the error under its concrete type, so exitCode is called with that type and not
// with a sliced base object. The call itself happens when the table loop runs the row.
template <typename Error>
std::function<int()> statusOf(Error error) {
  return [error] { return exitCode(error); };
}

// The reason inside an invalid path decides, not the wrapper: reservedLocation gives 4 and
// alreadyMounted gives 1, for creation and mount alike.
TEST(ExitCode, Table) {
  const std::vector<ExitCase> cases{
      {.name = "creation fda", .status = statusOf(VolumeCreationError::fullDiskAccessRequired("/p")), .expected = 3},
      {.name = "creation reserved",
       .status = statusOf(VolumeCreationError::invalidPath(PathValidationError::reservedLocation())),
       .expected = 4},
      {.name = "creation mounted",
       .status = statusOf(VolumeCreationError::invalidPath(PathValidationError::alreadyMounted("/p"))),
       .expected = 1},
      {.name = "creation refused", .status = statusOf(VolumeCreationError::helperRefused("no")), .expected = 1},
      {.name = "creation failed", .status = statusOf(VolumeCreationError::creationFailed("no")), .expected = 1},
      // Made from the helper's transport failure, they keep it as their cause: the helper was unreachable.
      {.name = "mount from transport",
       .status = statusOf(MountError::fromHelperError(HelperError::transportFailure("gone"), "/p")),
       .expected = 2},
      {.name = "creation from transport",
       .status = statusOf(VolumeCreationError(HelperError::transportFailure("gone"), "/p")),
       .expected = 2},
      {.name = "creation from refusal",
       .status = statusOf(VolumeCreationError(HelperError::helperRefused("no"), "/p")),
       .expected = 1},
      {.name = "mount reserved",
       .status = statusOf(MountError::invalidPath(PathValidationError::reservedLocation())),
       .expected = 4},
      {.name = "mount already mounted",
       .status = statusOf(MountError::invalidPath(PathValidationError::alreadyMounted("/p"))),
       .expected = 1},
      {.name = "mount fda", .status = statusOf(MountError::fullDiskAccessRequired("/p")), .expected = 3},
      {.name = "mount from helper reserved",
       .status = statusOf(MountError::fromHelperError(HelperError::reservedLocation("r"), "/p")),
       .expected = 4},
      {.name = "mount busy", .status = statusOf(MountError::volumeBusy(std::nullopt)), .expected = 1},
      {.name = "privilege",
       .status = statusOf(PrivilegeError::unavailable("sudo authentication failed")),
       .expected = 9},
      {.name = "unmount", .status = statusOf(UnmountError::helperRefused("no")), .expected = 1},
      {.name = "helper fda", .status = statusOf(HelperError::fullDiskAccessRequired("m")), .expected = 3},
      {.name = "helper reserved", .status = statusOf(HelperError::reservedLocation("m")), .expected = 4},
      {.name = "helper refused", .status = statusOf(HelperError::helperRefused("m")), .expected = 1},
      {.name = "helper transport", .status = statusOf(HelperError::transportFailure("m")), .expected = 2},
      {.name = "sync partial", .status = statusOf(SyncError::partialSave()), .expected = 6},
      {.name = "sync network", .status = statusOf(SyncError::networkError()), .expected = 6},
      {.name = "plain", .status = statusOf(std::runtime_error("plain")), .expected = 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status(), c.expected) << c.name;
}

// A use-case error that keeps the error it was made from.
class WrappedError : public std::runtime_error, public HasErrorCause {
 public:
  // The cause is an exception_ptr, so an error of whatever type can be kept; null stands for no
  // cause.
  WrappedError(const char* text, std::exception_ptr cause) : std::runtime_error(text), HasErrorCause(std::move(cause)) {}
};

// The default constructor of std::nested_exception captures the exception being handled at that
// moment, so this type picks up a cause when it is built inside a catch block.
class NestedError : public std::runtime_error, public std::nested_exception {
 public:
  using std::runtime_error::runtime_error;
};

TEST(ExitCode, HelperTransportCauseMakesAFailureTwo) {
  const auto transport = std::make_exception_ptr(HelperError::transportFailure("gone"));
  // The wrapper has no status of its own, so the 2 comes from the transport failure it carries.
  EXPECT_EQ(exitCode(WrappedError("mount failed", transport)), 2);
  // Deeper in the chain too.
  EXPECT_EQ(exitCode(WrappedError("outer", std::make_exception_ptr(WrappedError("middle", transport)))), 2);
  // Captured by std::nested_exception inside a handler.
  try {
    throw HelperError::transportFailure("gone");
  } catch (...) {
    // Built within the handler on purpose: outside it there would be no current exception to
    // capture and the cause would be null.
    EXPECT_EQ(exitCode(NestedError("caught")), 2);
  }
  // A helper that answered with a refusal stays 1; a cause never overrides a specific status.
  EXPECT_EQ(exitCode(WrappedError("refused", std::make_exception_ptr(HelperError::helperRefused("no")))), 1);
  // With a null cause the search ends and the general status 1 remains.
  EXPECT_EQ(exitCode(WrappedError("none", nullptr)), 1);
  // An error that carries no cause at all gives a null pointer instead of throwing.
  EXPECT_EQ(errorCause(std::runtime_error("none")), nullptr);
}

TEST(DescribeError, PrefersTheUserText) {
  const auto error = PrivilegeError::unavailable("sudo authentication failed");
  // PrivilegeError has a user description, which is used; the plain runtime_error below has none
  // and falls back to its what() text.
  EXPECT_EQ(describeError(error), *error.errorDescription());
  EXPECT_EQ(describeError(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace tolvane::cli
