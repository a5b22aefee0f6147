#include "helper/ExternalUnmountDecision.h"

#include "core/model/PathNormalizer.h"
#include "helper/LookupDeadline.h"

#include <cstdlib>
#include <vector>

namespace tolvane::helper {
namespace {

// The path with every link resolved; none when it cannot be resolved (it does not exist).
std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string roleText(const ClaimHolder& holder) {
  return holder.role ? std::string(rawValue(*holder.role)) : "unknown";
}

}  // namespace

std::optional<std::string_view> ExternalUnmountDecision::dissentText(Answer answer) {
  switch (answer) {
    case Answer::approve: return std::nullopt;
    case Answer::save: return kDissentText;
    case Answer::keep: return kKeptUnsavedDissentText;
  }
  return std::nullopt;
}

bool ExternalUnmountDecision::isInFlight(const Uuid& volumeId) const {
  std::lock_guard lock(mutex_);
  return inFlight_.contains(volumeId);
}

ExternalUnmountDecision::Answer ExternalUnmountDecision::decide(const HeldMount& held) {
  const std::string& path = held.path;
  if (path.empty()) return Answer::approve;
  if (!c_.isTmpfs(path)) return Answer::approve;
  const auto lists = readLists(held);
  if (lists.decided) return *lists.decided;
  // Compared as text with what was mounted: resolving the registered paths now would go through
  // links their users may have pointed anywhere.
  const std::string mounted = withoutTrailingSlash(path);
  std::vector<const Candidate*> matches;
  for (const auto& candidate : lists.volumes) {
    if (withoutTrailingSlash(candidate.volume.mountPath()) == mounted) matches.push_back(&candidate);
  }
  if (matches.size() > 1) {
    log()->error("external unmount: " + path + " matches more than one registered volume -- keeping it mounted");
    return Answer::keep;
  }
  if (matches.empty()) {
    if (reachedThroughLink(mounted, lists.volumes)) return Answer::keep;
    if (lists.ownerUnknown) {
      log()->warning("external unmount: the volume's owner has no user account with a home folder -- approving " +
                     path);
    }
    return Answer::approve;
  }
  const Volume& volume = matches.front()->volume;
  if (isInFlight(volume.id())) {
    if (!volume.options.syncEnabled) return Answer::approve;
    log()->warning("external unmount: dissenting in-flight attempt on " + volume.mountPath());
    return Answer::save;
  }
  if (!volume.options.syncEnabled || !c_.isMountPoint(path)) return Answer::approve;
  return claimBranch(volume, matches.front()->user);
}

ExternalUnmountDecision::Lists ExternalUnmountDecision::readLists(const HeldMount& held) {
  const std::string& path = held.path;
  Lists lists;
  const auto refuse = [&](const std::string& line) {
    log()->error(line);
    lists.decided = Answer::keep;
  };
  const auto read = [&](const ConsoleUser& user, const std::string& unreadable) {
    const auto volumes = c_.volumeReader->readVolumes(user);
    if (!volumes) {
      refuse(unreadable + path);
      return false;
    }
    for (const auto& volume : *volumes) lists.volumes.push_back({volume, user});
    return true;
  };
  const auto readRoots = [&] {
    const auto root = c_.rootUserProvider();
    if (root.late) {
      refuse("external unmount: root could not be looked up in time -- dissenting " + path);
      return;
    }
    if (root.user) read(*root.user, "external unmount: root's repository unreadable -- dissenting ");
  };
  if (held.requester && *held.requester == 0) {
    readRoots();
    return lists;
  }
  const auto owner = c_.consoleUserProvider(path);
  if (owner.late) {
    refuse("external unmount: the owner of " + path + " could not be looked up in time -- dissenting");
    return lists;
  }
  // A user may mount only over a folder of their own, so the tmpfs takes the requester as owner.
  if (owner.user && held.requester && owner.user->uid != *held.requester) {
    refuse("external unmount: " + path + " was mounted for uid " + std::to_string(*held.requester) +
           " but belongs to uid " + std::to_string(owner.user->uid) + " -- keeping it mounted");
    return lists;
  }
  lists.ownerUnknown = !owner.user;
  if (owner.user && !read(*owner.user, "external unmount: repository unreadable -- dissenting ")) return lists;
  // Only when no one knows who asked for the mount may it be root's over someone else's folder.
  if (!held.requester && (!owner.user || owner.user->uid != 0)) readRoots();
  return lists;
}

bool ExternalUnmountDecision::reachedThroughLink(const std::string& path, const std::vector<Candidate>& volumes) {
  if (volumes.empty()) return false;
  // Resolved all at once off this thread (the paths lie in folders users control). The answer can
  // only keep the content: it never picks a volume.
  std::vector<std::string> paths{path};
  for (const auto& candidate : volumes) paths.push_back(candidate.volume.mountPath());
  const auto resolvedPaths = LookupDeadline::run<std::vector<std::optional<std::string>>>([paths] {
    std::vector<std::optional<std::string>> out;
    for (const auto& one : paths) out.push_back(resolved(one));
    return out;
  });
  if (!resolvedPaths) {
    log()->error("external unmount: no volume is registered at " + path +
                 ", and the registered paths could not be resolved in time to rule out a symbolic link to it "
                 "-- keeping it mounted");
    return true;
  }
  const auto& here = resolvedPaths->front();
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const auto& there = (*resolvedPaths)[i + 1];
    if (!there || (*there != path && *there != here)) continue;
    log()->error("external unmount: no volume is registered at " + path + ", but " + volumes[i].volume.mountPath() +
                 " leads there through a symbolic link -- keeping it mounted");
    return true;
  }
  return false;
}

ExternalUnmountDecision::Answer ExternalUnmountDecision::claimBranch(const Volume& volume, const ConsoleUser& user) {
  const auto state = c_.claimStateProvider(user, volume.id());
  switch (state.kind) {
    case ClaimState::Case::heldByOther:
      if (state.holder.role == ClaimRole::app) {
        // Nothing on Linux lets the app refuse the unmount itself: approving would leave the app
        // saving the plain folder. The volume goes back, and the app saves it; no job of ours.
        log()->info("external unmount: app owns " + volume.mountPath() + " -- putting it back for the app to save");
        return Answer::save;
      }
      log()->warning("external unmount: dissenting " + volume.mountPath() + " (claimed by " +
                     roleText(state.holder) + ")");
      // The tool or a job of ours takes the volume down and saves it; a holder that names no role
      // (or a claim not read in time) is no one known to save anything.
      return state.holder.role ? Answer::save : Answer::keep;
    case ClaimState::Case::heldBySelf: return Answer::save;
    case ClaimState::Case::free:
      break;
  }
  const auto rclone = c_.rclonePathProvider();
  if (!rclone) {
    log()->error("external unmount: rclone is not installed -- dissenting " + volume.mountPath());
    return Answer::keep;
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
  return Answer::save;
}

}  // namespace tolvane::helper
