#pragma once

#include "core/mounting/VolumeUnmountClaimStore.h"
#include "util/Uuid.h"
#include "helper/ConsoleUser.h"
#include "helper/SaveJobSpawner.h"
#include "helper/VolumeRepositoryReading.h"
#include "helper_protocol/ExternalUnmountDissent.h"
#include "observability/Log.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tolvane::helper {

// Which outside unmounts of a volume the daemon refuses: those of a mounted volume whose saving is
// on. A refusal puts the volume back and starts a save job that saves the content and then
// unmounts the volume through the daemon, unless one runs already or another program (the app,
// the tool) holds the volume's claim and saves it itself. Anything that cannot be read (the user's
// list, the user's password entry in time) refuses rather than lose unsaved content.
// The volume is looked for in the list of the mount's owner, then in root's: root may make a volume
// over a folder of someone else, and its root in RAM then takes that folder's owner.
class ExternalUnmountDecision : public std::enable_shared_from_this<ExternalUnmountDecision>,
                                LoggerInjectable<ExternalUnmountDecision> {
 public:
  static constexpr std::string_view kLogTag = "ExternalUnmountDecision";

  struct Collaborators {
    // The user the volume at a path belongs to, if the password database answers in time.
    std::function<OwnerLookup(const std::string& path)> consoleUserProvider;
    // Root, if the password database answers in time.
    std::function<OwnerLookup()> rootUserProvider;
    std::shared_ptr<VolumeRepositoryReading> volumeReader;
    // The state of a volume's unmount claim in the user's data directory.
    std::function<ClaimState(const ConsoleUser& user, const Uuid& volumeId)> claimStateProvider;
    std::function<std::optional<std::string>()> rclonePathProvider;
    std::function<bool(const std::string& path)> isMountPoint;
    std::function<bool(const std::string& path)> isTmpfs;
    std::shared_ptr<SaveJobSpawning> spawner;
  };

  explicit ExternalUnmountDecision(Collaborators collaborators) : c_(std::move(collaborators)) {}

  // True to refuse the outside unmount of `path`; may start a save job.
  [[nodiscard]] bool shouldDissent(const std::optional<std::string>& path);

  [[nodiscard]] bool isInFlight(const Uuid& volumeId) const;

 private:
  // The volume registered at `path` in the user's list; `readable` false when no list was obtained.
  struct Registered {
    bool readable = false;
    std::optional<Volume> volume;
  };
  Registered registeredAt(const ConsoleUser& user, const std::string& path);
  bool claimBranch(const Volume& volume, const ConsoleUser& user);

  Collaborators c_;
  mutable std::mutex mutex_;
  std::set<Uuid> inFlight_;
};

using ::tolvane::kDissentText;

}  // namespace tolvane::helper
