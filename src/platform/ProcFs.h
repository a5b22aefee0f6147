#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// Readers of /proc/<pid>/... . Each gives none when the process is gone or may not be read.

// The executable's path as the kernel reports it (raw bytes; " (deleted)" when it was replaced).
[[nodiscard]] std::optional<std::string> readExecutablePath(pid_t pid);

// The argument vector (raw bytes); empty for a kernel thread.
[[nodiscard]] std::optional<std::vector<std::string>> readCommandLine(pid_t pid);

// The environment the process started with, "NAME=value" entries (raw bytes). Readable only for
// one's own processes (or as root).
[[nodiscard]] std::optional<std::vector<std::string>> readEnvironment(pid_t pid);

// The value of `name` in such entries; none when it is not set. The first entry wins, as getenv.
[[nodiscard]] std::optional<std::string> environmentValue(const std::vector<std::string>& entries, std::string_view name);

// The cgroup v2 path (the "0::" line), such as "/user.slice/user-1000.slice/user@1000.service/
// app.slice/app-org.example.Editor-1234.scope".
[[nodiscard]] std::optional<std::string> readCgroupPath(pid_t pid);

struct ProcessStat {
  char state = '?';                 // R, S, D, Z, T, ...
  pid_t parent = 0;
  std::uint64_t startTimeTicks = 0;  // since boot, in clock ticks: with the pid, names one process

  friend bool operator==(const ProcessStat&, const ProcessStat&) = default;
};

[[nodiscard]] std::optional<ProcessStat> readProcessStat(pid_t pid);

}  // namespace tolvane::platform
