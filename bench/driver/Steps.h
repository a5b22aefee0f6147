#pragma once

#include <string>
#include <vector>

namespace tolvane::bench {

// `tolvane_bench steps SOURCE COPY [ROUNDS] [STEP]`: our own steps around the transfers, each
// alone over two folders that hold the same tree (COPY made with `cp -a SOURCE COPY`), so their
// cost can be told apart from rclone's: the up-to-date walk, the modes walk after a transfer (as it
// runs after a save, after a copy that takes the source's modes from an earlier walk, and into a
// fresh fill folder), the snapshot journal (manifest, commit) and opening a destination for
// writing. Each step runs ROUNDS
// times (default 15) after one warm-up; prints the median wall and processor time (user, system)
// of each. STEP limits the run to the steps whose name holds it.
int runSteps(const std::vector<std::string>& arguments);

}  // namespace tolvane::bench
