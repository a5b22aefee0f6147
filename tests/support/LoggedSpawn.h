#pragma once

// Starting a long-lived program (a daemon under test) with its standard error appended to a log
// file the test reads.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tolvane::test {

// Forks and executes args[0] with `args`; the child's standard error goes to `logPath` (appended).
// Returns the child's pid, or -1 when it could not be forked.
inline pid_t spawnWithStderrTo(std::vector<std::string> args, const std::string& logPath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace tolvane::test
