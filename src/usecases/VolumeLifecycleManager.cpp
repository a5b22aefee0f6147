/*
 * Carries out the disk work that follows a volume's lifecycle event: setting its icon and clearing
 * away its support container. Container work runs inside the call, while the icon and failure
 * telemetry are queued on the executor. Since the manager may be gone when queued work runs, that
 * work captures copies and never `this`. containerHoldsNewestContent only answers a question;
 * cleanUpSupportContainer does not consult it, so a caller that must keep the newest content asks
 * first.
 */
#include "usecases/VolumeLifecycleManager.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "async/Task.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/SyncContainerLayout.h"
#include "util/DateTime.h"
#include "observability/ErrorContext.h"



namespace fs = std::filesystem;

namespace tolvane {

namespace {

// Parameters are taken by value so that they live in the coroutine's frame across the suspension.
async::Task<void> applyIcon(VolumeLifecycleManager::IconApplierFactory makeIconApplier, std::string mountPath) {
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto work = [makeIconApplier = std::move(makeIconApplier), mountPath = std::move(mountPath)] {
    // The factory is called here too, so both building the applier and its blocking gio run stay
    // off the executor.
    makeIconApplier().apply(mountPath);
  };
  co_await async::offMain(std::move(work));
}

}  // namespace

VolumeLifecycleManager::VolumeLifecycleManager(Volume volume, PathPredicate isMounted, fs::path syncRoot,
                                               fs::path recoveredRoot, std::shared_ptr<TelemetryReporting> telemetry,
                                               async::Executor& executor, IconApplierFactory makeIconApplier,
                                               std::shared_ptr<FileSystem> files)
    : volume_(std::move(volume)),
      isMounted_(std::move(isMounted)),
      syncRoot_(std::move(syncRoot)),
      recoveredRoot_(std::move(recoveredRoot)),
      telemetry_(std::move(telemetry)),
      executor_(&executor),
      makeIconApplier_(std::move(makeIconApplier)),
      files_(std::move(files)) {}

SupportContainerCleanup::Outcome VolumeLifecycleManager::cleanUpSupportContainer() const {
  const auto container = SyncContainerLayout::resolveContainerDir(volume_.id(), syncRoot_);
  if (!container) return SupportContainerCleanup::Outcome::nothingToClean();
  try {
    auto outcome = SupportContainerCleanup::cleanUpOrQuarantine(*container, recoveredRoot_, volume_.name(),
                                                                nowTimestamp());
    if (outcome.kind() == SupportContainerCleanup::Outcome::Case::quarantined) {
      log()->info("Support container quarantined (data preserved) for volume " + volume_.id().string());
    }
    return outcome;
  } catch (...) {
    // Captured inside the handler, because current_exception gives null once the handler has
    // ended. The copy keeps the exception object alive until the posted task reads it.
    const std::exception_ptr error = std::current_exception();
    const TelemetryProperties properties{{"cleanup_kind", std::string("support_container")},
                                         {"volume_id", volume_.id().string()}};
    executor_->post([telemetry = telemetry_, error, properties] {
      if (!telemetry) return;
      const std::vector<ErrorContext> contexts{ErrorContext::useCase("Removing support container")};
      // The catch above takes any thrown type, so the error may not be a std::exception; a generic
      // runtime_error is then reported in its place.
      if (const auto* failure = async::errorAs<std::exception>(error)) {
        telemetry->trackError(*failure, properties, contexts);
      } else {
        telemetry->trackError(std::runtime_error("unknown failure"), properties, contexts);
      }
    });
    // To the caller a failed cleanup looks the same as having no container; only telemetry tells
    // them apart.
    return SupportContainerCleanup::Outcome::nothingToClean();
  }
}

bool VolumeLifecycleManager::containerHoldsNewestContent() const {
  const auto container = SyncContainerLayout::resolveContainerDir(volume_.id(), syncRoot_);
  if (!container) return false;
  // Either marker is enough. A marker that is plainly absent moves the loop on to the next one,
  // while a permission error on the first returns true without looking at the second.
  for (const auto marker : {SyncContainerLayout::kRestorePendingFile, SyncContainerLayout::kLegacyMirrorPendingFile}) {
    const std::string path = (*container / marker).string();
    std::error_code error;
    if (files_->examine(path, error)) return true;
    // A marker that may be there counts as there: removing the container on a guess could lose
    // the only copy of the newest content.
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      log()->warning("Cannot tell whether " + path + " exists (" + error.message() + "); the support container stays",
                     LogPrivacy::private_);
      return true;
    }
  }
  // Reached only when both markers are absent. An empty read result gives false, and so does a
  // last sync location other than local.
  const auto state = JSONFileStore<LatestContentState>().read(*container / SyncContainerLayout::kStateFile);
  return state && state->lastSyncLocation() == LatestContentState::SyncLocation::local;
}

void VolumeLifecycleManager::startIconTask() const {
  // The lambda's captures are copied again into applyIcon's parameters, so the running coroutine
  // leans on neither this manager nor the lambda.
  async::spawn(*executor_, [factory = makeIconApplier_, path = volume_.mountPath()] { return applyIcon(factory, path); });
}

}  // namespace tolvane
