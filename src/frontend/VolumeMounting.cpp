/*
 * Adapts the front end's mounting interface and the core's backend interface to each other, in
 * both directions. The adapters forward every call unchanged and share ownership of what they
 * wrap. Converting a backend to a mounting and back gives the original backend, not a stack of
 * adapters.
 */
#include "frontend/VolumeMounting.h"

#include "frontend/FrontEndWiring.h"

#include <utility>

namespace tolvane::frontend {
namespace {

// A backend of the core seen as a front end's mounting.
class BackendMounting final : public VolumeMounting {
 public:
  explicit BackendMounting(std::shared_ptr<VolumeBackend> backend) : backend_(std::move(backend)) {}

  void create(const Volume& volume) override { backend_->create(volume); }
  void unmount(const Volume& volume) override { backend_->unmount(volume); }
  void remount(const Volume& volume) override { backend_->remount(volume); }
  [[nodiscard]] bool probeFullDiskAccess() override { return backend_->probeFullDiskAccess(); }

  // Lets backendFor take the wrapped backend out again.
  [[nodiscard]] const std::shared_ptr<VolumeBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<VolumeBackend> backend_;
};

// A front end's mounting seen as a backend of the core.
class MountingBackend final : public VolumeBackend {
 public:
  explicit MountingBackend(std::shared_ptr<VolumeMounting> mounting) : mounting_(std::move(mounting)) {}

  void create(const Volume& volume) override { mounting_->create(volume); }
  void unmount(const Volume& volume) override { mounting_->unmount(volume); }
  void remount(const Volume& volume) override { mounting_->remount(volume); }
  [[nodiscard]] bool probeFullDiskAccess() override { return mounting_->probeFullDiskAccess(); }

 private:
  std::shared_ptr<VolumeMounting> mounting_;
};

}  // namespace

std::shared_ptr<VolumeMounting> mountingOver(std::shared_ptr<VolumeBackend> backend) {
  return std::make_shared<BackendMounting>(std::move(backend));
}

std::shared_ptr<VolumeBackend> backendFor(std::shared_ptr<VolumeMounting> mounting) {
  // Null stays null, so the caller does not get an adapter that would fail on its first call.
  if (!mounting) return nullptr;
  // Tests the runtime type: backendFor(mountingOver(b)) returns b itself, and the returned pointer
  // shares ownership, so it may outlive the mounting.
  if (const auto* wrapped = dynamic_cast<const BackendMounting*>(mounting.get())) return wrapped->backend();
  return std::make_shared<MountingBackend>(std::move(mounting));
}

std::shared_ptr<VolumeMounting> helperVolumeMounting() {
  Options options;
  // The other options keep their defaults; of the backends made from them, only the volume backend
  // is kept.
  options.privilegeRoute = PrivilegeRoute::helper;
  return mountingOver(makeBackends(options).volumeBackend);
}

}  // namespace tolvane::frontend
