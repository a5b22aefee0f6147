#pragma once

#include "platform/ChildProcess.h"
#include "util/Environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// How an rclone child starts: from an argument vector (never a shell), in a process group of its
// own, so a kill reaches anything it started, with the null device as standard input. Standard
// output and standard error are each either a pipe (read by the caller) or the null device. The
// rest (no inherited descriptor, default signals, the working directory) is
// platform::ChildProcess's.
struct RCloneChildProcess {
  struct Spec {
    std::filesystem::path executable;
    std::vector<std::string> arguments;    // without the program name
    std::vector<std::string> environment;  // "NAME=value", the child's whole environment
    bool pipeStdout = false;
    bool pipeStderr = false;
    // Set when a location is relative: it names the caller's working directory, so the child keeps
    // it. Otherwise the child starts in the root.
    bool keepWorkingDirectory = false;
    // A folder this process holds open, which the child starts in and names ".": it reads exactly
    // that folder, whatever any path to it leads to meanwhile.
    std::optional<int> workingDirectoryDescriptor{};
  };

  [[nodiscard]] static platform::SpawnRequest request(const Spec& spec);
  // Throws std::system_error with the errno of the failed spawn (for instance ENOENT).
  [[nodiscard]] static platform::ChildProcess spawn(const Spec& spec);
};

}  // namespace tolvane
