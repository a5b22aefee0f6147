/*
 * Turns an application unit and a pid into a handle that names the application and signals its
 * processes. lookUpRunningApp takes the pids of the unit's cgroup, opens each and checks its
 * membership again, then settles name and icon from desktop entries. RunningAppSources supplies
 * these readings as replaceable functions. The handle later signals the processes held at lookup,
 * so ones the unit starts afterwards are not reached.
 */
#include "app/state/SystemRunningAppHandle.h"

#include "app/state/DesktopEntry.h"
#include "platform/MountTable.h"
#include "platform/ProcFs.h"
#include "util/FileIO.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tolvane::app {
namespace {

// Where the unified (v2) hierarchy is mounted: /sys/fs/cgroup on most systems, a subfolder of it
// on hybrid ones.
std::string cgroupRoot() {
  // Worked out on the first call and kept while the process runs, so a hierarchy mounted later is
  // not noticed.
  static const std::string root = [] {
    for (const auto& entry : MountTable::current()) {
      // A mount with another root shows just a subtree, and a full cgroup path appended to it
      // would name the wrong folder.
      if (entry.fileSystemType == "cgroup2" && entry.root == "/") return entry.mountPoint;
    }
    return std::string("/sys/fs/cgroup");
  }();
  return root;
}

std::optional<std::vector<std::int32_t>> readCgroupProcesses(const std::string& cgroupPath) {
  std::error_code error;
  const auto content = readWholeFile(cgroupRoot() + cgroupPath + "/cgroup.procs", error);
  if (!content) return std::nullopt;
  std::vector<std::int32_t> pids;
  std::size_t start = 0;
  while (start < content->size()) {
    auto end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    std::int32_t pid = 0;
    const auto [ptr, ec] = std::from_chars(content->data() + start, content->data() + end, pid);
    // The whole line must be a positive number: "12x" stops before the end and is dropped, as are
    // an empty line and 0.
    if (ec == std::errc() && ptr == content->data() + end && pid > 0) pids.push_back(pid);
    start = end + 1;
  }
  return pids;
}

}  // namespace

void SystemRunningAppHandle::terminate() const { (void)terminator_.terminateHeld(unitProcesses_, SIGTERM); }

void SystemRunningAppHandle::forceTerminate() const { (void)terminator_.terminateHeld(unitProcesses_, SIGKILL); }

RunningAppSources RunningAppSources::system() {
  return {
      .cgroupProcesses = readCgroupProcesses,
      .cgroupPath = [](std::int32_t pid) { return platform::readCgroupPath(pid); },
      .launchedDesktopFile = [](std::int32_t pid) -> std::optional<std::string> {
        const auto environment = platform::readEnvironment(pid);
        if (!environment) return std::nullopt;
        return platform::environmentValue(*environment, "GIO_LAUNCHED_DESKTOP_FILE");
      },
      .dataDirectories = DesktopEntry::dataDirectories(),
      .locale = DesktopEntry::messagesLocale(),
  };
}

std::shared_ptr<const RunningAppHandle> lookUpRunningApp(const ApplicationUnit& unit, std::int32_t pid,
                                                         const RunningAppSources& sources) {
  std::vector<std::int32_t> pids = sources.cgroupProcesses(unit.cgroupPath).value_or(std::vector<std::int32_t>{});
  // Covers a list that was unreadable or misses the caller's process; the added pid still has to
  // pass the membership check below.
  if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  std::vector<platform::HeldProcessRef> held;
  for (const auto member : pids) {
    auto process = platform::HeldProcess::open(member);
    // Looked at after the pidfd is open: if the pid is still in the unit now, the pidfd names a
    // process of the unit, whatever happened to the number before.
    if (!process || sources.cgroupPath(member) != unit.cgroupPath) continue;
    held.push_back(std::make_shared<const platform::HeldProcess>(std::move(*process)));
  }

  auto entry = DesktopEntry::find(unit.applicationID, sources.dataDirectories, sources.locale);
  // An entry without a name gives way just to a launched entry that has one. Otherwise it stays,
  // so its icon is still used beside the application id as name.
  if (!entry || !entry->name) {
    if (const auto file = sources.launchedDesktopFile(pid)) {
      if (auto launched = DesktopEntry::read(*file, sources.locale); launched && launched->name) entry = launched;
    }
  }
  std::string name = entry && entry->name ? *entry->name : unit.applicationID;
  if (name.empty()) name = kUnnamedApplication;
  return std::make_shared<const SystemRunningAppHandle>(std::move(name), entry ? entry->icon : std::nullopt,
                                                        std::move(held));
}

}  // namespace tolvane::app
