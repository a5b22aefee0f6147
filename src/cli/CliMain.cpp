#include "cli/CliMain.h"

#include "async/LoopExecutor.h"
#include "async/RunTask.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Reexec.h"
#include "cli/Terminal.h"
#include "core/model/BuildSettings.h"
#include "observability/Log.h"

#include <csignal>
#include <iostream>

namespace tolvane::cli {

int cliMain(int argc, char** argv) {
  reexecAsInvokingUser(argc, argv);
  // A reader that went away ("tolvane unmount X 2>&1 | head -1") must not end the tool in the
  // middle of a save: a write to a closed standard stream fails with EPIPE and is dropped (the log
  // file still gets its lines). Children start with the default disposition again.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  CommandLine commandLine(std::string(EnvironmentVariables::VERSION));
  ParseOutcome outcome = commandLine.parse(arguments, std::cout, std::cerr);
  if (!outcome.command) return outcome.exitStatus;

  int status = ExitStatus::failure;
  try {
    async::LoopExecutor executor;
    try {
      status = async::runTask(executor, [&outcome] { return runCommand(*outcome.command); });
    } catch (...) {
      executor.run();
      throw;
    }
    // Work the command left behind (a volume's icon being written) ends before the process does.
    executor.run();
  } catch (const CommandExit& exit) {
    status = exit.status();
  } catch (const std::exception& error) {
    printError(describeError(error));
    status = ExitStatus::failure;
  }
  Log::shared()->flush();
  return status;
}

}  // namespace tolvane::cli
