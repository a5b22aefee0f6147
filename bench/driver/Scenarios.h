#pragma once

#include "Results.h"

#include <filesystem>
#include <string>

namespace tolvane::bench {

struct Settings {
  // A tmpfs of our own: the data sets, the volumes' folders, the logs.
  std::filesystem::path scratch;
  // The folder that holds the data directory and the baselines' destinations (the scratch by
  // default; a folder on disk shows what the flushes to stable storage cost).
  std::filesystem::path stateRoot;
  std::filesystem::path tool;  // the built `tolvane`, for list and info
  std::filesystem::path self;  // this program, started again for every timed operation
  int runs = 5;
  int listRuns = 21;
  bool small = true;
  bool large = true;
  // The 200,000-file tree, beside the small tree (opt-in: it takes several minutes).
  bool huge = false;
  // Row 6: list and info over 200 volumes, and the start-up alone (with both trees, or alone).
  bool list = true;
  // rclone alone with our flags and one change at a time (--only levers), nothing else.
  bool levers = false;
  // With --only levers: only the variants whose name holds this text (and our flags as they are).
  std::string leverFilter;
  // The state lives on a disk (--state): the baselines then flush their copy (`sync -f`) as the
  // save flushes the snapshot, so both sides pay for durability.
  bool flushBaselines = false;
};

// Writes `count` volumes "vol-000", "vol-001", ... (folders below `volumesRoot`, not created) into
// the repository of `dataDirectory` through the repository class the programs use.
void writeRepository(const std::filesystem::path& dataDirectory, const std::filesystem::path& volumesRoot, int count);

// Builds the data sets, runs every measurement with a warm-up and `runs` timed runs, interleaving
// the contenders run by run. Leaves no mount of its own behind, even when it fails.
Report runAll(const Settings& settings);

}  // namespace tolvane::bench
