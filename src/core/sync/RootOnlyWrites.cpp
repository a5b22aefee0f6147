/*
 * Decides whether root may write at a path, going by what the platform layer reports about foreign
 * control over it. The three entry points share no state and handle a finding differently: one
 * returns an error, the other two throw. Each logs the folder and the reason first, and words the
 * reason through ForeignControlText.
 */
#include "core/sync/RootOnlyWrites.h"

#include "core/errors/ForeignControlText.h"
#include "core/errors/MountError.h"
#include "core/errors/PathValidationError.h"
#include "core/mounting/RecordedMount.h"
#include "observability/Log.h"
#include "platform/RootOnlyFolder.h"

#include <utility>
#include <variant>

namespace tolvane::RootOnlyWrites {
namespace {

LoggerPtr log() { return Log::shared()->tagged("RootOnlyWrites"); }

// Strips repeated slashes but keeps a lone root: "/a//" becomes "/a", "/" stays "/", and an empty
// path is returned as it is.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string whereSaved(const StorageTarget& saved) {
  if (const auto* local = saved.asLocal()) return "the volume's snapshot in " + withoutTrailingSlashes(local->path);
  std::string location = saved.rcloneString();
  // Drops one trailing slash at most, unlike the local case above.
  if (location.size() > 1 && location.back() == '/') location.pop_back();
  return "the volume's remote store " + location;
}

}  // namespace

// Returns the error instead of throwing it, so that SaveToStorageWorkflow::execute can write the
// state and mark the restore as failed before it throws.
std::optional<SyncError> refuseCopyBack(const StorageTarget& saved, const std::string& folder,
                                        const ChangingFiles& changing) {
  const auto control = platform::foreignControlForRoot(folder);
  if (!control) return std::nullopt;
  log()->error("not copying the saved content back into a folder another user can change", LogPrivacy::private_,
               {{"folder", folder}, {"reason", ForeignControlText::what(*control)}});
  // Stays empty for a remote store, which has no local snapshot path to name.
  std::optional<std::string> snapshot;
  if (const auto* local = saved.asLocal()) snapshot = withoutTrailingSlashes(local->path);
  return SyncError::notCopiedBack(whereSaved(saved), folder, *control, snapshot, changing);
}

void checkFillTarget(const std::string& volumePath) {
  // A clone of the recorded mount is reached by no one else, whatever its path leads to.
  if (RecordedMount::heldFolderOf(volumePath)) return;
  const auto control = platform::foreignControlForRoot(volumePath);
  if (!control) return;
  log()->error("not completing a fill into a volume another user can change", LogPrivacy::private_,
               {{"volume", volumePath}, {"reason", ForeignControlText::what(*control)}});
  throw SyncError::syncFailed("root writes nothing into \"" + volumePath + "\": " + ForeignControlText::what(*control) +
                              ". " + ForeignControlText::wayOut(*control));
}

std::vector<std::string> makeMountFolder(const std::string& folder) {
  if (!RecordedMount::applies()) return {};
  auto made = platform::makeRootOnlyFolder(folder);
  if (auto* control = std::get_if<platform::ForeignControl>(&made)) {
    // Logging has to come before the throw, which moves the finding out of `made`.
    log()->error("not mounting over a folder another user can change", LogPrivacy::private_,
                 {{"folder", folder}, {"reason", ForeignControlText::what(*control)}});
    throw MountError::invalidPath(PathValidationError::notRootsAlone(folder, std::move(*control)));
  }
  return std::move(std::get<platform::RootOnlyFolder>(made).created);
}

}  // namespace tolvane::RootOnlyWrites
