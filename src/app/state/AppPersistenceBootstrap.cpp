/*
 * Builds what the app needs to keep its volumes, with one helper deciding each part. The folder is
 * settled first because a file-backed repository opens in it, and that repository's load supplies
 * the volumes the store is built over. Marking mounted volumes and seeding a UI-test run come
 * last, since they work on what was built before; both are handed the caller's runtime store. A
 * folder that cannot be located travels on as an empty path, and for a file-backed run then as a
 * null repository, instead of as an exception.
 */
#include "app/state/AppPersistenceBootstrap.h"

#include "app/state/DebugErrorInjection.h"
#include "app/state/MountedVolumesWatcher.h"
#include "app/state/StubVolumeBackend.h"
#include "app/state/UITestSeed.h"
#include "frontend/ErrorQueries.h"
#include "frontend/FrontEnd.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"
#include "util/Uuid.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace tolvane::app {
namespace {

using Configuration = AppBootConfiguration;

// A new folder of our own (0700, unique name) for this run's repository and claim locks. Should
// mkdtemp fail (an unwritable temporary directory), a unique path that does not exist: the load
// then fails too and the run starts empty, as after any failed load.
std::filesystem::path makeRunFolder(const std::filesystem::path& temporaryDirectory) {
  // mkdtemp needs the name to end in six X's and overwrites them in place, hence the mutable
  // string: under /tmp, "tolvane-run-XXXXXX" might become "tolvane-run-a1B2c3", and `pattern` then
  // holds the real path.
  std::string pattern =
      (temporaryDirectory / (std::string(AppPersistenceBootstrap::kTemporaryFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  Log::shared()->error("Failed to create a temporary repository folder in " + temporaryDirectory.string() + ": " +
                       std::strerror(errno));
  return temporaryDirectory / (std::string(AppPersistenceBootstrap::kTemporaryFolderPrefix) + Uuid::random().string());
}

// A given data directory wins as it stands, even an empty one. A failed lookup is caught here and
// becomes an empty path, which makeRepository tests for.
std::filesystem::path applicationSupportFolder(const AppPersistenceBootstrap::Inputs& inputs) {
  if (inputs.dataDirectory) return *inputs.dataDirectory;
  try {
    return frontend::defaultRepositoryDirectory();
  } catch (const std::exception& error) {
    Log::shared()->error("Failed to locate the data directory: " + frontend::describeError(error));
    return {};
  }
}

// Every test-run call makes another folder, so make() calls this once and keeps the result. The
// repository mode plays no part here: an in-memory run gets a folder too.
std::filesystem::path repositoryFolder(const Configuration& configuration,
                                       const AppPersistenceBootstrap::Inputs& inputs) {
  if (configuration.repositoryRoot == Configuration::RepositoryRoot::applicationSupport) {
    return applicationSupportFolder(inputs);
  }
  const std::filesystem::path base = inputs.temporaryDirectory.empty()
                                         ? std::filesystem::path(ProcessContext::current().temporaryDirectory)
                                         : inputs.temporaryDirectory;
  return makeRunFolder(base);
}

std::shared_ptr<frontend::VolumeMounting> makeVolumeBackend(const Configuration& configuration,
                                                           const EnvironmentLookup& environment) {
  if (configuration.backendKind == Configuration::BackendKind::stub) {
    return std::make_shared<StubVolumeBackend>(environment);
  }
  // The helper only, 30 s per request: the app has no terminal to ask for a sudo password on.
  return frontend::helperVolumeMounting();
}

// The in-memory case is decided before the folder is looked at, so an empty folder matters only to
// a file-backed run.
std::shared_ptr<frontend::VolumeRepository> makeRepository(const Configuration& configuration,
                                                           const std::filesystem::path& folder) {
  if (configuration.repositoryMode == Configuration::RepositoryMode::inMemory) return frontend::inMemoryRepository();
  // Without a folder the file would land in the current directory; the run goes on with nothing.
  if (folder.empty()) return nullptr;
  return frontend::openRepository(folder);
}

void applyUITestEnvironment(const EnvironmentLookup& environment, VolumeStore& store,
                            VolumeRuntimeStore& runtimeStore, ErrorReporting& errorReporter) {
  // The two variables are independent: either may be unset, and an error count that does not parse
  // injects nothing.
  if (const auto seed = environment(kUITestSeedVariable)) applyUITestSeed(*seed, store, runtimeStore);
  if (const auto text = environment(kDebugReportErrorsVariable)) {
    if (const auto count = parseDebugErrorCount(*text)) injectDebugErrors(*count, errorReporter);
  }
}

}  // namespace

AppPersistenceBootstrap AppPersistenceBootstrap::make(const AppBootConfiguration& configuration,
                                                      VolumeRuntimeStore& runtimeStore,
                                                      ErrorReporting& errorReporter, const Inputs& inputs) {
  // One lookup serves both the stub backend and the UI-test seeding, so an environment given in
  // the inputs reaches both.
  const EnvironmentLookup environment =
      inputs.environment ? inputs.environment : EnvironmentLookup(&processEnvironmentValue);

  AppPersistenceBootstrap bootstrap;
  bootstrap.repositoryDirectory = repositoryFolder(configuration, inputs);
  bootstrap.volumeBackend = makeVolumeBackend(configuration, environment);
  frontend::Persistence persistence =
      frontend::Persistence::open(makeRepository(configuration, bootstrap.repositoryDirectory), kEmptyListNote);
  bootstrap.repository = persistence.repository;
  bootstrap.loadedVolumes = std::move(persistence.loadedVolumes);
  bootstrap.loadSucceeded = persistence.loadSucceeded;
  // The list is passed without a move because `loadedVolumes` is still read below and returned to
  // the caller.
  bootstrap.store = std::make_shared<VolumeStore>(bootstrap.loadedVolumes, bootstrap.repository);

  if (configuration.reconcilesMountStateAtBoot) {
    MountedVolumesWatcher::markMountPointsMounted(bootstrap.loadedVolumes, runtimeStore, inputs.isMountPoint);
  }
  // Seeding goes through the store, after the mount marks are set; `loadedVolumes` is not handed
  // over and stays the list as loaded.
  if (configuration.appliesUITestSeed) {
    applyUITestEnvironment(environment, *bootstrap.store, runtimeStore, errorReporter);
  }
  return bootstrap;
}

}  // namespace tolvane::app
