/*
 * Builds the opener's command line in `arguments` and spawns it from `reveal`, which returns as
 * soon as the child is started. Each early return first releases whatever spawn structures were
 * already initialised.
 */
#include "cli/CLIFileRevealer.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace tolvane::cli {

std::vector<std::string> CLIFileRevealer::arguments(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).lexically_normal();
  // A trailing slash leaves an empty last component that must go first: "/home/u/Work/" becomes
  // "/home/u/Work" and then gives "/home/u", where one step alone would give the folder itself.
  if (!folder.has_filename()) folder = folder.parent_path();
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty()) parent = "/";
  return {std::string(kOpenerPath), parent.string()};
}

void CLIFileRevealer::reveal(const std::string& path) {
  if (environment_.isCLITesting()) return;
  // `pointers` refers into these strings, so the vector must stay alive and unchanged until the
  // spawn call has returned.
  const std::vector<std::string> argv = arguments(path);
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return;
  }
  // Its own session, so the terminal's signals do not reach it; quiet, so it does not write over
  // the tool's result lines.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  (void)::posix_spawn(&child, pointers[0], &actions, &attributes, pointers.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
}

}  // namespace tolvane::cli
