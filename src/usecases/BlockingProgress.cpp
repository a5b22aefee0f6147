/*
 * Runs blocking volume work off the main thread on behalf of coroutines. A save or restore is
 * wrapped so that the save-progress runner can start it with its own aggregator and sink, and the
 * runner's byte count is the result. The unmount step carries its error as a value through each
 * stage and throws it only at the end.
 */
#include "usecases/BlockingProgress.h"

#include "async/OffMain.h"

#include <exception>
#include <utility>

namespace tolvane {

namespace {

async::Task<void> runBlocking(BlockingSaveOperation operation, SaveProgress progress) {
  auto job = [operation = std::move(operation), progress = std::move(progress)](std::stop_token stop) {
    operation(*progress.aggregator, progress.sink, std::move(stop));
  };
  co_await async::offMain(std::move(job));
}

}  // namespace

async::Task<std::int64_t> runBlockingUnderProgress(std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Uuid volumeId,
                                                   BlockingSaveOperation operation) {
  SaveOperation wrapped = [operation = std::move(operation)](SaveProgress progress) {
    return runBlocking(operation, std::move(progress));
  };
  std::int64_t bytes = 0;
  bytes = co_await runWithSaveProgress(std::move(runtimeStore), volumeId, std::move(wrapped));
  co_return bytes;
}

async::Task<void> unmountOrForceEject(UnmountOrForceEject step, Volume volume, std::shared_ptr<VolumeBackend> backend) {
  const Uuid id = volume.id();
  if (step.beginSelfBypass) step.beginSelfBypass(id);

  // A catch handler may not contain co_await, so the error is kept here and the forced detach is
  // awaited after the handler has ended.
  std::exception_ptr outcome;
  try {
    auto unmount = [backend, volume] { backend->unmount(volume); };
    co_await async::offMain(std::move(unmount));
  } catch (...) {
    outcome = std::current_exception();
  }
  if (outcome && step.forceDetach && UnmountOrForceEject::isBusyRefusal(outcome)) {
    outcome = nullptr;
    try {
      auto detach = [detach = step.forceDetach, volume] { detach(volume); };
      co_await async::offMain(std::move(detach));
    } catch (...) {
      // A failed detach replaces the busy refusal, so the caller sees the later error.
      outcome = std::current_exception();
    }
  }

  if (step.endSelfBypass) step.endSelfBypass(id);
  if (outcome) std::rethrow_exception(outcome);
}

}  // namespace tolvane
