#pragma once

#include "core/model/Volume.h"
#include "core/persistence/VolumeRepository.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::frontend {

// The store of volume definitions, as a front end names it (its volume store saves through it).
using VolumeRepository = ::tolvane::VolumeRepository;

// The repository and the list loaded from it at start.
struct Persistence {
  // None when the data directory could not even be located (no home).
  std::shared_ptr<VolumeRepository> repository;
  // Empty when loading failed.
  std::vector<Volume> loadedVolumes;

  // The SQLite repository "repository.db" in the data directory, loaded once.
  [[nodiscard]] static Persistence openDefault();
  // `repository` loaded once; none stays none.
  [[nodiscard]] static Persistence open(std::shared_ptr<VolumeRepository> repository);
};

// The SQLite repository "repository.db" in the data directory. Throws when the data directory cannot
// be located or the database not opened.
[[nodiscard]] std::shared_ptr<VolumeRepository> openRepository();
// The SQLite repository "repository.db" in `folder` (a test run's own folder). Throws as above.
[[nodiscard]] std::shared_ptr<VolumeRepository> openRepository(const std::filesystem::path& folder);
// A repository that keeps its list in memory only (preview runs).
[[nodiscard]] std::shared_ptr<VolumeRepository> inMemoryRepository();
// The SQLite repository in the data directory; none (after the error log line of a failed load)
// when it cannot be opened.
[[nodiscard]] std::shared_ptr<VolumeRepository> openDefaultRepository();

// The repository's list; on failure the error log line "Failed to load repository: <description>.
// Starting with empty list." and the empty list.
[[nodiscard]] std::vector<Volume> loadVolumes(VolumeRepository& repository);

// The database file of `repository` when it is the SQLite repository; none for any other store.
[[nodiscard]] std::optional<std::filesystem::path> repositoryDatabaseFile(const VolumeRepository& repository);

// The three-way merge every writer of the repository saves by (VolumeListMerge::merge): `base` the
// list last known to be stored, `ours` the edited list, `theirs` the list stored now.
[[nodiscard]] std::vector<Volume> mergeVolumeLists(const std::vector<Volume>& base, const std::vector<Volume>& ours,
                                                   const std::vector<Volume>& theirs);

// The data directory (~/.local/share/Tolvane or TOLVANE_APP_SUPPORT_DIR); throws when there is none.
[[nodiscard]] std::filesystem::path dataDirectory();
// The same, created (0700) when missing.
[[nodiscard]] std::filesystem::path createDataDirectory();

}  // namespace tolvane::frontend
