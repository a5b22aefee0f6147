#pragma once

#include "app/state/ApplicationUnit.h"
#include "app/state/ResolvedHolder.h"
#include "core/model/VolumeProcess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

// Folds the processes that hold files on a volume into holders: every process of one running
// application (one launch, one unit) into one holder, every other process into a holder of its own.
// The lookups are replaceable; the defaults read /proc, the cgroup tree and the desktop entries.
struct HolderResolver {
  // The process's executable; none when it is gone or not ours to inspect (then it is a plain
  // process).
  std::function<std::optional<std::string>(std::int32_t pid)> executablePath = systemExecutablePath;
  // The process's cgroup (v2) path, from which its application unit is read.
  std::function<std::optional<std::string>(std::int32_t pid)> cgroupPath = systemCgroupPath;
  // The running application of a unit, found from one of its processes; none makes that process
  // a plain one.
  std::function<std::shared_ptr<const RunningAppHandle>(const ApplicationUnit& unit, std::int32_t pid)> runningApp =
      systemRunningApp;
  // Pins a process so the actions can signal it later (none: it has already ended).
  std::function<platform::HeldProcessRef(std::int32_t pid)> holdProcess = systemHoldProcess;

  // The defaults.
  [[nodiscard]] static std::optional<std::string> systemExecutablePath(std::int32_t pid);
  [[nodiscard]] static std::optional<std::string> systemCgroupPath(std::int32_t pid);
  // The desktop entries are looked for where this process's environment said at the first call.
  [[nodiscard]] static std::shared_ptr<const RunningAppHandle> systemRunningApp(const ApplicationUnit& unit,
                                                                                std::int32_t pid);
  [[nodiscard]] static platform::HeldProcessRef systemHoldProcess(std::int32_t pid);

  // The holders, in the order in which each one's key (unit name, or "pid:<pid>") first appears
  // in `processes`. A pid met again outside an application is ignored with all its files.
  [[nodiscard]] std::vector<ResolvedHolder> resolve(const std::vector<VolumeProcess>& processes) const;
};

}  // namespace tolvane::app
