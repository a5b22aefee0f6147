// The busy-volume prompt wired as the tool wires it, for a volume at a given mount path:
//   tolvane_busy_prompt_probe <mount path> <name>
// Prints the outcome and then the terminal mode of standard input.
#include "async/LoopExecutor.h"
#include "async/RunTask.h"
#include "cli/BusyVolumePrompt.h"
#include "cli/Terminal.h"
#include "platform/ProcessTerminator.h"
#include "frontend/VolumeHolders.h"
#include "support/TerminalMode.h"

#include <unistd.h>

#include <string>

using namespace tolvane;
using namespace tolvane::cli;

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const Volume volume(Uuid::random(), VolumeSize{16}, argv[1], std::string(argv[2]));
  CLIBusyResolver resolver(
      false, frontend::liveHolderListing(),
      std::make_shared<TerminalInput>(0),
      [](const std::vector<std::int32_t>& pids, int signal) {
        return ProcessTerminator{std::chrono::milliseconds(100)}.terminate(pids, signal);
      },
      std::chrono::seconds(1), [](std::string_view text) { printLine(text); }, isStandardOutputTerminal());
  async::LoopExecutor executor;
  const auto outcome = async::runTask(executor, [&] { return resolver.resolve(volume); });
  printLine(outcome == BusyVolumeOutcome::clear ? "outcome clear" : "outcome cancelled");
  printLine(test::modeText(0));
  return 0;
}
