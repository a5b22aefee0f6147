#pragma once

#include "core/mounting/HelperLivenessProbe.h"
#include "core/mounting/PrivilegedCommandRunner.h"
#include "core/mounting/VolumeBackend.h"
#include "observability/Log.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

// The tool's backend: on first need it pings the helper daemon once (1 s); an answer sends every
// operation to the helper backend, anything else to the sudo backend. The choice is made once
// for the object's life (the tool holds one per process) and never revised.
class AutoVolumeBackend final : public VolumeBackend, LoggerInjectable<AutoVolumeBackend> {
 public:
  static constexpr std::string_view kLogTag = "AutoVolumeBackend";
  enum class Resolved { helper, sudo };

  // Contacts nothing; builds the sudo backend from `sudoRunner`.
  AutoVolumeBackend(HelperLivenessProbe probe, std::shared_ptr<VolumeBackend> helperBackend,
                    PrivilegedCommandRunner sudoRunner);

  void create(const Volume& volume) override { chosen().create(volume); }
  void unmount(const Volume& volume) override { chosen().unmount(volume); }
  void remount(const Volume& volume) override { chosen().remount(volume); }
  [[nodiscard]] bool probeFullDiskAccess() override { return chosen().probeFullDiskAccess(); }

  // Asks for a sudo password up front (when the choice is sudo and this process is not root), so
  // an operation does not fail half-way for want of one. Throws PrivilegeError when the prompt is
  // refused; with the helper choice it never throws.
  void prepare(bool interactive);
  // The same, deciding for the exact commands the operation will run through sudo (the sudo
  // backend's `mountCommands` or `unmountCommands`): a refusal throws PrivilegeError here, before
  // the operation makes any change, instead of half-way through it.
  void prepare(bool interactive, const std::vector<PrivilegedCommand>& commands);

  // The choice, made on the first call. Concurrent first callers wait for the one probe.
  Resolved resolve();

 private:
  VolumeBackend& chosen() { return resolve() == Resolved::helper ? *helperBackend_ : *sudoBackend_; }

  HelperLivenessProbe probe_;
  std::shared_ptr<VolumeBackend> helperBackend_;
  PrivilegedCommandRunner sudoRunner_;
  std::shared_ptr<VolumeBackend> sudoBackend_;
  std::mutex mutex_;
  std::optional<Resolved> resolution_;
};

}  // namespace tolvane
