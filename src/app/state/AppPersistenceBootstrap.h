#pragma once

#include "app/state/AppBootConfiguration.h"
#include "app/state/VolumeStore.h"
#include "core/model/ProcessContext.h"
#include "frontend/Persistence.h"
#include "frontend/VolumeMounting.h"
#include "usecases/ErrorReporting.h"
#include "usecases/VolumeRuntimeStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The first thing start-up builds: the backend that mounts, the repository of volume definitions
// and the volume store over what it loaded, as the boot configuration asks; then, when asked, the
// volumes already mounted are marked so, and a UI-test run is seeded. Runs once, on the main
// executor, before the log sinks are installed.
struct AppPersistenceBootstrap {
  // What the log line of a failed load ends with.
  static constexpr std::string_view kEmptyListNote = "Starting with empty volume list.";
  // The name of a test run's repository folder, before mkdtemp's unique part.
  static constexpr std::string_view kTemporaryFolderPrefix = "tolvane-run-";

  std::shared_ptr<frontend::VolumeMounting> volumeBackend;
  // None only when the data directory could not even be located.
  std::shared_ptr<frontend::VolumeRepository> repository;
  std::shared_ptr<VolumeStore> store;
  // The list as loaded (empty after a failed load).
  std::vector<Volume> loadedVolumes;
  // The repository folder; in test runs also the folder of the claim locks.
  std::filesystem::path repositoryDirectory;
  // False when the load failed: the empty list then says nothing about what is stored, and nothing
  // may be deleted for not being in it (the prune of support containers is skipped).
  bool loadSucceeded = false;

  // What the process would supply; tests give their own.
  struct Inputs {
    // Read afresh for each variable; the process environment when none.
    EnvironmentLookup environment;
    // Where a test run's repository folder is made; the process's temporary directory when empty.
    std::filesystem::path temporaryDirectory;
    // The data directory; the repository's own (computed once per process) when none.
    std::optional<std::filesystem::path> dataDirectory;
    // Whether our volume is mounted at a path; MountPathValidator::isOwnVolumeMountPoint when none.
    std::function<bool(const std::string& path)> isMountPoint;
  };

  // Never fails: a failed load is logged ("Failed to load repository: <description>. Starting with
  // empty volume list.") and the store starts empty over the same repository, so a later save
  // writes to it. `errorReporter` receives the made-up errors of a UI-test run.
  [[nodiscard]] static AppPersistenceBootstrap make(const AppBootConfiguration& configuration,
                                                    VolumeRuntimeStore& runtimeStore,
                                                    ErrorReporting& errorReporter, const Inputs& inputs = {});
};

}  // namespace tolvane::app
