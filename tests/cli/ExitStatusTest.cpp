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

struct StatusCase {
  const char* name;
  std::function<int()> status;
  int expected;
};

template <typename Error>
std::function<int()> statusOf(Error error) {
  return [error] { return exitCode(error); };
}

TEST(ExitCode, Table) {
  const std::vector<StatusCase> cases{
      {"creation fda", statusOf(VolumeCreationError::fullDiskAccessRequired("/p")), 3},
      {"creation reserved", statusOf(VolumeCreationError::invalidPath(PathValidationError::reservedLocation())), 4},
      {"creation mounted", statusOf(VolumeCreationError::invalidPath(PathValidationError::alreadyMounted("/p"))), 1},
      {"creation refused", statusOf(VolumeCreationError::helperRefused("no")), 1},
      {"creation failed", statusOf(VolumeCreationError::creationFailed("no")), 1},
      // Made from the helper's transport failure, they keep it as their cause: the helper was unreachable.
      {"mount from transport", statusOf(MountError::fromHelperError(HelperError::transportFailure("gone"), "/p")), 2},
      {"creation from transport", statusOf(VolumeCreationError(HelperError::transportFailure("gone"), "/p")), 2},
      {"creation from refusal", statusOf(VolumeCreationError(HelperError::helperRefused("no"), "/p")), 1},
      {"mount reserved", statusOf(MountError::invalidPath(PathValidationError::reservedLocation())), 4},
      {"mount already mounted", statusOf(MountError::invalidPath(PathValidationError::alreadyMounted("/p"))), 1},
      {"mount fda", statusOf(MountError::fullDiskAccessRequired("/p")), 3},
      {"mount from helper reserved", statusOf(MountError::fromHelperError(HelperError::reservedLocation("r"), "/p")), 4},
      {"mount busy", statusOf(MountError::volumeBusy(std::nullopt)), 1},
      {"privilege", statusOf(PrivilegeError::unavailable("sudo authentication failed")), 9},
      {"unmount", statusOf(UnmountError::helperRefused("no")), 1},
      {"helper fda", statusOf(HelperError::fullDiskAccessRequired("m")), 3},
      {"helper reserved", statusOf(HelperError::reservedLocation("m")), 4},
      {"helper refused", statusOf(HelperError::helperRefused("m")), 1},
      {"helper transport", statusOf(HelperError::transportFailure("m")), 2},
      {"sync partial", statusOf(SyncError::partialSave()), 6},
      {"sync network", statusOf(SyncError::networkError()), 6},
      {"plain", statusOf(std::runtime_error("plain")), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status(), c.expected) << c.name;
}

// A use-case error that keeps the error it was made from.
class WrappedError : public std::runtime_error, public HasErrorCause {
 public:
  WrappedError(const char* text, std::exception_ptr cause) : std::runtime_error(text), HasErrorCause(std::move(cause)) {}
};

class NestedError : public std::runtime_error, public std::nested_exception {
 public:
  using std::runtime_error::runtime_error;
};

TEST(ExitCode, HelperTransportCauseMakesAFailureTwo) {
  const auto transport = std::make_exception_ptr(HelperError::transportFailure("gone"));
  EXPECT_EQ(exitCode(WrappedError("mount failed", transport)), 2);
  // Deeper in the chain too.
  EXPECT_EQ(exitCode(WrappedError("outer", std::make_exception_ptr(WrappedError("middle", transport)))), 2);
  // Captured by std::nested_exception inside a handler.
  try {
    throw HelperError::transportFailure("gone");
  } catch (...) {
    EXPECT_EQ(exitCode(NestedError("caught")), 2);
  }
  // A helper that answered with a refusal stays 1; a cause never overrides a specific status.
  EXPECT_EQ(exitCode(WrappedError("refused", std::make_exception_ptr(HelperError::helperRefused("no")))), 1);
  EXPECT_EQ(exitCode(WrappedError("none", nullptr)), 1);
  EXPECT_EQ(errorCause(std::runtime_error("none")), nullptr);
}

TEST(DescribeError, PrefersTheUserText) {
  const auto error = PrivilegeError::unavailable("sudo authentication failed");
  EXPECT_EQ(describeError(error), *error.errorDescription());
  EXPECT_EQ(describeError(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace tolvane::cli
