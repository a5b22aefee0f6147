/*
 * Wraps the core's volume stores in the frontend's VolumeRepository port and loads the list at
 * start. The wrapper forwards loads and updates to the store it shares and adds the database file,
 * which is fixed when the wrapper is made. Opening and loading are separate steps that can each
 * fail: openDefaultRepository turns a failed open into a null repository, and loadVolumeList turns
 * a failed load into an empty list with a false flag. Persistence::open joins both outcomes into
 * one value.
 */
#include "frontend/Persistence.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/VolumeListMerge.h"
#include "frontend/ErrorQueries.h"
#include "frontend/FrontEndWiring.h"
#include "observability/Log.h"

#include <exception>
#include <string>
#include <utility>

namespace tolvane::frontend {
namespace {

// A store of the core seen through the front end's port.
class StoredVolumeList final : public VolumeRepository {
 public:
  StoredVolumeList(std::shared_ptr<::tolvane::VolumeRepository> stored, std::optional<std::filesystem::path> file)
      : stored_(std::move(stored)), file_(std::move(file)) {}

  Volumes load() override { return stored_->load(); }
  std::optional<Timestamp> lastModifiedTimestamp() override { return stored_->lastModifiedTimestamp(); }
  Volumes updateVolumes(const Transform& transform) override { return stored_->updateVolumes(transform); }
  // Answers with the path given at construction and does not ask the store, so an in-memory list
  // has none.
  std::optional<std::filesystem::path> databaseFile() const override { return file_; }

 private:
  std::shared_ptr<::tolvane::VolumeRepository> stored_;
  std::optional<std::filesystem::path> file_;
};

std::shared_ptr<VolumeRepository> sqliteRepository(SQLite3VolumeRepository repository) {
  auto stored = std::make_shared<SQLite3VolumeRepository>(std::move(repository));
  // Must be read before `stored` is moved into the wrapper, which leaves the local pointer null.
  std::filesystem::path file = stored->fileURL();
  return std::make_shared<StoredVolumeList>(std::move(stored), std::move(file));
}

void logLoadFailure(const std::exception& error, std::string_view emptyListNote = kEmptyListNote) {
  Log::shared()->error("Failed to load repository: " + describeError(error) + ". " + std::string(emptyListNote));
}

}  // namespace

// A null repository from a failed open passes through `open` unchanged, so this does not throw for
// a std::exception raised while opening.
Persistence Persistence::openDefault() { return open(openDefaultRepository()); }

Persistence Persistence::open(std::shared_ptr<VolumeRepository> repository, std::string_view emptyListNote) {
  Persistence persistence{.repository = std::move(repository), .loadedVolumes = {}, .loadSucceeded = false};
  // Without a repository there is nothing to load, and `loadSucceeded` stays false. No log line is
  // written here; openDefaultRepository has already logged its own failure.
  if (!persistence.repository) return persistence;
  LoadedVolumes loaded = loadVolumeList(*persistence.repository, emptyListNote);
  persistence.loadedVolumes = std::move(loaded.volumes);
  persistence.loadSucceeded = loaded.loadSucceeded;
  return persistence;
}

std::shared_ptr<VolumeRepository> repositoryOver(std::shared_ptr<::tolvane::VolumeRepository> stored) {
  std::optional<std::filesystem::path> file;
  // Only the SQLite store has a file to report; for another kind the cast gives null and `file`
  // stays none. This has to come before `stored` is moved on the next line.
  if (const auto* sqlite = dynamic_cast<const SQLite3VolumeRepository*>(stored.get())) file = sqlite->fileURL();
  return std::make_shared<StoredVolumeList>(std::move(stored), std::move(file));
}

std::shared_ptr<VolumeRepository> openRepository() { return sqliteRepository(SQLite3VolumeRepository()); }

std::shared_ptr<VolumeRepository> openRepository(const std::filesystem::path& folder) {
  return sqliteRepository(SQLite3VolumeRepository::inDirectory(folder));
}

std::shared_ptr<VolumeRepository> inMemoryRepository(std::vector<Volume> volumes) {
  return std::make_shared<StoredVolumeList>(std::make_shared<InMemoryVolumeRepository>(std::move(volumes)),
                                            std::nullopt);
}

// Covers only the opening. The list itself is read later by loadVolumeList, which handles its own
// failures, so a non-null result does not mean that the volumes can be read.
std::shared_ptr<VolumeRepository> openDefaultRepository() {
  try {
    return openRepository();
  } catch (const std::exception& error) {
    // Even locating the data directory can fail (no home); the front end then sees no volumes.
    logLoadFailure(error);
    return nullptr;
  }
}

// Drops the success flag, so an unreadable repository looks the same as an empty one to this
// caller.
std::vector<Volume> loadVolumes(VolumeRepository& repository) { return loadVolumeList(repository).volumes; }

LoadedVolumes loadVolumeList(VolumeRepository& repository, std::string_view emptyListNote) {
  try {
    // The load runs inside the try, so a std::exception from the store ends in the handler below
    // and not at the caller.
    return LoadedVolumes{.volumes = repository.load(), .loadSucceeded = true};
  } catch (const std::exception& error) {
    logLoadFailure(error, emptyListNote);
    return LoadedVolumes{.volumes = {}, .loadSucceeded = false};
  }
}

std::optional<std::filesystem::path> repositoryDatabaseFile(const VolumeRepository& repository) {
  return repository.databaseFile();
}

std::vector<Volume> mergeVolumeLists(const std::vector<Volume>& base, const std::vector<Volume>& ours,
                                     const std::vector<Volume>& theirs) {
  return VolumeListMerge::merge(base, ours, theirs);
}

std::filesystem::path defaultRepositoryDirectory() { return SQLite3VolumeRepository::defaultDirectory(); }

std::filesystem::path dataDirectory() { return AppSupportLocator::rootDirectory(); }

std::filesystem::path createDataDirectory() { return AppSupportLocator::createRootDirectory(); }

}  // namespace tolvane::frontend
