#pragma once

#include <string>
#include <vector>

namespace tolvane::bench {

// One timed operation run in a process of its own, as the tool would run it, so its peak memory is
// its own: "save" (the save workflow up to the point where it would unmount: markers, the journal,
// the upload into the snapshot, "state.json"), "mount" (the mount use case through the sudo
// backend), "unmount" (the unmount use case: save, unmount, copy back).
// Arguments: <op> <volume id> <mount path> <size in MB>. The data directory comes from
// TOLVANE_APP_SUPPORT_DIR. First probes rclone's version, the once-per-process cost every program
// pays before its first transfer, timed apart. Prints "<probe seconds> <own peak RSS kB> <largest
// child's peak RSS kB>" and exits 0 on success; prints the reason on standard error and exits 1
// otherwise.
int runWorker(const std::vector<std::string>& arguments);

}  // namespace tolvane::bench
