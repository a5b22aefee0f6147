/*
 * Starts a child program with its standard streams redirected, waits for it and reports its time,
 * exit status and resource use. runChild prepares the redirections, arguments and environment
 * before the clock starts, then spawns, drains the output and reaps, in that order. runChecked
 * builds on it and turns a nonzero status into an exception.
 */
#include "Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tolvane::bench {

namespace {

// Inherited entries that the overlay also names are left out, so no name appears twice: A=1 and
// B=3 with an overlay of A to 2 give B=3, A=2.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (!overlay.contains(name)) result.push_back(text);
  }
  for (const auto& [name, value] : overlay) result.push_back(name + "=" + value);
  return result;
}

// The pointers borrow from `texts`, which must stay alive and unchanged until the spawn; the
// closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildRun runChild(const ChildCommand& command) {
  int pipeFds[2] = {-1, -1};
  if (command.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.captureOutput) {
    // The copy on descriptor 1 does not inherit close-on-exec, so it survives the exec while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  const std::string errorTarget = command.stderrFile.empty() ? "/dev/null" : command.stderrFile;
  posix_spawn_file_actions_addopen(&actions, 2, errorTarget.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

  auto arguments = command.arguments;
  auto environment = mergedEnvironment(command.environment);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the read loop below would never see the end of the
  // output.
  if (command.captureOutput) ::close(pipeFds[1]);
  if (spawned != 0) {
    if (command.captureOutput) ::close(pipeFds[0]);
    throw std::system_error(spawned, std::generic_category(), "spawn " + command.arguments.front());
  }

  ChildRun run;
  if (command.captureOutput) {
    char buffer[4096];
    // Drained before the wait: a child that filled the pipe would block and never exit.
    for (;;) {
      const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "wait4");
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A child killed by a signal gets 128 plus its number, so SIGKILL (9) gives 137 and counts as a
  // failure in runChecked.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxRssKb = usage.ru_maxrss;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

ChildRun runChecked(const ChildCommand& command, const std::string& what) {
  auto run = runChild(command);
  if (run.exitStatus != 0) {
    std::string message = what + " failed (exit " + std::to_string(run.exitStatus) + ")";
    if (!command.stderrFile.empty()) message += "; see " + command.stderrFile;
    throw std::runtime_error(message);
  }
  return run;
}

}  // namespace tolvane::bench
