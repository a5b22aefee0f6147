/*
 * Sweeps the sync folder for containers whose volume is no longer registered. It first gathers the
 * known volume ids and then a complete listing, and gives up before touching anything if either
 * cannot be had. Each orphan is then disposed of on its own, ending up as removed, quarantined or
 * failed in the outcome, with a telemetry report for each of these.
 */
#include "app/state/OrphanContainerPrune.h"

#include "core/errors/RepositoryError.h"
#include "frontend/SupportContainers.h"
#include "observability/Log.h"
#include "util/ErrorCause.h"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

struct PruneLog : LoggerInjectable<PruneLog> {
  static constexpr std::string_view kLogTag = "OrphanContainerPrune";
  using LoggerInjectable<PruneLog>::log;
};

void report(TelemetryReporting& telemetry, const RepositoryError& error, const std::string& folder) {
  telemetry.trackError(error, TelemetryProperties{{"repository_op", std::string("prune")}},
                       std::vector<ErrorContext>{ErrorContext{"repository", {{"folder", folder}}}});
}

}  // namespace

OrphanContainerPrune::Outcome OrphanContainerPrune::run(Inputs inputs) {
  Outcome outcome;
  const auto log = PruneLog::log();
  // Without a loaded repository the list of known ids would be incomplete, and containers of
  // registered volumes would pass for orphans.
  if (!inputs.loadSucceeded) {
    log->warning("Skipping the sweep of orphaned sync containers: the repository did not load.");
    outcome.skipped = Outcome::Skipped::loadFailed;
    return outcome;
  }
  if (inputs.syncRoot.empty()) inputs.syncRoot = frontend::supportContainersRoot();
  if (inputs.recoveredRoot.empty()) inputs.recoveredRoot = frontend::recoveredContainersRoot();
  std::shared_ptr<TelemetryReporting> telemetry = inputs.telemetry ? inputs.telemetry : TelemetryService::shared();

  std::error_code status;
  // The error code overload does not throw, so a folder whose status cannot be read ends here like
  // a missing one.
  if (!fs::is_directory(inputs.syncRoot, status)) {
    outcome.skipped = Outcome::Skipped::noSyncFolder;
    return outcome;
  }

  // Another process may have stored a volume since the app loaded; its container is not an orphan.
  std::set<Uuid> known(inputs.loadedVolumeIDs.begin(), inputs.loadedVolumeIDs.end());
  try {
    if (inputs.rereadVolumes) {
      for (const auto& volume : inputs.rereadVolumes()) known.insert(volume.id());
    }
  } catch (const std::exception& error) {
    log->warning(
        std::string("Skipping the sweep of orphaned sync containers: the repository could not be read again: ") +
        error.what());
    outcome.skipped = Outcome::Skipped::rereadFailed;
    return outcome;
  }

  // Listed in full before the first disposal, because the standard leaves open whether a running
  // directory iterator notices entries removed meanwhile.
  std::vector<fs::path> entries;
  std::error_code listing;
  for (fs::directory_iterator it(inputs.syncRoot, listing), end; !listing && it != end; it.increment(listing)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    entries.push_back(it->path());
  }
  // Catches a failed opening as well as a failed step, and drops a partial list.
  if (listing) {
    outcome.skipped = Outcome::Skipped::unlistable;
    return outcome;
  }
  // Directory order is unspecified; sorting makes the sweep and its outcome lists follow the
  // paths.
  std::sort(entries.begin(), entries.end());

  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    const auto id = frontend::containerVolumeId(name);
    // An entry whose name yields no volume id is left alone, since nothing shows that it is a
    // container.
    if (!id || known.contains(*id)) continue;
    try {
      const frontend::ContainerDisposal done = frontend::disposeOfContainer(entry, inputs.recoveredRoot, inputs.now);
      // Nothing was done here, so neither the outcome nor telemetry mentions it.
      if (done.kind == frontend::ContainerDisposal::Kind::nothingToClean) continue;
      if (done.kind == frontend::ContainerDisposal::Kind::quarantined) {
        log->info("Moved the orphaned sync container " + name + " to " + done.quarantinedAt.string() +
                      ": its snapshot may hold content not yet restored.",
                  LogPrivacy::private_);
        outcome.quarantined.push_back(name);
      } else {
        outcome.removed.push_back(name);
      }
      report(*telemetry, RepositoryError::orphanContainerPurged(name), name);
    } catch (...) {
      const std::string reason = describeException(std::current_exception());
      log->warning("Could not remove the orphaned sync container " + name + ": " + reason, LogPrivacy::private_);
      outcome.failed.push_back(name);
      report(*telemetry, RepositoryError::orphanContainerPurgeFailed(name, reason), name);
    }
  }
  return outcome;
}

}  // namespace tolvane::app
