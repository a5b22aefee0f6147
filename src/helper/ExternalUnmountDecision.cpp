#include "helper/ExternalUnmountDecision.h"

#include "helper/LookupDeadline.h"

#include <cstdlib>
#include <vector>

namespace tolvane::helper {
namespace {

std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

std::string roleText(const ClaimHolder& holder) {
  return holder.role ? std::string(rawValue(*holder.role)) : "unknown";
}

}  // namespace

bool ExternalUnmountDecision::isInFlight(const Uuid& volumeId) const {
  std::lock_guard lock(mutex_);
  return inFlight_.contains(volumeId);
}

bool ExternalUnmountDecision::shouldDissent(const std::optional<std::string>& path) {
  if (!path) return false;
  if (!c_.isTmpfs(*path)) return false;
  const auto owner = c_.consoleUserProvider(*path);
  if (owner.late) {
    log()->error("external unmount: the owner of " + *path + " could not be looked up in time -- dissenting");
    return true;
  }
  std::optional<ConsoleUser> user = owner.user;
  std::optional<Volume> volume;
  if (user) {
    auto registered = registeredAt(*user, *path);
    if (!registered.readable) {
      log()->error("external unmount: repository unreadable -- dissenting " + *path);
      return true;
    }
    volume = std::move(registered.volume);
  }
  if (!volume && (!user || user->uid != 0)) {
    const auto root = c_.rootUserProvider();
    if (root.late) {
      log()->error("external unmount: root could not be looked up in time -- dissenting " + *path);
      return true;
    }
    if (root.user) {
      auto registered = registeredAt(*root.user, *path);
      if (!registered.readable) {
        log()->error("external unmount: root's repository unreadable -- dissenting " + *path);
        return true;
      }
      if (registered.volume) {
        volume = std::move(registered.volume);
        user = root.user;
      }
    }
  }
  if (!volume) {
    if (!user) {
      log()->warning("external unmount: the volume's owner has no user account with a home folder -- approving " +
                     *path);
    }
    return false;
  }
  if (isInFlight(volume->id())) {
    if (!volume->options.syncEnabled) return false;
    log()->warning("external unmount: dissenting in-flight attempt on " + volume->mountPath());
    return true;
  }
  if (!volume->options.syncEnabled || !c_.isMountPoint(volume->mountPath())) return false;
  return claimBranch(*volume, *user);
}

ExternalUnmountDecision::Registered ExternalUnmountDecision::registeredAt(const ConsoleUser& user,
                                                                          const std::string& path) {
  const auto volumes = c_.volumeReader->readVolumes(user);
  if (!volumes) return {};
  // Resolved all at once off this thread: without an answer in time, the paths count as given.
  std::vector<std::string> paths{path};
  for (const auto& candidate : *volumes) paths.push_back(candidate.mountPath());
  const auto resolvedPaths = LookupDeadline::run<std::vector<std::string>>([paths] {
                               std::vector<std::string> out;
                               for (const auto& one : paths) out.push_back(resolved(one));
                               return out;
                             }).value_or(paths);
  for (std::size_t i = 0; i < volumes->size(); ++i) {
    if (resolvedPaths[i + 1] == resolvedPaths[0]) return {true, (*volumes)[i]};
  }
  return {true, std::nullopt};
}

bool ExternalUnmountDecision::claimBranch(const Volume& volume, const ConsoleUser& user) {
  const auto state = c_.claimStateProvider(user, volume.id());
  switch (state.kind) {
    case ClaimState::Case::heldByOther:
      if (state.holder.role == ClaimRole::app) {
        // Nothing on Linux lets the app refuse the unmount itself: approving would leave the app
        // saving the plain folder. The volume goes back, and the app saves it; no job of ours.
        log()->info("external unmount: app owns " + volume.mountPath() + " -- putting it back for the app to save");
        return true;
      }
      log()->warning("external unmount: dissenting " + volume.mountPath() + " (claimed by " +
                     roleText(state.holder) + ")");
      return true;
    case ClaimState::Case::heldBySelf:
      return true;
    case ClaimState::Case::free:
      break;
  }
  const auto rclone = c_.rclonePathProvider();
  if (!rclone) {
    log()->error("external unmount: rclone is not installed -- dissenting " + volume.mountPath());
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    inFlight_.insert(volume.id());
  }
  std::weak_ptr<ExternalUnmountDecision> weak = weak_from_this();
  c_.spawner->spawn({user, volume.id(), *rclone}, [weak, id = volume.id(), mountPath = volume.mountPath()](std::int32_t status) {
    const auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->inFlight_.erase(id);
    }
    log()->info("external-unmount-save: job exited " + std::to_string(status) + " for " + mountPath);
  });
  log()->warning("external unmount: dissenting to save " + volume.mountPath());
  return true;
}

}  // namespace tolvane::helper
