#pragma once

#include "core/model/Volume.h"
#include "observability/Telemetry.h"
#include "util/DateTime.h"
#include "util/Uuid.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::app {

// The start-up sweep of support containers under "sync" whose volume no longer exists. A container
// may hold the only copy of a volume's content, so the sweep deletes nothing it cannot be sure of:
// it skips entirely after a failed load (the empty list then says nothing about what is stored)
// and when the repository cannot be read again right before the sweep; a volume another process
// stored after the app's load (the tool creating one) keeps its container; and an orphan whose
// snapshot holds content with a restore or mirror marker pending is moved to "recovered" rather
// than deleted. Runs synchronously on the main executor, once per launch.
struct OrphanContainerPrune {
  struct Inputs {
    // Whether the app's load of the repository succeeded.
    bool loadSucceeded = false;
    // The volumes the app loaded (or holds in its store).
    std::vector<Uuid> loadedVolumeIDs;
    // Reads the stored list again, just before the sweep; throws when it cannot.
    std::function<std::vector<Volume>()> rereadVolumes;
    // The folder of the containers and where quarantined ones go (the data directory's by default).
    std::filesystem::path syncRoot;
    std::filesystem::path recoveredRoot;
    // Receives one report per removed or failed entry; the process's shared service when none.
    std::shared_ptr<TelemetryReporting> telemetry;
    // The quarantine folder's time stamp.
    Timestamp now = nowTimestamp();
  };

  // What the sweep did, by entry name.
  struct Outcome {
    enum class Skipped { no, loadFailed, rereadFailed, noSyncFolder, unlistable };
    Skipped skipped = Skipped::no;
    std::vector<std::string> removed;
    std::vector<std::string> quarantined;
    std::vector<std::string> failed;
  };

  // Telemetry of each report: properties "repository_op" = "prune" and the context "repository"
  // with "folder" = the entry's name; the error is RepositoryError orphanContainerPurged (removed or
  // quarantined) or orphanContainerPurgeFailed (with the failure's text). Never throws.
  static Outcome run(Inputs inputs);
};

}  // namespace tolvane::app
