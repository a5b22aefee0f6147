#pragma once

#include "core/mounting/HelperLivenessProbe.h"
#include "core/mounting/HelperOutage.h"
#include "core/mounting/PrivilegedCommandRunner.h"
#include "core/mounting/VolumeBackend.h"
#include "observability/Log.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

// The tool's backend: on first need it pings the helper daemon once (1 s); an answer sends every
// operation to the helper backend, anything else to the sudo backend. The choice is made once
// for the object's life (the tool holds one per process) and never revised. Why the helper did not
// answer is kept: a sudo refusal then says that the helper is down and how to start it, not only
// that sudo wants a password.
class AutoVolumeBackend final : public VolumeBackend, LoggerInjectable<AutoVolumeBackend> {
 public:
  static constexpr std::string_view kLogTag = "AutoVolumeBackend";
  enum class Resolved { helper, sudo };

  // Tells why the probe failed (HelperOutage::observe on the probe's socket by default).
  using OutageObserver = std::function<HelperOutage(const HelperError& failure)>;

  // Contacts nothing; builds the sudo backend from `sudoRunner`.
  AutoVolumeBackend(HelperLivenessProbe probe, std::shared_ptr<VolumeBackend> helperBackend,
                    PrivilegedCommandRunner sudoRunner, OutageObserver observeOutage = {});

  void create(const Volume& volume) override {
    forward([&](VolumeBackend& backend) { backend.create(volume); });
  }
  void unmount(const Volume& volume) override {
    forward([&](VolumeBackend& backend) { backend.unmount(volume); });
  }
  void remount(const Volume& volume) override {
    forward([&](VolumeBackend& backend) { backend.remount(volume); });
  }
  [[nodiscard]] bool probeFullDiskAccess() override {
    bool granted = false;
    forward([&](VolumeBackend& backend) { granted = backend.probeFullDiskAccess(); });
    return granted;
  }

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

  // Why the helper was passed over, once resolved to sudo; none when it answered or is not
  // installed.
  [[nodiscard]] std::optional<std::string> helperNotice();

 private:
  // Runs `operation` on the chosen backend; a sudo refusal is told together with the helper's state.
  void forward(const std::function<void(VolumeBackend&)>& operation);
  [[noreturn]] void rethrowWithNotice(const PrivilegeError& error);
  // Logs the helper notice as a warning, once, when this process is not root.
  void warnOnce();

  HelperLivenessProbe probe_;
  std::shared_ptr<VolumeBackend> helperBackend_;
  PrivilegedCommandRunner sudoRunner_;
  std::shared_ptr<VolumeBackend> sudoBackend_;
  std::mutex mutex_;
  std::optional<Resolved> resolution_;
  OutageObserver observeOutage_;
  std::optional<std::string> helperNotice_;
  std::atomic<bool> noticeLogged_{false};
};

}  // namespace tolvane
