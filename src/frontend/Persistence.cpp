#include "frontend/Persistence.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/VolumeListMerge.h"
#include "frontend/ErrorQueries.h"
#include "observability/Log.h"

#include <exception>
#include <utility>

namespace tolvane::frontend {
namespace {

void logLoadFailure(const std::exception& error) {
  Log::shared()->error("Failed to load repository: " + describeError(error) + ". Starting with empty list.");
}

}  // namespace

Persistence Persistence::openDefault() { return open(openDefaultRepository()); }

Persistence Persistence::open(std::shared_ptr<VolumeRepository> repository) {
  Persistence persistence{.repository = std::move(repository), .loadedVolumes = {}};
  if (persistence.repository) persistence.loadedVolumes = loadVolumes(*persistence.repository);
  return persistence;
}

std::shared_ptr<VolumeRepository> openRepository() { return std::make_shared<SQLite3VolumeRepository>(); }

std::shared_ptr<VolumeRepository> openRepository(const std::filesystem::path& folder) {
  return std::make_shared<SQLite3VolumeRepository>(SQLite3VolumeRepository::inDirectory(folder));
}

std::shared_ptr<VolumeRepository> inMemoryRepository() { return std::make_shared<InMemoryVolumeRepository>(); }

std::shared_ptr<VolumeRepository> openDefaultRepository() {
  try {
    return openRepository();
  } catch (const std::exception& error) {
    // Even locating the data directory can fail (no home); the front end then sees no volumes.
    logLoadFailure(error);
    return nullptr;
  }
}

std::vector<Volume> loadVolumes(VolumeRepository& repository) {
  try {
    return repository.load();
  } catch (const std::exception& error) {
    logLoadFailure(error);
    return {};
  }
}

std::optional<std::filesystem::path> repositoryDatabaseFile(const VolumeRepository& repository) {
  if (const auto* sqlite = dynamic_cast<const SQLite3VolumeRepository*>(&repository)) return sqlite->fileURL();
  return std::nullopt;
}

std::vector<Volume> mergeVolumeLists(const std::vector<Volume>& base, const std::vector<Volume>& ours,
                                     const std::vector<Volume>& theirs) {
  return VolumeListMerge::merge(base, ours, theirs);
}

std::filesystem::path dataDirectory() { return AppSupportLocator::rootDirectory(); }

std::filesystem::path createDataDirectory() { return AppSupportLocator::createRootDirectory(); }

}  // namespace tolvane::frontend
