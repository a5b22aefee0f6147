#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::helper {

// The daemon's command line. The installed daemon takes none; a test instance names its socket
// and the programs it serves (never taken from the environment), and may stand in for the
// mount tools and the launcher directory.
struct DaemonOptions {
  std::optional<std::string> socketPath;        // --socket PATH
  std::vector<std::string> allowedClients;      // --allow-client PROGRAM (repeatable)
  std::optional<std::string> launcherDirectory; // --launcher-directory DIR
  std::optional<std::string> toolDirectory;     // --tool-directory DIR
  std::optional<std::string> mountProgram;      // --mount-program PATH
  std::optional<std::string> unmountProgram;    // --unmount-program PATH
  std::optional<std::string> rcloneProgram;     // --rclone-program PATH (the save jobs' rclone)
  std::map<std::uint32_t, std::string> userHomes;  // --user-home UID:HOME (instead of the passwd home)
  // --guard-root DIR: the existing volumes a test instance guards at start are those below DIR;
  // without it a test instance (one with --socket) guards only the volumes it mounts itself.
  std::optional<std::string> guardRoot;
  bool logToStandardError = false;              // --log-stderr
  // --fail-put-back (only with --socket): a refused volume is never put back on its path, as when
  // move_mount fails, so a test sees it saved from its detached mount.
  bool failPutBack = false;
  bool help = false;                            // --help, -h: print the options and exit
};

// The text --help prints.
[[nodiscard]] std::string daemonUsage();

// The options, or the text of what is wrong with the command line.
[[nodiscard]] std::variant<DaemonOptions, std::string> parseDaemonOptions(const std::vector<std::string>& arguments);

struct DaemonHooks {
  // Runs once the daemon has stopped accepting after SIGTERM or SIGINT and before it exits: the
  // place where mounted volumes are saved on a service stop or shutdown.
  std::function<void()> afterStopAccepting;
};

// How long a service stop may take to save the mounted volumes: under the unit's TimeoutStopSec
// (300 s), so the daemon lets go of its guards itself before systemd kills it.
inline constexpr int kStopSaveTimeoutSeconds = 270;

// The rclone the save jobs run: --rclone-program, else the build's rclone setting (`buildPath`)
// when that file exists, else /usr/bin/rclone; none when there is none of these.
[[nodiscard]] std::optional<std::string> saveJobRClonePath(const DaemonOptions& options, std::string_view buildPath);

// The descriptor limit the daemon raises its soft limit to at start (the unit's LimitNOFILE as
// well): each guarded volume pins two descriptors for as long as it is mounted.
inline constexpr unsigned long kWantedDescriptorLimit = 65536;
// Raises RLIMIT_NOFILE towards kWantedDescriptorLimit (beyond the hard limit when privileged);
// returns the soft limit in force afterwards.
unsigned long raiseDescriptorLimit();

// Starts the listener, migrates a launcher of the older form, serves until SIGTERM or SIGINT and
// returns the process's exit status.
[[nodiscard]] int runDaemon(const DaemonOptions& options, const DaemonHooks& hooks = {});

}  // namespace tolvane::helper
