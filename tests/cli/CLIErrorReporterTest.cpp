/*
 * Checks what the command-line error reporter does with a reported exception: print it, pass it to
 * telemetry, and remember it for the exit code. Rig replaces the printer and the telemetry handler
 * with lists, so each test reports an error and then looks at both lists and at lastExitCode().
 */
#include "cli/CLIErrorReporter.h"
#include "core/errors/MountError.h"
#include "core/errors/SyncError.h"

#include <gtest/gtest.h>

namespace tolvane::cli {
namespace {

// The callbacks capture this, so a Rig must stay where it was built and not be copied or moved.
// The lists and the flag come first because the members after them use them.
struct Rig {
  std::vector<std::string> printed;
  std::vector<std::string> tracked;
  bool consent = true;
  // Consent is asked for through a callback, so a test can change the flag after construction.
  std::shared_ptr<TelemetryService> service = std::make_shared<TelemetryService>(
      [this] { return consent; },
      TelemetryHandler{{},
                       [this](const std::exception& error, const OptionalProperties& properties,
                              const OptionalContexts& contexts, const OptionalAttachment&) {
                         // Flattens an event to message, property count and first context key. One
                         // property under a use case gives "...|1|useCase", and missing properties
                         // count as 0.
                         tracked.push_back(std::string(error.what()) + "|" +
                                           std::to_string(properties ? properties->size() : 0) + "|" +
                                           (contexts ? contexts->front().key : ""));
                       },
                       {}});
  CLIErrorReporter reporter{[this](std::string_view m) { printed.emplace_back(m); }, [this] { return service; }};
};

TEST(CLIErrorReporter, PrintsKeepsAndTracks) {
  Rig rig;
  EXPECT_EQ(rig.reporter.lastExitCode(), 0);
  const SyncError failure = SyncError::partialSave();
  rig.reporter.report(std::make_exception_ptr(failure), ErrorContext::useCase("mount"), std::nullopt,
                      TelemetryProperties{{"volume_id", std::string("ABC")}}, std::nullopt, false);
  // The terminal gets the error's description, while telemetry gets what().
  EXPECT_EQ(rig.printed, (std::vector<std::string>{*failure.errorDescription()}));
  EXPECT_EQ(rig.tracked, (std::vector<std::string>{std::string(failure.what()) + "|1|useCase"}));
  EXPECT_EQ(rig.reporter.lastExitCode(), 6);
}

TEST(CLIErrorReporter, SilentIsNotPrintedButStillEndsTheCommand) {
  Rig rig;
  // Two separate reasons for silence: without consent nothing is tracked, and the final true
  // argument suppresses the printing. The exit code is 1 regardless.
  rig.consent = false;
  rig.reporter.report(std::make_exception_ptr(std::runtime_error("x")), ErrorContext::useCase("create"), std::nullopt, std::nullopt,
                      std::nullopt, true);
  EXPECT_TRUE(rig.printed.empty());
  EXPECT_TRUE(rig.tracked.empty());
  EXPECT_EQ(rig.reporter.lastExitCode(), 1);
}

// The warning about a previous mount that ended without an unmount is printed and tracked, but the
// mount goes on: it never decides the command's status, and an earlier failure stays the last.
TEST(CLIErrorReporter, AWarningIsToldButIsNoFailure) {
  Rig rig;
  const MountError warning = MountError::externalUnmountWithDataLoss(Timestamp{}, std::nullopt, false);
  rig.reporter.report(std::make_exception_ptr(warning), ErrorContext::useCase("mount"), std::nullopt, std::nullopt,
                      std::nullopt, false);
  EXPECT_EQ(rig.printed, (std::vector<std::string>{*warning.errorDescription()}));
  EXPECT_EQ(rig.tracked.size(), 1u);
  // A warning is stored apart from errors, so the exit code stays 0.
  EXPECT_FALSE(rig.reporter.lastError());
  EXPECT_TRUE(rig.reporter.lastWarning());
  EXPECT_EQ(rig.reporter.lastExitCode(), 0);

  rig.reporter.report(std::make_exception_ptr(SyncError::partialSave()), ErrorContext::useCase("mount"), std::nullopt,
                      std::nullopt, std::nullopt, false);
  // The same warning after a real failure must not reset the status, so the 6 from the partial
  // save stands.
  rig.reporter.report(std::make_exception_ptr(warning), ErrorContext::useCase("mount"), std::nullopt, std::nullopt,
                      std::nullopt, false);
  EXPECT_EQ(rig.reporter.lastExitCode(), 6);
}

}  // namespace
}  // namespace tolvane::cli
