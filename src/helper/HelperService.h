#pragma once

#include "helper/Caller.h"
#include "helper/FolderWalk.h"
#include "helper/HelperCommandRunner.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/TmpfsCommand.h"
#include "platform/FileSystemIdentity.h"
#include "platform/MountTable.h"
#include "util/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::helper {

class MountGuard;

// The folder a mount request names, held open, with the owner, group and mode its volume's root
// takes from it.
struct ReachedMountFolder {
  FolderWalk walk;
  VolumeRoot root;
};

// The root of a mount an unmount request names, held open, with the folder holding it.
struct ReachedMountRoot {
  FolderWalk walk;
  platform::UniqueFd item;
};

inline constexpr std::string_view kLauncherAdministratorsOnly =
    "Only an administrator (root, or a member of the sudo or wheel group) can install the command line tool.";

struct HelperServiceSettings {
  std::string mountProgram;     // /usr/bin/mount, or a test instance's stand-in
  std::string unmountProgram;   // not run by the daemon: it unmounts the mount it opened itself
  std::string toolDirectory;    // where the tool is installed (the launcher runs it from there)
  std::string launcherDirectory;  // /usr/local/bin
  std::vector<std::string> fullDiskAccessSentinels;
  // Bounds the size of a volume (the tool's bound: 75% of it).
  std::uint64_t physicalMemoryBytes = 0;
  // Volumes one user (not root) may have mounted at once.
  std::size_t maxVolumesPerUser = 64;

  // The installed daemon's settings.
  [[nodiscard]] static HelperServiceSettings installed();
};

// The privileged work behind the five requests. Every request is answered with a reply; nothing
// is thrown to the client. Every path is reached without symbolic links. A caller that is not root
// is authorized by its uid: its paths are reached with its own file access, it mounts only over
// folders it owns (or creates), never in a system tree, and unmounts only tmpfs volumes of ours it
// owns. Root mounts only over a folder no one else can change (made by root where missing).
class HelperService {
 public:
  HelperService(HelperServiceSettings settings, ProcessRunner& runner);

  [[nodiscard]] MountReply mount(const MountRequest& request, const Caller& caller);
  // With `expected`, only that file system is unmounted: another one at the path is refused.
  [[nodiscard]] CodeReply unmount(const std::string& mountPath, const Caller& caller,
                                  const std::optional<platform::FileSystemIdentity>& expected = std::nullopt);
  [[nodiscard]] FullDiskAccessReply probeFullDiskAccess();
  // Only root, or a member of the sudo or wheel group, may install it.
  [[nodiscard]] CodeReply installCommandLineLauncher(const Caller& caller);
  // Replaces a launcher of the older form; the error text, if any, for the log.
  [[nodiscard]] std::optional<std::string> migrateLegacyLauncher();

  // Mounts made are guarded against outside unmounts; the daemon's own unmounts let go first.
  void setMountGuard(MountGuard* guard) { guard_ = guard; }

  // The reply object of one decoded request.
  [[nodiscard]] nlohmann::json handle(const HelperRequest& request, const Caller& caller);

 private:
  // The steps of a mount: authorize, reach the folder, run the command, interpret its result. The
  // first two give the reply when the request stops there.
  [[nodiscard]] std::optional<MountReply> authorizeMount(const MountRequest& request, const Caller& caller) const;
  // Under the mount lock: a user may have only so many volumes mounted.
  [[nodiscard]] std::optional<MountReply> refuseOverVolumeLimit(const std::string& path, const Caller& caller) const;
  [[nodiscard]] CommandResult runMountCommand(const MountRequest& request, const ReachedMountFolder& folder);
  [[nodiscard]] MountReply interpretMountResult(const CommandResult& result, ReachedMountFolder& folder,
                                                const std::string& path, const Caller& caller, bool hidden);
  // Guards the mount just made on the walk's folder and records its user-space options.
  void takeNewMount(ReachedMountFolder& folder, const std::string& path, const Caller& caller, bool hidden);
  // The last step of an unmount, once the path is known to be the root of a volume the caller may
  // unmount: detach it on the held descriptor.
  [[nodiscard]] CodeReply detachVolume(const std::string& path, ReachedMountRoot root, const MountEntry& entry);

  HelperServiceSettings settings_;
  ProcessRunner& runner_;
  MountGuard* guard_ = nullptr;
  // Mounts and unmounts run one at a time: between its checks and its umount an unmount relies on
  // no other request changing what is mounted at the path. Pings and probes do not wait for it.
  std::mutex mountOperations_;
};

}  // namespace tolvane::helper
