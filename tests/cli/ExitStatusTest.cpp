#include "cli/ExitStatus.h"
#include "core/util/ErrorCause.h"
#include "observability/TolvaneError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane::cli {
namespace {

// Stand-ins with the type and case names the real error types report.
class NamedError : public TolvaneError {
 public:
  NamedError(std::string type, std::string caseName, std::optional<TelemetryProperties> properties = std::nullopt)
      : type_(std::move(type)), case_(std::move(caseName)), properties_(std::move(properties)) {
    setWhat(type_ + "." + case_);
  }
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return "text of " + type_; }
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override { return properties_; }
  [[nodiscard]] std::string_view typeName() const override { return type_; }
  [[nodiscard]] std::string_view caseName() const override { return case_; }

 private:
  std::string type_;
  std::string case_;
  std::optional<TelemetryProperties> properties_;
};

// A use-case error that keeps the error that caused it.
class CausedError : public NamedError, public std::nested_exception {
 public:
  using NamedError::NamedError;
};


CausedError withCause(std::string type, std::string caseName, const NamedError& cause) {
  try {
    throw cause;
  } catch (...) {
    return CausedError(std::move(type), std::move(caseName));
  }
}

TEST(ExitCode, Table) {
  const std::vector<std::pair<NamedError, int>> cases{
      {NamedError("VolumeCreationError", "fullDiskAccessRequired"), 3},
      {NamedError("VolumeCreationError", "invalidPath"), 1},
      {NamedError("VolumeCreationError", "invalidPath", TelemetryProperties{{"reason", std::string("reservedLocation")}}), 4},
      {NamedError("VolumeCreationError", "nameAlreadyExists"), 1},
      {NamedError("MountError", "invalidPath", TelemetryProperties{{"reason", std::string("alreadyMounted")}}), 1},
      {NamedError("MountError", "fullDiskAccessRequired"), 3},
      {NamedError("MountError", "volumeBusy"), 1},
      {NamedError("PrivilegeError", "unavailable"), 9},
      {NamedError("UnmountError", "unmountFailed"), 1},
      {NamedError("HelperError", "fullDiskAccessRequired"), 3},
      {NamedError("HelperError", "reservedLocation"), 4},
      {NamedError("HelperError", "helperRefused"), 1},
      {NamedError("HelperError", "transportFailure"), 2},
      {NamedError("SyncError", "partialSave"), 6},
      {NamedError("SyncError", "networkError"), 6},
      {NamedError("RemoteStorageError", "verificationFailed"), 1},
  };
  for (const auto& [error, status] : cases) {
    SCOPED_TRACE(error.what());
    EXPECT_EQ(exitCode(error), status);
  }
  EXPECT_EQ(exitCode(std::runtime_error("plain")), 1);
}

TEST(ExitCode, HelperTransportCauseMakesAFailureTwo) {
  const NamedError transport("HelperError", "transportFailure");
  // A mount that failed because the helper was unreachable.
  EXPECT_EQ(exitCode(withCause("MountError", "mountFailed", transport)), 2);
  // Deeper in the chain too.
  const CausedError middle = withCause("UnmountError", "unmountFailed", transport);
  try {
    throw middle;
  } catch (...) {
    const CausedError outer("VolumeCreationError", "creationFailed");
    EXPECT_EQ(exitCode(outer), 2);
  }
  // A refusal by a helper that answered stays 1; a cause never overrides a specific status.
  EXPECT_EQ(exitCode(withCause("MountError", "mountFailed", NamedError("HelperError", "helperRefused"))), 1);
  EXPECT_EQ(exitCode(withCause("SyncError", "syncFailed", transport)), 6);
}

// The explicit form: the cause handed over when the error is made, outside any handler.
class KeptCauseError : public NamedError, public HasErrorCause {
 public:
  KeptCauseError(std::string type, std::string caseName, std::exception_ptr cause)
      : NamedError(std::move(type), std::move(caseName)), HasErrorCause(std::move(cause)) {}
};

TEST(ExitCode, CauseKeptExplicitly) {
  const KeptCauseError mount("MountError", "mountFailed",
                             std::make_exception_ptr(NamedError("HelperError", "transportFailure")));
  EXPECT_EQ(exitCode(mount), 2);
  EXPECT_EQ(exitCode(KeptCauseError("MountError", "invalidPath",
                                    std::make_exception_ptr(NamedError("PathValidationError", "reservedLocation")))),
            4);
  EXPECT_EQ(exitCode(KeptCauseError("MountError", "mountFailed", nullptr)), 1);
  EXPECT_EQ(errorCause(std::runtime_error("none")), nullptr);
}

TEST(ExitCode, ReservedLocationFromTheCarriedPathError) {
  EXPECT_EQ(exitCode(withCause("MountError", "invalidPath", NamedError("PathValidationError", "reservedLocation"))), 4);
  EXPECT_EQ(exitCode(withCause("MountError", "invalidPath", NamedError("PathValidationError", "alreadyMounted"))), 1);
}

TEST(DescribeError, PrefersTheUserText) {
  EXPECT_EQ(describeError(NamedError("MountError", "mountFailed")), "text of MountError");
  EXPECT_EQ(describeError(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace tolvane::cli
