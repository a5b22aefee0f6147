#include "core/mounting/AutoVolumeBackend.h"

#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "helper_protocol/HelperIdentity.h"

#include <chrono>

namespace tolvane {

AutoVolumeBackend::AutoVolumeBackend(HelperLivenessProbe probe, std::shared_ptr<VolumeBackend> helperBackend,
                                     PrivilegedCommandRunner sudoRunner, OutageObserver observeOutage)
    : probe_(std::move(probe)),
      helperBackend_(std::move(helperBackend)),
      sudoRunner_(std::move(sudoRunner)),
      sudoBackend_(std::make_shared<SudoTmpfsVolumeBackend>(sudoRunner_)),
      observeOutage_(std::move(observeOutage)) {
  if (!observeOutage_) {
    const std::string socket = probe_.socketPath().empty() ? HelperIdentity::clientSocketPath() : probe_.socketPath();
    observeOutage_ = [socket](const HelperError& failure) { return HelperOutage::observe(failure, socket); };
  }
}

AutoVolumeBackend::Resolved AutoVolumeBackend::resolve() {
  // Held across the probe: whoever comes while it runs waits for its answer instead of probing too.
  std::lock_guard guard(mutex_);
  if (resolution_) return *resolution_;
  // Any failure means sudo; why it failed is kept for the texts of sudo's refusals.
  const auto failure = probe_.failure(std::chrono::seconds(1));
  resolution_ = failure ? Resolved::sudo : Resolved::helper;
  log()->info(std::string("Privileged backend: ") + (failure ? "sudo" : "helper"));
  // Kept for the texts only: the one log line stays the choice itself.
  if (failure) helperNotice_ = observeOutage_(*failure).notice();
  return *resolution_;
}

std::optional<std::string> AutoVolumeBackend::helperNotice() {
  resolve();
  std::lock_guard guard(mutex_);
  return helperNotice_;
}

void AutoVolumeBackend::rethrowWithNotice(const PrivilegeError& error) {
  auto notice = helperNotice();
  if (notice) throw error.withHelperNotice(std::move(*notice));
  throw error;
}

void AutoVolumeBackend::forward(const std::function<void(VolumeBackend&)>& operation) {
  if (resolve() == Resolved::helper) {
    operation(*helperBackend_);
    return;
  }
  try {
    operation(*sudoBackend_);
  } catch (const PrivilegeError& error) {
    rethrowWithNotice(error);
  }
  // It worked through sudo; the user still learns, once, that the helper is down and how to start
  // it (a refusal above already carries that text). Root needs neither helper nor sudo: no word.
  warnOnce();
}

void AutoVolumeBackend::warnOnce() {
  if (sudoRunner_.isRoot()) return;
  auto notice = helperNotice();
  if (notice && !noticeLogged_.exchange(true)) log()->warning(*notice + " Using sudo instead.");
}

void AutoVolumeBackend::prepare(bool interactive) {
  if (resolve() == Resolved::helper) return;
  // On a terminal sudo may ask for a password next: say first why it is needed.
  if (interactive) warnOnce();
  try {
    sudoRunner_.authorize(interactive);
  } catch (const PrivilegeError& error) {
    rethrowWithNotice(error);
  }
}

void AutoVolumeBackend::prepare(bool interactive, const std::vector<PrivilegedCommand>& commands) {
  if (resolve() == Resolved::helper) return;
  if (interactive) warnOnce();
  try {
    // "sudo -n -l" says nothing to a user sudo refuses outright; "sudo -n -v" names the refusal, so
    // such a user is told sudo's own sentence and never asked for a password.
    sudoRunner_.authorize(false);
    sudoRunner_.authorizeCommands(interactive, commands);
  } catch (const PrivilegeError& error) {
    rethrowWithNotice(error);
  }
}

}  // namespace tolvane
