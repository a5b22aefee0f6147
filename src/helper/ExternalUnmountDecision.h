#pragma once

#include "core/mounting/VolumeUnmountClaimStore.h"
#include "helper/ConsoleUser.h"
#include "helper/HeldMount.h"
#include "helper/SaveJobSpawner.h"
#include "helper/VolumeRepositoryReading.h"
#include "helper_protocol/ExternalUnmountDissent.h"
#include "observability/Log.h"
#include "util/Uuid.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::helper {

// Which outside unmounts of a volume the daemon refuses: those of a mounted volume whose saving is
// on. A refusal puts the volume back and starts a save job that saves the content and then
// unmounts the volume through the daemon, unless one runs already or another program (the app,
// the tool) holds the volume's claim and saves it itself. Anything that cannot be read (the user's
// list, the user's password entry in time) refuses rather than lose unsaved content.
// The volume is the one registered at exactly the path the daemon mounted, in the list of whoever
// asked for the mount: paths resolved now go through links users control, and one user's link must
// never pass for another's volume. For a mount whose requester is unknown (found in the table at the
// daemon's start) the lists of the mount's owner and of root are read: root may make a volume over a
// folder of someone else, and its root in RAM then takes that folder's owner. A path that matches
// more than one volume, or none but is reached through a link from a registered one, keeps its
// content: it is refused and nothing is saved in anyone's name.
// A refusal says which of the two it is (`Answer`): one whose volume is being saved, and one that
// only keeps the content in memory; each has its own text (ExternalUnmountDissent.h).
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

  // What is done about an outside unmount.
  enum class Answer {
    approve,  // it goes through
    save,     // refused, and the volume is saved: by a save job of ours, or by the app or the tool
              // that holds its claim and is taking it down itself
    keep,     // refused, and nothing saves it: the content stays in memory as it is
  };

  // The text a refusal answers with (kDissentText, kKeptUnsavedDissentText); none for an approval.
  [[nodiscard]] static std::optional<std::string_view> dissentText(Answer answer);

  explicit ExternalUnmountDecision(Collaborators collaborators) : c_(std::move(collaborators)) {}

  // What to do about the outside unmount of the volume the daemon mounted as `held`; may start a
  // save job.
  [[nodiscard]] Answer decide(const HeldMount& held);
  // True to refuse it (`decide` is not `approve`).
  [[nodiscard]] bool shouldDissent(const HeldMount& held) { return decide(held) != Answer::approve; }

  [[nodiscard]] bool isInFlight(const Uuid& volumeId) const;

 private:
  // The volumes of the lists read, each with the user whose list holds it.
  struct Candidate {
    Volume volume;
    ConsoleUser user;
  };
  // The volumes of the lists the volume may be in. `decided` holds the answer when a user or a list
  // could not be had: the decision is taken then.
  struct Lists {
    std::optional<Answer> decided;
    std::vector<Candidate> volumes;
    bool ownerUnknown = false;  // the mount's owner has no account with a home folder
  };
  Lists readLists(const HeldMount& held);
  // True when no volume is registered at `path` but one of `volumes` leads there through a symbolic
  // link, or when that cannot be ruled out in time: the content is kept then. Logs why.
  bool reachedThroughLink(const std::string& path, const std::vector<Candidate>& volumes);
  Answer claimBranch(const Volume& volume, const ConsoleUser& user);

  Collaborators c_;
  mutable std::mutex mutex_;
  std::set<Uuid> inFlight_;
};

using ::tolvane::kDissentText;
using ::tolvane::kKeptUnsavedDissentText;

}  // namespace tolvane::helper
