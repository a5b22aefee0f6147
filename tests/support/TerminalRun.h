#pragma once

#include "support/ProcessRun.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

// Runs `argv` with exactly `env` on a fresh pty (its controlling terminal), in `directory` (the
// test's own when empty), and answers each prompt in turn: the answer is typed once the prompt's
// text has appeared. Everything the program wrote to the terminal lands in `out`. A suite using
// this links `util` (forkpty).
inline ProcessOutput runOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   const std::vector<std::pair<std::string, std::string>>& answers = {},
                                   const std::filesystem::path& directory = {}) {
  detail::Exec exec(argv, env);
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return {};
  if (child == 0) {
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ProcessOutput output;
  std::size_t next = 0;
  std::size_t answeredUpTo = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // Mounting and saving may keep a tool quiet for a long while.
    if (::poll(&fd, 1, 120000) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program and its children closed the terminal
    output.out.append(buffer, static_cast<std::size_t>(got));
    if (next < answers.size()) {
      const auto at = output.out.find(answers[next].first, answeredUpTo);
      if (at != std::string::npos) {
        answeredUpTo = at + answers[next].first.size();
        const std::string line = answers[next].second + "\n";
        (void)::write(master, line.data(), line.size());
        ++next;
      }
    }
  }
  ::close(master);
  output.status = detail::statusOf(child);
  return output;
}

}  // namespace tolvane::test
