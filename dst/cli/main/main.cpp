#include "cli/CliMain.h"

#include <cstdlib>

int main(int argc, char** argv) {
  // exit, not return: the telemetry's exit handler runs on every way out.
  std::exit(tolvane::cli::cliMain(argc, argv));
}
