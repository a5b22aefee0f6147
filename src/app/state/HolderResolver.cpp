/*
 * Sorts the processes in one pass and builds the holders in a second. The first pass asks the
 * lookups about each process, files it under an application's unit name or under its own pid, and
 * notes each new key in order. The second walks those keys and moves the collected data out of the
 * two maps into the result. The static functions are the default lookups; resolve calls them only
 * through the struct's function members, so replaced ones take full effect.
 */
#include "app/state/HolderResolver.h"

#include "app/state/SystemRunningAppHandle.h"
#include "platform/ProcFs.h"
#include "platform/ProcessExecutablePath.h"

#include <map>
#include <set>
#include <unordered_map>

namespace tolvane::app {

std::optional<std::string> HolderResolver::systemExecutablePath(std::int32_t pid) {
  return ProcessExecutablePath::path(pid);
}

std::optional<std::string> HolderResolver::systemCgroupPath(std::int32_t pid) { return platform::readCgroupPath(pid); }

std::shared_ptr<const RunningAppHandle> HolderResolver::systemRunningApp(const ApplicationUnit& unit, std::int32_t pid) {
  // Built once, on the first call, and shared by later ones; C++ makes this initialization
  // thread-safe.
  static const RunningAppSources sources = RunningAppSources::system();
  return lookUpRunningApp(unit, pid, sources);
}

platform::HeldProcessRef HolderResolver::systemHoldProcess(std::int32_t pid) {
  auto held = platform::HeldProcess::open(pid);
  // A process that can no longer be opened gives a null reference, which resolve leaves out of the
  // holder while still listing the pid.
  if (!held) return nullptr;
  return std::make_shared<const platform::HeldProcess>(std::move(*held));
}

// For pids 10 (unit A), 20 (no application) and 11 (unit A), the keys are A and "pid:20", and the
// result is A with pids 10 and 11, then a holder for 20.
std::vector<ResolvedHolder> HolderResolver::resolve(const std::vector<VolumeProcess>& processes) const {
  struct Application {
    std::shared_ptr<const RunningAppHandle> handle;
    std::vector<std::int32_t> pids;
    std::vector<std::string> files;
    // Only detects repeats; `files` keeps the paths in the order they were first met, which a set
    // would lose.
    std::set<std::string> filesSeen;
    bool hasWorkingDirectory = false;
    std::vector<platform::HeldProcessRef> held;
  };
  // The maps iterate in sorted order, so the order of first appearance has to be kept apart from
  // them.
  std::vector<std::string> keyOrder;
  std::map<std::string, Application> applications;
  std::map<std::string, ResolvedHolder> processHolders;
  // Each pid is held once per resolution, however often it is listed.
  std::unordered_map<std::int32_t, platform::HeldProcessRef> heldByPid;
  const auto hold = [&](std::int32_t pid) {
    // A new entry starts out null and stays so when the process cannot be held or no holdProcess
    // is set. The null is remembered as well, so a pid that failed is not tried again.
    const auto [found, inserted] = heldByPid.try_emplace(pid);
    if (inserted && holdProcess) found->second = holdProcess(pid);
    return found->second;
  };

  for (const auto& process : processes) {
    std::shared_ptr<const RunningAppHandle> handle;
    std::optional<ApplicationUnit> unit;
    // Only whether a path comes back matters; the path itself is not used. Any lookup that is
    // unset or finds nothing leaves `handle` null, and the process becomes a holder of its own.
    if (executablePath && executablePath(process.pid)) {
      if (const auto path = cgroupPath ? cgroupPath(process.pid) : std::nullopt) unit = ApplicationUnit::fromCgroupPath(*path);
      // Asked for every process of a unit, also when the unit is known already.
      if (unit && runningApp) handle = runningApp(*unit, process.pid);
    }
    // A handle is only ever set when `unit` is, so unit->name can be read here.
    if (handle) {
      auto [found, inserted] = applications.try_emplace(unit->name);
      Application& application = found->second;
      // The first process of a unit supplies the handle used for the name and icon; handles found
      // for later ones only decide that they belong to it.
      if (inserted) {
        keyOrder.push_back(unit->name);
        application.handle = handle;
      }
      application.pids.push_back(process.pid);
      if (auto held = hold(process.pid)) application.held.push_back(std::move(held));
      for (const auto& file : process.openFiles) {
        if (application.filesSeen.insert(file).second) application.files.push_back(file);
      }
      if (!process.workingDirectories.empty()) application.hasWorkingDirectory = true;
      continue;
    }
    const std::string key = "pid:" + std::to_string(process.pid);
    if (processHolders.contains(key)) continue;
    keyOrder.push_back(key);
    ResolvedHolder holder{.id = key,
                          .displayName = process.command,
                          .icon = std::nullopt,
                          .holderPIDs = {process.pid},
                          .openFiles = process.openFiles,
                          .hasWorkingDirectory = !process.workingDirectories.empty(),
                          .processType = ProcessType::process(),
                          .heldProcesses = {}};
    if (auto held = hold(process.pid)) holder.heldProcesses.push_back(std::move(held));
    processHolders.emplace(key, std::move(holder));
  }

  std::vector<ResolvedHolder> holders;
  holders.reserve(keyOrder.size());
  for (const auto& key : keyOrder) {
    if (const auto found = applications.find(key); found != applications.end()) {
      Application& application = found->second;
      // The moves empty the map's entry. That is fine because a key enters keyOrder only when its
      // entry is new, so no entry is visited twice.
      holders.push_back({.id = key,
                         .displayName = application.handle->displayName(),
                         .icon = application.handle->icon(),
                         .holderPIDs = std::move(application.pids),
                         .openFiles = std::move(application.files),
                         .hasWorkingDirectory = application.hasWorkingDirectory,
                         .processType = ProcessType::app(application.handle),
                         .heldProcesses = std::move(application.held)});
      continue;
    }
    // Each key was recorded together with an entry in one of the maps, so one not found among the
    // applications is here and at() does not throw.
    holders.push_back(std::move(processHolders.at(key)));
  }
  return holders;
}

}  // namespace tolvane::app
