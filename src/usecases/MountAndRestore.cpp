#include "usecases/MountAndRestore.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/SyncError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "usecases/FolderContentSize.h"
#include "usecases/SaveProgressRunner.h"
#include "util/Strings.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace tolvane::MountAndRestore {

namespace {

// What the blocking workflow did, read on the main executor once it returned.
struct Road {
  bool mounted = false;
  bool fullChecked = false;
  bool full = false;
  bool unmounted = false;
  std::exception_ptr unmountError;
};

void measureAndUnmount(const Request& request, Road& road, const Volume& volume) {
  if (!road.fullChecked && request.isVolumeMountRoot(volume.mountPath())) {
    road.fullChecked = true;
    road.full = request.volumeFull(volume);
  }
  try {
    request.backend->unmount(volume);
    road.unmounted = true;
    road.unmountError = nullptr;
  } catch (...) {
    road.unmountError = std::current_exception();
    throw;
  }
}

// The copy ran out of room in the volume: rclone writes into a tmpfs without reserving each file's
// size first, so it fails once the volume is full ("no space left on device") and removes the
// partial file; a destination where it reserves refuses a file too large before writing any of it
// ("preallocate: file too big for remaining disk space"). The error text says either.
bool destinationOutOfSpace(const std::exception_ptr& error) {
  const auto* failure = async::errorAs<SyncError>(error);
  if (!failure) return false;
  const auto output = failure->stderrData();
  if (!output) return false;
  const std::string lowered = asciiLowercased(*output);
  return lowered.find("file too big for remaining disk space") != std::string::npos ||
         lowered.find("no space left on device") != std::string::npos;
}

}  // namespace

async::Task<std::optional<Failure>> run(Request request) {
  auto road = std::make_shared<Road>();
  BlockingSaveOperation mountAndFill = [request, road](SaveProgressAggregator& aggregator,
                                                      const RCloneProgressSink& sink, std::stop_token stop) {
    const auto remount = [&](const Volume& volume) {
      request.remount(volume);
      road->mounted = true;
    };
    const auto unmount = [&](const Volume& volume) { measureAndUnmount(request, *road, volume); };
    request.restore(request.volume, remount, unmount, [&aggregator] { aggregator.beginMirrorPass(); },
                    std::move(stop), sink);
  };
  auto filling = runBlockingWithSaveProgress(request.runtimeStore, request.volume.id(), std::move(mountAndFill));
  const async::Settled<std::int64_t> filled = co_await async::settle(filling);
  if (!filled.failed()) co_return std::nullopt;
  const std::exception_ptr failure = filled.error();

  if (road->mounted && !road->unmounted) {
    // The workflow failed after the mount without taking the volume down (or could not).
    auto takeDown = [request, road] {
      if (!request.isVolumeMountRoot(request.volume.mountPath())) return;
      try {
        measureAndUnmount(request, *road, request.volume);
      } catch (...) {
        // Kept in road->unmountError.
      }
    };
    co_await async::offMain(std::move(takeDown));
  }
  Failure result;
  result.error = failure;
  result.wasMounted = road->mounted;
  result.volumeWasFull = road->mounted && ((road->fullChecked && road->full) || destinationOutOfSpace(failure));
  result.unmountError = road->unmountError;
  if (road->mounted) {
    // A shared slot, not offMain's value: g++ 12 destroys the captures of such a lambda twice.
    auto stillMounted = std::make_shared<bool>(false);
    auto probeMount = [request, stillMounted] { *stillMounted = request.isVolumeMountRoot(request.volume.mountPath()); };
    co_await async::offMain(std::move(probeMount));
    result.stillMounted = *stillMounted;
  }
  co_return result;
}

async::Task<TooLargeFolder> measureTooLargeFolder(Volume volume) {
  const auto snapshot = SyncContainerLayout::latestContentSnapshotPath(volume).string();
  // A shared slot, not offMain's value: g++ 12 destroys the captures of such a lambda twice.
  auto folderBytes = std::make_shared<std::int64_t>(0);
  auto measure = [snapshot, folderBytes] { *folderBytes = FolderContentSize::bytes(snapshot); };
  co_await async::offMain(std::move(measure));
  co_return TooLargeFolder{
      .path = volume.mountPath(), .folderBytes = *folderBytes, .capacityBytes = UseCaseSupport::capacityBytes(volume)};
}

}  // namespace tolvane::MountAndRestore
