#pragma once

#include "app/state/ApplicationUnit.h"
#include "app/state/ResolvedHolder.h"
#include "platform/ProcessTerminator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// A launched application: the processes of its unit, held when it was found. Quitting sends
// SIGTERM to each of them, force quitting SIGKILL; whether they obey is not looked at.
class SystemRunningAppHandle final : public RunningAppHandle {
 public:
  SystemRunningAppHandle(std::string displayName, std::optional<std::string> icon,
                         std::vector<platform::HeldProcessRef> unitProcesses, ProcessTerminator terminator = {})
      : displayName_(std::move(displayName)),
        icon_(std::move(icon)),
        unitProcesses_(std::move(unitProcesses)),
        terminator_(terminator) {}

  [[nodiscard]] std::string displayName() const override { return displayName_; }
  [[nodiscard]] std::optional<std::string> icon() const override { return icon_; }
  void terminate() const override;
  void forceTerminate() const override;

  [[nodiscard]] const std::vector<platform::HeldProcessRef>& unitProcesses() const { return unitProcesses_; }

 private:
  std::string displayName_;
  std::optional<std::string> icon_;
  std::vector<platform::HeldProcessRef> unitProcesses_;
  ProcessTerminator terminator_;
};

// The name of an application without a desktop entry or an id.
inline constexpr std::string_view kUnnamedApplication = "Application";

// Where the pieces of the running-application lookup come from; the defaults read the system.
struct RunningAppSources {
  // The pids listed in a cgroup's cgroup.procs; none when it cannot be read.
  std::function<std::optional<std::vector<std::int32_t>>(const std::string& cgroupPath)> cgroupProcesses;
  std::function<std::optional<std::string>(std::int32_t pid)> cgroupPath;
  std::function<std::optional<std::string>(std::int32_t pid)> launchedDesktopFile;  // GIO_LAUNCHED_DESKTOP_FILE
  std::vector<std::string> dataDirectories;
  std::string locale;

  [[nodiscard]] static RunningAppSources system();
};

// The running application of `unit`, to which process `pid` belongs. Its name is Name= of the
// desktop entry of the unit's application id, else of the entry the process was launched from
// (GIO_LAUNCHED_DESKTOP_FILE, where its environment may be read), else the application id, else
// "Application"; its icon is that entry's Icon=. The unit's processes are held now; each is kept
// only when, once held, it is still in the unit (so a pid reused in between is not taken).
[[nodiscard]] std::shared_ptr<const RunningAppHandle> lookUpRunningApp(const ApplicationUnit& unit, std::int32_t pid,
                                                                       const RunningAppSources& sources);

}  // namespace tolvane::app
