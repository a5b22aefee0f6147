#include "core/mounting/AutoVolumeBackend.h"

#include "core/mounting/SudoTmpfsVolumeBackend.h"

#include <chrono>

namespace tolvane {

AutoVolumeBackend::AutoVolumeBackend(HelperLivenessProbe probe, std::shared_ptr<VolumeBackend> helperBackend,
                                     PrivilegedCommandRunner sudoRunner)
    : probe_(std::move(probe)),
      helperBackend_(std::move(helperBackend)),
      sudoRunner_(std::move(sudoRunner)),
      sudoBackend_(std::make_shared<SudoTmpfsVolumeBackend>(sudoRunner_)) {}

AutoVolumeBackend::Resolved AutoVolumeBackend::resolve() {
  // Held across the probe: whoever comes while it runs waits for its answer instead of probing too.
  std::lock_guard guard(mutex_);
  if (resolution_) return *resolution_;
  // Why the daemon did not answer does not matter here: any failure means sudo.
  const bool answered = probe_.probe(std::chrono::seconds(1));
  resolution_ = answered ? Resolved::helper : Resolved::sudo;
  log()->info(std::string("Privileged backend: ") + (answered ? "helper (XPC)" : "sudo"));
  return *resolution_;
}

void AutoVolumeBackend::prepare(bool interactive) {
  if (resolve() == Resolved::helper) return;
  sudoRunner_.authorize(interactive);
}

void AutoVolumeBackend::prepare(bool interactive, const std::vector<PrivilegedCommand>& commands) {
  if (resolve() == Resolved::helper) return;
  sudoRunner_.authorizeCommands(interactive, commands);
}

}  // namespace tolvane
