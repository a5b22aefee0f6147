#include "cli/RepositorySnapshot.h"

#include "cli/ExitStatus.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "observability/Log.h"

#include <exception>
#include <string>

namespace tolvane::cli {

std::vector<Volume> loadRegisteredVolumes(VolumeRepository& repository) {
  try {
    return repository.load();
  } catch (const std::exception& error) {
    Log::shared()->error("Failed to load repository: " + describeError(error) + ". Starting with empty list.");
    return {};
  }
}

std::vector<Volume> loadRegisteredVolumes() {
  try {
    SQLite3VolumeRepository repository;
    return loadRegisteredVolumes(repository);
  } catch (const std::exception& error) {
    // Even locating the data directory can fail (no home); the command then sees no volumes.
    Log::shared()->error("Failed to load repository: " + describeError(error) + ". Starting with empty list.");
    return {};
  }
}

}  // namespace tolvane::cli
