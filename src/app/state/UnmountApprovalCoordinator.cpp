/*
 * Answers each unmount the session reports with an approval or one of two refusals. start() hands
 * the session a handler that leads to handleUnmountRequest, which finds the volume, lets the app's
 * own unmounts pass, asks the policy and looks at the claim before a save starts. A bypass must
 * begin before its unmount is reported and end afterwards. The ready-made hooks look into their
 * stores at each request, so they see the current state.
 */
#include "app/state/UnmountApprovalCoordinator.h"

#include <climits>
#include <cstdlib>
#include <utility>

namespace tolvane::app {

namespace {

// Fails for a path that does not exist or has a broken link; the empty result then equals no
// reported path.
std::optional<std::string> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

std::shared_ptr<UnmountApprovalCoordinator> UnmountApprovalCoordinator::make(SessionFactory makeSession) {
  return std::shared_ptr<UnmountApprovalCoordinator>(new UnmountApprovalCoordinator(std::move(makeSession)));
}

// The session becomes a member once it has opened, so a failure leaves isRunning() false and the
// next start() makes a new one.
void UnmountApprovalCoordinator::start() {
  if (session_) return;
  std::unique_ptr<ApprovalSession> session = makeSession_ ? makeSession_() : nullptr;
  // The session is this coordinator's and is closed before it goes, so the handler may use `this`.
  const bool opened =
      session && session->open([this](const std::optional<std::string>& path) { return handleUnmountRequest(path); });
  if (!opened) {
    log()->error("Failed to create mount-table watch approval session");
    return;
  }
  session_ = std::move(session);
  log()->info("Mount-table watch unmount-approval session started");
}

// Closed explicitly because members are destroyed in reverse order: the bypass counts the handler
// reads would go before the session.
UnmountApprovalCoordinator::~UnmountApprovalCoordinator() {
  if (session_) session_->close();
}

void UnmountApprovalCoordinator::stop() {
  if (!session_) return;
  session_->close();
  session_.reset();
  log()->info("Mount-table watch unmount-approval session stopped");
}

void UnmountApprovalCoordinator::beginSelfBypass(const Uuid& volumeId) { ++inFlightSelfUnmounts_[volumeId]; }

void UnmountApprovalCoordinator::endSelfBypass(const Uuid& volumeId) {
  const auto found = inFlightSelfUnmounts_.find(volumeId);
  if (found == inFlightSelfUnmounts_.end()) return;
  // isBypassing tests for presence, not for the number, so a finished count must be erased. Two
  // begins and one end leave 1, and the bypass holds.
  if (--found->second <= 0) inFlightSelfUnmounts_.erase(found);
}

UnmountApprovalCoordinator::Action UnmountApprovalCoordinator::handleUnmountRequest(
    const std::optional<std::string>& mountPath) {
  // From here on, whatever cannot be tied to a known volume is approved, so foreign file systems
  // are left alone.
  if (!mountPath || !resolveVolume) return Action::approve;
  const std::optional<Volume> volume = resolveVolume(*mountPath);
  if (!volume) return Action::approve;
  const std::string id = volume->id().string();
  if (isBypassing(volume->id())) {
    log()->debug("Skipping approval for self-initiated unmount of " + id);
    return Action::approve;
  }
  if (!decideAction) return Action::approve;
  switch (decideAction(*volume)) {
    case Action::approve:
      return Action::approve;
    case Action::dissentAndStartSave:
      // Checked before onStartSave, so a volume that is already claimed does not get a second
      // save. The policy's answer then becomes dissentAlreadyInFlight, and the user is told just
      // when the holder is a helper job.
      if (claimState) {
        const ClaimState claim = claimState(volume->id());
        if (claim.kind != ClaimState::Case::free) {
          log()->warning("Dissenting external unmount of " + id + " -- volume already claimed by another flow");
          // The helper's guard was quicker and its save job holds the volume: the user hears of it
          // as of any other refusal.
          if (claim.kind == ClaimState::Case::heldByOther && claim.holder.role == ClaimRole::helperJob &&
              onDissentNotice) {
            onDissentNotice(*volume, frontend::kDissentText);
          }
          return Action::dissentAlreadyInFlight;
        }
      }
      if (onStartSave) onStartSave(*volume);
      log()->warning("Dissenting external unmount of " + id + " to save contents to disk");
      if (onDissentNotice) onDissentNotice(*volume, frontend::kDissentText);
      return Action::dissentAndStartSave;
    case Action::dissentAlreadyInFlight:
      log()->debug("Dissent already in flight for " + id);
      return Action::dissentAlreadyInFlight;
  }
  // Reached just by a value outside the three cases.
  return Action::approve;
}

UnmountApprovalCoordinator::ResolveVolume UnmountApprovalCoordinator::volumeAtCanonicalPath(
    std::weak_ptr<VolumeStore> store) {
  return [store = std::move(store)](const std::string& mountPath) -> std::optional<Volume> {
    const auto strong = store.lock();
    if (!strong) return std::nullopt;
    // The first match wins. Equal strings skip the file system lookup; otherwise a stored "/tmp/a"
    // that links to "/data/a" matches a report of "/data/a".
    for (const Volume& volume : strong->volumes()) {
      // The kernel reports resolved paths; stored paths keep their links.
      if (volume.mountPath() == mountPath || canonical(volume.mountPath()) == mountPath) return volume;
    }
    return std::nullopt;
  };
}

UnmountApprovalCoordinator::DecideAction UnmountApprovalCoordinator::policyOver(
    std::weak_ptr<VolumeRuntimeStore> runtimeStore) {
  // Holds the store weakly, so the hook does not prolong its life.
  return [runtimeStore = std::move(runtimeStore)](const Volume& volume) {
    const auto strong = runtimeStore.lock();
    if (!strong) return Action::approve;
    return ExternalUnmountApprovalPolicy::action(volume, strong->runtime(volume.id()).mountState);
  };
}

UnmountApprovalCoordinator::ClaimStateOf UnmountApprovalCoordinator::claimsIn(
    std::weak_ptr<const frontend::VolumeClaims> claimStore) {
  return [claimStore = std::move(claimStore)](const Uuid& volumeId) {
    const auto strong = claimStore.lock();
    return strong ? strong->state(volumeId) : ClaimState::free();
  };
}

}  // namespace tolvane::app
