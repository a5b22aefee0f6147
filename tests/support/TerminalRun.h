#pragma once

#include "support/ProcessRun.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

// Runs `argv` with exactly `env` on a pty (its controlling terminal) and answers each prompt in
// turn: the answer is typed once the prompt's text has appeared. Everything the program wrote to
// the terminal lands in `out`. A suite using this links `util` (forkpty).
inline ProcessOutput runOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   const std::vector<std::pair<std::string, std::string>>& answers) {
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  test::ProcessOutput output;
  std::size_t next = 0;
  std::size_t answeredUpTo = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 60000) <= 0) break;
    char buffer[1024];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child closed the terminal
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
  int status = 0;
  ::waitpid(child, &status, 0);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

}  // namespace tolvane::test
