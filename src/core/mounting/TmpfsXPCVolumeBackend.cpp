/*
 * Turns volume operations into requests to the helper daemon, and its replies into a plain return
 * or an exception. Creating and remounting send the same mount request. Unmounting first asks
 * `RecordedMount`, where that applies, what is at the volume's path, and then sends the path with
 * the identity of the file system found there. Each exchange gives the transport a callback that
 * decodes the reply and checks it.
 */
#include "core/mounting/TmpfsXPCVolumeBackend.h"

#include "core/errors/UnmountError.h"
#include "core/mounting/RecordedMount.h"

namespace tolvane {

MountRequest TmpfsXPCVolumeBackend::mountRequest(const Volume& volume) {
  return MountRequest(volume.sizeInMB(), volume.mountPath(), volume.name(), volume.options.nobrowse);
}

void TmpfsXPCVolumeBackend::checkReply(std::int64_t code, const std::optional<std::string>& message) {
  // The message alone decides between success and failure, and the code only picks the error: code
  // 3 without a message returns, while code 7 with one becomes `helperRefused`.
  if (!message) return;
  if (code == rawValue(HelperErrorCode::reservedLocation)) throw HelperError::reservedLocation(*message);
  if (code == rawValue(HelperErrorCode::fullDiskAccessRequired)) throw HelperError::fullDiskAccessRequired(*message);
  throw HelperError::helperRefused(*message);
}

bool TmpfsXPCVolumeBackend::grantedFrom(const FullDiskAccessReply& reply) {
  // `granted` means nothing when a message came with it, so the message is checked first.
  if (reply.message) throw HelperError::transportFailure(*reply.message);
  return reply.granted;
}

void TmpfsXPCVolumeBackend::mount(const Volume& volume) {
  transport_->performXPC(HelperRequest::mount(mountRequest(volume)), [](const nlohmann::json& object) {
    const MountReply reply = decodeMountReply(object);
    checkReply(reply.code, reply.message);
  });
}

void TmpfsXPCVolumeBackend::create(const Volume& volume) { mount(volume); }

void TmpfsXPCVolumeBackend::remount(const Volume& volume) { mount(volume); }

void TmpfsXPCVolumeBackend::unmount(const Volume& volume) {
  if (!RecordedMount::applies()) {
    unmount(volume, std::nullopt);
    return;
  }
  // Root unmounts only the file system it mounted for the volume, reached at its path without links.
  auto place = RecordedMount::locate(volume);
  switch (place.kind) {
    case RecordedMount::Place::Kind::notMounted:
      // The file system recorded for it is gone: whatever the path leads to now is not it. Without
      // a record the daemon, reaching the path without links, decides as before.
      if (place.recorded) return;
      unmount(volume, std::nullopt);
      return;
    case RecordedMount::Place::Kind::elsewhere:
      // Thrown before any request is sent, so whatever is at the path stays mounted.
      throw UnmountError::notAtItsPath(UnmountError::NotAtItsPath::Step::unmount, volume.name(), volume.mountPath(),
                                       std::move(place.where));
    case RecordedMount::Place::Kind::atItsPath: break;
  }
  // The identity is read from the root that `locate` returned, not from a second lookup of the
  // path, so the daemon is told about the same file system that was judged above.
  unmount(volume, platform::FileSystemIdentity::ofMountRoot(place.root.get()));
}

void TmpfsXPCVolumeBackend::unmount(const Volume& volume, const std::optional<platform::FileSystemIdentity>& expected) {
  transport_->performXPC(HelperRequest::unmount(volume.mountPath(), expected), [](const nlohmann::json& object) {
    const CodeReply reply = decodeCodeReply(object);
    checkReply(reply.code, reply.message);
  });
}

bool TmpfsXPCVolumeBackend::probeFullDiskAccess() {
  return transport_->performXPC(HelperRequest::probeFullDiskAccess(), [](const nlohmann::json& object) {
    return grantedFrom(decodeFullDiskAccessReply(object));
  });
}

}  // namespace tolvane
