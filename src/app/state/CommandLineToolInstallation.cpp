/*
 * Asks the helper to install the launcher and turns the result into the confirmation flag or an
 * error report. The blocking `install` runs off the main executor and is settled, so a failure
 * comes back as a value to examine after the await; a cancellation is thrown on instead of being
 * reported.
 */
#include "app/state/CommandLineToolInstallation.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/HelperError.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace tolvane::app {

void CommandLineToolInstallation::install(const frontend::HelperClient& helper) {
  try {
    helper.installCommandLineLauncher();
  } catch (const HelperError& error) {
    // Only a transport failure has its text replaced; other helper errors pass on unchanged.
    if (std::holds_alternative<HelperError::TransportFailure>(error.value())) {
      throw HelperError::transportFailure(std::string(kNoAnswerMessage));
    }
    throw;
  }
}

async::Task<void> installCommandLineTool(std::shared_ptr<VolumeOngoingOperations> operations,
                                         std::shared_ptr<ErrorReporting> errorReporter,
                                         std::shared_ptr<const frontend::HelperClient> helper) {
  if (!helper) {
    helper = std::make_shared<const frontend::HelperClient>(
        frontend::HelperClient::live(CommandLineToolInstallation::kTimeout));
  }
  // The strong references are dropped before the wait, so a pending request does not keep the
  // operations or the reporter alive; whichever is gone afterwards is skipped.
  const std::weak_ptr<VolumeOngoingOperations> weakOperations = operations;
  const std::weak_ptr<ErrorReporting> weakReporter = errorReporter;
  operations.reset();
  errorReporter.reset();
  auto ask = [helper] { CommandLineToolInstallation::install(*helper); };
  auto asking = async::offMain(std::move(ask));
  const async::Settled<void> asked = co_await async::settle(asking);
  if (asked.is<async::Cancelled>()) asked.rethrowIfFailed();
  const std::exception_ptr failure = asked.error();
  if (!failure) {
    if (auto ops = weakOperations.lock()) ops->commandLineToolInstalled.set(true);
    co_return;
  }
  if (auto reporter = weakReporter.lock()) {
    reportUseCaseError(*reporter, failure, std::string(CommandLineToolInstallation::kOperationName));
  }
}

}  // namespace tolvane::app
