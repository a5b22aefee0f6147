/*
 * Finds who holds a mounted volume and ends those holders, gently or by force. Applications are
 * ended through their handle, other holders by signals to their processes. The blocking steps,
 * listing and waiting, run off the main executor inside free coroutines, which the member
 * functions start with copies of what they need.
 */
#include "app/state/VolumeHolderResolver.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"
#include "async/Settle.h"

#include <signal.h>

#include <set>
#include <utility>

namespace tolvane::app {
namespace {

// The coroutines take what they use by value: a resolver may be gone before they resume.
async::Task<std::vector<ResolvedHolder>> listAndResolve(frontend::HolderListing inspector, HolderResolver resolver,
                                                        std::string mountPath) {
  auto listing = [inspector = std::move(inspector), mountPath = std::move(mountPath)] { return inspector(mountPath); };
  auto work = async::offMain(std::move(listing));
  auto listed = co_await async::settle(work);
  // Cancellation is passed on before the general failure check, which would otherwise report a
  // cancelled listing as a volume nobody holds.
  if (listed.is<async::Cancelled>()) listed.rethrowIfFailed();
  // A listing that fails counts as nobody holding the volume (the unmount then says so itself).
  if (listed.failed()) co_return std::vector<ResolvedHolder>{};
  co_return resolver.resolve(listed.value());
}

async::Task<std::vector<ResolvedHolder>> killAndWait(std::shared_ptr<const HolderTerminating> terminator,
                                                     std::vector<ResolvedHolder> holders, std::chrono::nanoseconds wait) {
  std::vector<platform::HeldProcessRef> kill;
  // Applications are left out of `kill` but still waited for. With an application of processes 10
  // and 11 and another holder of process 20, `kill` is {20} and `awaited` is {10, 11, 20}.
  std::vector<platform::HeldProcessRef> awaited;
  for (const auto& holder : holders) {
    if (holder.processType.kind == ProcessType::Kind::app) {
      holder.processType.handle->forceTerminate();
    } else {
      kill.insert(kill.end(), holder.heldProcesses.begin(), holder.heldProcesses.end());
    }
    awaited.insert(awaited.end(), holder.heldProcesses.begin(), holder.heldProcesses.end());
  }
  (void)terminator->terminate(kill, SIGKILL);
  auto waiting = [terminator, awaited = std::move(awaited), wait](std::stop_token stop) {
    return terminator->waitUntilGone(awaited, wait, std::move(stop));
  };
  const auto alive = co_await async::offMain(std::move(waiting));
  const std::set<std::int32_t> survivors(alive.begin(), alive.end());
  std::vector<ResolvedHolder> remaining;
  for (auto& holder : holders) {
    for (const auto pid : holder.holderPIDs) {
      if (!survivors.contains(pid)) continue;
      // One surviving process is enough to keep the holder. The loop has to stop here: the holder,
      // with the pid list being walked, has just been moved away, and going on could also add it
      // twice.
      remaining.push_back(std::move(holder));
      break;
    }
  }
  co_return remaining;
}

}  // namespace

async::Task<std::vector<ResolvedHolder>> VolumeHolderResolver::holdersOf(std::string mountPath) const {
  return listAndResolve(inspector, resolver, std::move(mountPath));
}

void VolumeHolderResolver::quit(const std::vector<ResolvedHolder>& holders) const {
  std::vector<platform::HeldProcessRef> processes;
  // Shared by all holders, so a process that appears under two of them gets one SIGTERM.
  std::set<std::int32_t> collected;
  for (const auto& holder : holders) {
    if (holder.processType.kind == ProcessType::Kind::app) {
      holder.processType.handle->terminate();
      continue;
    }
    for (const auto& process : holder.heldProcesses) {
      // Null references are skipped before the pid is read; `second` is true only for the first
      // insertion of a pid.
      if (process && collected.insert(process->pid()).second) processes.push_back(process);
    }
  }
  // Refusals are not acted on: the next look at the holders shows who stayed.
  (void)terminator->terminate(processes, SIGTERM);
}

async::Task<std::vector<ResolvedHolder>> VolumeHolderResolver::forceQuit(std::vector<ResolvedHolder> holders,
                                                                         std::chrono::nanoseconds wait) const {
  return killAndWait(terminator, std::move(holders), wait);
}

}  // namespace tolvane::app
