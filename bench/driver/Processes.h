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
  // wait4's peak resident set (kB). Not the child's own: a spawned child starts with this
  // process's peak carried over its exec, and its reaped children's peaks are folded in.
  long maxRssKb = 0;
  // Processor time (user and system) of the child and the children it reaped.
  double cpuSeconds = 0;
  std::string output;
};

struct ChildCommand {
  std::vector<std::string> arguments;  // arguments[0] is the program (a path, or a name on PATH)
  std::map<std::string, std::string> environment;  // set on top of this process's environment
  bool captureOutput = false;
  // Standard error goes here (appended); /dev/null when empty.
  std::string stderrFile;
};

// Runs the child and waits for it. Throws std::system_error when it cannot be started.
ChildRun runChild(const ChildCommand& command);

// Runs the child and throws std::runtime_error (with `what`) unless it exits 0.
ChildRun runChecked(const ChildCommand& command, const std::string& what);

}  // namespace tolvane::bench
