#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::bench {

// One finished child process: how long it took from spawn to reap, and what it used.
struct ChildRun {
  double seconds = 0;
  int exitStatus = -1;
  // Peak resident set of the child itself and of the largest of its own children (kB), from the
  // rusage wait4 returns: the kernel folds the children's peak into the child's figure, so the
  // driver's workers report their own split on standard output as well.
  long maxRssKb = 0;
  std::string output;
};

struct ChildSpec {
  std::vector<std::string> arguments;  // arguments[0] is the program (a path, or a name on PATH)
  std::map<std::string, std::string> environment;  // set on top of this process's environment
  bool captureOutput = false;
  // Standard error goes here (appended); /dev/null when empty.
  std::string stderrFile;
};

// Runs the child and waits for it. Throws std::system_error when it cannot be started.
ChildRun runChild(const ChildSpec& spec);

// Runs the child and throws std::runtime_error (with `what`) unless it exits 0.
ChildRun runChecked(const ChildSpec& spec, const std::string& what);

}  // namespace tolvane::bench
