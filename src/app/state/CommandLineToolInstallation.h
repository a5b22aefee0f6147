#pragma once

#include "app/state/VolumeOngoingOperations.h"
#include "async/Task.h"
#include "frontend/HelperCalls.h"
#include "usecases/ErrorReporting.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace tolvane::app {

// The menu's "Install Command Line tool…": the helper writes the `tolvane` launcher as root; the
// app only asks and tells the user how it went.
struct CommandLineToolInstallation {
  static constexpr std::string_view kOperationName = "Installing command line tool";
  // Every way of not getting a reply reads the same to the user.
  static constexpr std::string_view kNoAnswerMessage = "No answer from Tolvane Helper, reboot app to fix.";
  // Where the helper puts the launcher (the helper's own CommandLineLauncher::installPath; the
  // app does not link the helper, a test pins the two together). The confirmation names it.
  static constexpr std::string_view kLauncherPath = "/usr/local/bin/tolvane";
  static constexpr std::chrono::seconds kTimeout{10};

  // The helper's installation through the front end; blocks. A reply with a message is a failure
  // chosen by its code (HelperError); no reply at all is a transport failure with kNoAnswerMessage.
  static void install(const frontend::HelperClient& helper);
};

// Runs the installation off the main executor; on success raises `commandLineToolInstalled`
// (which shows the confirmation), otherwise reports the failure under kOperationName. Never
// fails. Without a helper client: the helper's socket with a 10-second limit.
[[nodiscard]] async::Task<void> installCommandLineTool(std::shared_ptr<VolumeOngoingOperations> operations,
                                                       std::shared_ptr<ErrorReporting> errorReporter,
                                                       std::shared_ptr<const frontend::HelperClient> helper = nullptr);

}  // namespace tolvane::app
