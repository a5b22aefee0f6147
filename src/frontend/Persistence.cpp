#include "frontend/Persistence.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/VolumeListMerge.h"
#include "frontend/ErrorQueries.h"
#include "observability/Log.h"

#include <exception>
#include <string>
#include <utility>

namespace tolvane::frontend {
namespace {

void logLoadFailure(const std::exception& error, std::string_view emptyListNote = kEmptyListNote) {
  Log::shared()->error("Failed to load repository: " + describeError(error) + ". " + std::string(emptyListNote));
}

}  // namespace

Persistence Persistence::openDefault() { return open(openDefaultRepository()); }

Persistence Persistence::open(std::shared_ptr<VolumeRepository> repository, std::string_view emptyListNote) {
  Persistence persistence{.repository = std::move(repository), .loadedVolumes = {}, .loadSucceeded = false};
  if (!persistence.repository) return persistence;
  LoadedVolumes loaded = loadVolumeList(*persistence.repository, emptyListNote);
  persistence.loadedVolumes = std::move(loaded.volumes);
  persistence.loadSucceeded = loaded.loadSucceeded;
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

std::vector<Volume> loadVolumes(VolumeRepository& repository) { return loadVolumeList(repository).volumes; }

LoadedVolumes loadVolumeList(VolumeRepository& repository, std::string_view emptyListNote) {
  try {
    return LoadedVolumes{.volumes = repository.load(), .loadSucceeded = true};
  } catch (const std::exception& error) {
    logLoadFailure(error, emptyListNote);
    return LoadedVolumes{.volumes = {}, .loadSucceeded = false};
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

std::filesystem::path defaultRepositoryDirectory() { return SQLite3VolumeRepository::defaultDirectory(); }

std::filesystem::path dataDirectory() { return AppSupportLocator::rootDirectory(); }

std::filesystem::path createDataDirectory() { return AppSupportLocator::createRootDirectory(); }

}  // namespace tolvane::frontend
