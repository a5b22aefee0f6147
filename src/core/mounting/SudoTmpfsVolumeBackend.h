#pragma once

#include "core/mounting/PrivilegedCommandRunner.h"
#include "core/mounting/VolumeBackend.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Mounts and unmounts with the system tools run as root (directly, or through sudo), for a machine
// without the helper daemon. It also does what the daemon otherwise does for the user: it creates
// the missing mount folder (as this process's user) and gives the new mount root the owner, group
// and mode of the folder it covers (VolumeRoot). A process that is root acts as the daemon does for
// root: the folder is made and checked without links (platform::makeRootOnlyFolder) and the tmpfs
// mounted onto the held folder; an unmount takes down only the file system recorded for the volume
// (RecordedMount), reached without links, and refuses when its path leads elsewhere.
class SudoTmpfsVolumeBackend final : public VolumeBackend {
 public:
  static constexpr std::string_view kHeadPath = "/usr/bin/head";

  // `sentinels`: the root-only files the probe reads, in order (FullDiskAccessSentinel's list).
  explicit SudoTmpfsVolumeBackend(PrivilegedCommandRunner runner,
                                  std::vector<std::string> sentinels = defaultSentinels())
      : runner_(std::move(runner)), sentinels_(std::move(sentinels)) {}
  [[nodiscard]] static std::vector<std::string> defaultSentinels();

  void create(const Volume& volume) override;
  // A plain umount; when the volume is busy, a lazy detach (the forced form on Linux: a busy
  // tmpfs ignores -f). Callers unmount after saving, so what holders write afterwards is theirs.
  void unmount(const Volume& volume) override;
  void remount(const Volume& volume) override;
  // Reads each root-only sentinel through "head -c 0" as root: true when one can be read, false
  // when one is refused, transportFailure when none decides.
  [[nodiscard]] bool probeFullDiskAccess() override;

  // The commands a mount (or create) of `volume` runs as root by this process: the tmpfs mount
  // and the ownership change, both with the folder's owner, group and mode (for a folder still
  // to be made, this process's user and group and the mode it makes folders with).
  [[nodiscard]] static std::vector<PrivilegedCommand> mountCommands(const Volume& volume);
  // The command an unmount runs as root (the lazy detach is only the busy fallback).
  [[nodiscard]] static std::vector<PrivilegedCommand> unmountCommands(const Volume& volume);

  [[nodiscard]] static std::string fullDiskAccessMessage(const std::string& path);

  // "umount -l <path>" through `runner`: returns when the path is no longer a mount point
  // afterwards, also when umount said it was not mounted; throws UnmountError::unmountFailed with
  // umount's words otherwise.
  static void lazyDetach(const PrivilegedCommandRunner& runner, const std::string& path);

 private:
  void mount(const Volume& volume);
  void mountAsRoot(const Volume& volume);
  void unmountAsRoot(const Volume& volume);

  // The number the mount program gets the held folder at.
  static constexpr int kFolderDescriptor = 3;
  // The forced unmount after a failed ownership change; its outcome is of no further use.
  void detachQuietly(const std::string& path) const;

  PrivilegedCommandRunner runner_;
  std::vector<std::string> sentinels_;
};

}  // namespace tolvane
