#pragma once

#include "core/model/Volume.h"
#include "frontend/VolumeRepository.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::frontend {

// What the tool's log line says after a failed load.
inline constexpr std::string_view kEmptyListNote = "Starting with empty list.";

// The list of a repository as loaded at start. A failed load also gives the empty list, so
// `loadSucceeded` is what tells "no volumes" from "could not read them": anything that deletes what
// the list does not name (the app's prune of support containers) must skip when it is false.
struct LoadedVolumes {
  std::vector<Volume> volumes;
  bool loadSucceeded = false;
};

// The repository and the list loaded from it at start.
struct Persistence {
  // None when the data directory could not even be located (no home).
  std::shared_ptr<VolumeRepository> repository;
  // Empty when loading failed.
  std::vector<Volume> loadedVolumes;
  // False when the load threw, or there was no repository to load.
  bool loadSucceeded = false;

  // The SQLite repository "repository.db" in the data directory, loaded once.
  [[nodiscard]] static Persistence openDefault();
  // `repository` loaded once; none stays none. `emptyListNote` ends the log line of a failed load.
  [[nodiscard]] static Persistence open(std::shared_ptr<VolumeRepository> repository,
                                        std::string_view emptyListNote = kEmptyListNote);
};

// The SQLite repository "repository.db" in the data directory. Throws when the data directory cannot
// be located or the database not opened.
[[nodiscard]] std::shared_ptr<VolumeRepository> openRepository();
// The SQLite repository "repository.db" in `folder` (a test run's own folder). Throws as above.
[[nodiscard]] std::shared_ptr<VolumeRepository> openRepository(const std::filesystem::path& folder);
// A repository that keeps its list in memory only, starting with `volumes` (preview runs).
[[nodiscard]] std::shared_ptr<VolumeRepository> inMemoryRepository(std::vector<Volume> volumes = {});
// The SQLite repository in the data directory; none (after the error log line of a failed load)
// when it cannot be opened.
[[nodiscard]] std::shared_ptr<VolumeRepository> openDefaultRepository();

// The repository's list; on failure the error log line "Failed to load repository: <description>.
// Starting with empty list." and the empty list.
[[nodiscard]] std::vector<Volume> loadVolumes(VolumeRepository& repository);
// The same with the outcome: on failure the log line "Failed to load repository: <description>. "
// followed by `emptyListNote`, the empty list and `loadSucceeded` false.
[[nodiscard]] LoadedVolumes loadVolumeList(VolumeRepository& repository,
                                           std::string_view emptyListNote = kEmptyListNote);

// The database file of `repository` (its `databaseFile`): none for a list in memory.
[[nodiscard]] std::optional<std::filesystem::path> repositoryDatabaseFile(const VolumeRepository& repository);

// The three-way merge every writer of the repository saves by: `base` the
// list last known to be stored, `ours` the edited list, `theirs` the list stored now.
[[nodiscard]] std::vector<Volume> mergeVolumeLists(const std::vector<Volume>& base, const std::vector<Volume>& ours,
                                                   const std::vector<Volume>& theirs);

// The folder of the SQLite repository in the data directory, as the repository computed it once for
// this process; throws when there is no data directory.
[[nodiscard]] std::filesystem::path defaultRepositoryDirectory();

// The data directory (~/.local/share/Tolvane or TOLVANE_APP_SUPPORT_DIR); throws when there is none.
[[nodiscard]] std::filesystem::path dataDirectory();
// The same, created (0700) when missing.
[[nodiscard]] std::filesystem::path createDataDirectory();

}  // namespace tolvane::frontend
