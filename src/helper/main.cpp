/*
 * Entry point of a program that is either the daemon or one of its short-lived children. Logging
 * is installed first so that later steps can report, then the environment decides the mode, and
 * only without a child mode are the command-line arguments read.
 */
#include "helper/ExternalUnmountSaveJob.h"
#include "helper/HelperCrashReporting.h"
#include "helper/HelperDaemon.h"
#include "helper/HelperLog.h"
#include "helper/HelperMode.h"
#include "helper/ReadChild.h"
#include "helper/SaveJobWorkflow.h"
#include "observability/Log.h"
#include "observability/StderrLogger.h"
#include "util/Environment.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tolvane;
using namespace tolvane::helper;

// Sends out buffered log records before the process ends with this status.
int finish(int status) {
  ObservabilityStack::flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon's standard error goes to the journal: a path with a newline must not cut a line.
  ObservabilityStack::install({std::make_shared<StderrLogger>(std::nullopt, LogSeverity::info, [](std::string_view line) {
    StderrLogger::writeToStandardError(HelperLog::escapedLine(line));
  })});
  (void)startHelperCrashReporting();
  // TOLVANE_HELPER_MODE picks a child mode; without it the program is the daemon.
  const auto mode = helperModeFromEnvironment(currentEnvironmentMap());
  // Standard output carries the encoded list to the parent. Any other text there would spoil the
  // JSON.
  if (const auto* read = std::get_if<ExternalUnmountReadRequest>(&mode)) return runReadChild(*read, STDOUT_FILENO);
  if (const auto* save = std::get_if<ExternalUnmountSaveRequest>(&mode)) {
    return finish(ExternalUnmountSaveJob::run(*save, ExternalUnmountSaveJob::standard(saveThroughWorkflow)));
  }
  // Malformed child requests have to end here; falling through would start a second daemon in
  // place of the child.
  if (std::holds_alternative<InvalidSaveRequest>(mode)) {
    Log::shared()->error("TolvaneHelper invoked with an invalid external-unmount-save request");
    return finish(kChildInvalidRequest);
  }
  if (std::holds_alternative<InvalidReadRequest>(mode)) {
    Log::shared()->error("TolvaneHelper invoked with an invalid external-unmount-read request");
    return finish(kChildInvalidRequest);
  }

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto parsed = parseDaemonOptions(arguments);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "TolvaneHelper: %s\nTry 'TolvaneHelper --help'.\n", error->c_str());
    return 64;
  }
  const auto& options = std::get<DaemonOptions>(parsed);
  if (options.help) {
    std::fputs(daemonUsage().c_str(), stdout);
    // The text may still sit in the buffer, so a failed write, as on a full disk, shows only at
    // the flush and gives status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return runDaemon(options);
}
