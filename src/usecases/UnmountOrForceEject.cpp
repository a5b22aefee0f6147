/*
 * Unmounts a volume off the main executor and, when that is refused as busy, tries the forced form
 * if one is set. Both attempts are settled into an exception pointer instead of throwing, so
 * control always reaches the line that closes the bypass before the remaining error is rethrown.
 * The error's type and text decide whether forcing is allowed.
 */
#include "usecases/UnmountOrForceEject.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "core/errors/HelperError.h"
#include "core/errors/UnmountError.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace tolvane {

namespace {

async::Task<void> unmountOrForce(UnmountOrForceEject step, Volume volume, std::shared_ptr<VolumeBackend> backend) {
  const Uuid id = volume.id();
  if (step.beginSelfBypass) step.beginSelfBypass(id);

  // Named, not temporaries of the co_await expression: g++ 12 destroys such temporaries twice.
  auto unmount = [backend, volume] { backend->unmount(volume); };
  auto unmounting = async::offMain(std::move(unmount));
  // Settled rather than awaited directly: a throw here would skip endSelfBypass and leave the
  // bypass open.
  const async::Settled<void> unmounted = co_await async::settle(unmounting);
  std::exception_ptr outcome = unmounted.error();
  if (outcome && step.forceDetach && UnmountOrForceEject::isBusyRefusal(outcome)) {
    auto forced = [detach = step.forceDetach, volume] { detach(volume); };
    auto detaching = async::offMain(std::move(forced));
    const async::Settled<void> detached = co_await async::settle(detaching);
    // Replaces the busy error: null after a successful detach, so nothing is thrown below.
    outcome = detached.error();
  }

  if (step.endSelfBypass) step.endSelfBypass(id);
  if (outcome) std::rethrow_exception(outcome);
}

}  // namespace

async::Task<void> UnmountOrForceEject::execute(Volume volume, std::shared_ptr<VolumeBackend> backend) const {
  // The coroutine takes its step by value, so the task keeps its own copy of the callbacks and
  // does not depend on this object living on.
  return unmountOrForce(*this, std::move(volume), std::move(backend));
}

bool UnmountOrForceEject::isBusyRefusal(const std::exception_ptr& error) {
  if (const auto* failure = async::errorAs<HelperError>(error)) {
    return std::holds_alternative<HelperError::HelperRefused>(failure->value()) &&
           UnmountError::isResourceBusyMessage(failure->message());
  }
  if (const auto* failure = async::errorAs<UnmountError>(error)) return failure->isResourceBusy();
  if (const auto* failure = async::errorAs<std::system_error>(error)) {
    return failure->code() == std::errc::device_or_resource_busy;
  }
  return false;
}

UnmountOrForceEject::ForceDetach UnmountOrForceEject::privilegedLazyDetach(PrivilegedCommandRunner runner) {
  return [runner = std::move(runner)](const Volume& volume) {
    SudoTmpfsVolumeBackend::lazyDetach(runner, volume.mountPath());
  };
}

}  // namespace tolvane
