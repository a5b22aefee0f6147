/*
 * Prints the registered volumes as a table, by default only the mounted ones. renderTable takes
 * the mount test as a function, so it does no probing of its own; execute passes the real one.
 */
#include "cli/ListCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "frontend/VolumeStatus.h"

namespace tolvane::cli::ListCommand {

std::string renderTable(const std::vector<Volume>& volumes, bool all, const MountPointTest& isMountPoint) {
  std::vector<std::vector<std::string>> rows;
  for (const Volume& volume : volumes) {
    // Tested once per volume, so the filter and the STATE column cannot disagree.
    const bool mounted = isMountPoint(volume.mountPath());
    if (!all && !mounted) continue;
    rows.push_back({volume.url(), volume.sizeLabel(), mounted ? "mounted" : "unmounted", volume.mountPath()});
  }
  return formatTable({"URL", "SIZE", "STATE", "MOUNT PATH"}, rows);
}

async::Task<int> execute(ListOptions options, ParsedCommand command) {
  const CLIDependencies dependencies = CLIDependencies::make(command, false);
  const std::vector<Volume>& volumes = dependencies.volumes;
  printLine(renderTable(volumes, options.all, [](const std::string& path) { return frontend::isMountPoint(path); }));
  co_return ExitStatus::success;
}

}  // namespace tolvane::cli::ListCommand
