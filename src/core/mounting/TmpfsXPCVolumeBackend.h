#pragma once

#include "core/mounting/VolumeBackend.h"
#include "helper_protocol/XPCTransport.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/MountRequest.h"

#include <memory>

namespace tolvane {

// Mounts and unmounts through the helper daemon: each operation is one exchange of the transport.
// The transport's failures pass through as transportFailure; a reply with a message becomes the
// HelperError its code names.
class TmpfsXPCVolumeBackend final : public VolumeBackend {
 public:
  explicit TmpfsXPCVolumeBackend(std::shared_ptr<const XPCTransport> transport) : transport_(std::move(transport)) {}

  void create(const Volume& volume) override;
  // A process that is root unmounts only the file system recorded for the volume (RecordedMount):
  // nothing when that is mounted nowhere, UnmountError notAtItsPath when the path leads elsewhere.
  void unmount(const Volume& volume) override;
  // The same, unmounting only the file system `expected` names (none: whatever volume of ours is
  // at the path, as above).
  void unmount(const Volume& volume, const std::optional<platform::FileSystemIdentity>& expected);
  void remount(const Volume& volume) override;
  [[nodiscard]] bool probeFullDiskAccess() override;

  // Size in MB, the mount path as stored, the display name and the hidden flag.
  [[nodiscard]] static MountRequest mountRequest(const Volume& volume);
  // A reply without a message is a success whatever its code; with one it throws HelperError:
  // reservedLocation for code 3, fullDiskAccessRequired for 2, helperRefused otherwise.
  static void checkReply(std::int64_t code, const std::optional<std::string>& message);
  // The granted flag, or transportFailure with the message when there is one.
  [[nodiscard]] static bool grantedFrom(const FullDiskAccessReply& reply);

 private:
  void mount(const Volume& volume);

  std::shared_ptr<const XPCTransport> transport_;
};

}  // namespace tolvane
