/*
 * Turns the stages of a save, import, fill or copy back into marker files whose presence, and for
 * a copy back also whose content, decides what a later mount or save may do. beginTracking writes
 * the guards before the transfer's body runs; finishTracking or recordFailure then settles the
 * save marker. The restore marker outlives a successful save and goes only through
 * restoreSucceeded, since the folder stays behind until the copy back is done. Guards go to disk
 * durably, while failure notes are plain writes that add detail to a marker.
 */
#include "core/sync/PendingSyncs.h"

#include "core/errors/SyncError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneArguments.h"
#include "core/rclone/RCloneOutput.h"
#include "observability/Log.h"
#include "util/ErrorCause.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

Seconds markerTimeNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// rclone's error lines, not the head of its output: that is mostly progress and per-file lines.
std::optional<std::string> failureExcerpt(std::optional<std::string_view> stderrBytes) {
  if (!stderrBytes) return std::nullopt;
  const std::string errors = rcloneErrorText(*stderrBytes);
  // Without recognized error lines the excerpt is taken from the whole output, so the failure
  // still carries some text.
  return PendingSyncMarker::Failure::excerpt(errors.empty() ? *stderrBytes : std::string_view(errors));
}

std::optional<std::string> syncErrorBytes(const std::exception_ptr& error) {
  if (const auto* syncError = errorAs<SyncError>(error)) return syncError->stderrData();
  return std::nullopt;
}

}  // namespace

PendingSyncs::PendingSyncs(Volume volume, MarkerStore store, const fs::path& containerDir)
    : volume_(std::move(volume)),
      store_(store),
      saveURL_(containerDir / SyncContainerLayout::kSavePendingFile),
      restoreURL_(containerDir / SyncContainerLayout::kRestorePendingFile),
      legacyRestoreURL_(containerDir / SyncContainerLayout::kLegacyMirrorPendingFile),
      fillURL_(containerDir / SyncContainerLayout::kFillPendingFile) {}

// The volume is copied, not moved, because the third argument reads it too and the order of
// evaluating arguments is unspecified.
PendingSyncs::PendingSyncs(Volume volume, MarkerStore store)
    : PendingSyncs(volume, store, SyncContainerLayout::containerDir(volume)) {}

bool PendingSyncs::restorePending() const {
  return store_.isPresent(restoreURL_) || store_.isPresent(legacyRestoreURL_);
}

bool PendingSyncs::savePending() const { return store_.isPresent(saveURL_); }

bool PendingSyncs::fillPending() const { return store_.isPresent(fillURL_); }

void PendingSyncs::beginFill() const {
  store_.writeDurably(newMarker(PendingSyncMarker::Sync::fillVolume, PendingSyncMarker::Trigger::mount), fillURL_);
}

void PendingSyncs::fillCompleted() const noexcept { store_.remove(fillURL_); }

PendingSyncMarker PendingSyncs::newMarker(PendingSyncMarker::Sync sync, PendingSyncMarker::Trigger trigger) const {
  // Each marker gets a fresh random id, which is what finishTracking compares to tell one
  // operation from another.
  return PendingSyncMarker(Uuid::random(), volume_.id(), volume_.name(), sync, trigger, markerTimeNow(), std::nullopt);
}

PendingSyncMarker PendingSyncs::beginTracking(PendingSyncMarker::Sync sync, PendingSyncMarker::Trigger trigger) const {
  // Only a save is refused. An importFolder sync may run with a fill pending, as a remount does
  // before it fills the volume again.
  if (sync == PendingSyncMarker::Sync::save && fillPending()) {
    throw SyncError::syncFailed(std::string(kFillIncompleteReason));
  }
  // The folder is marked first: a crash between the two writes leaves only a restore marker, and
  // the next mount then adds to the saved copy without replacing anything in it.
  if (sync == PendingSyncMarker::Sync::save) markFolderBehind(trigger);
  auto marker = newMarker(sync, trigger);
  store_.writeDurably(marker, saveURL_);
  return marker;
}

void PendingSyncs::markFolderBehind(PendingSyncMarker::Trigger trigger) const {
  // A standing marker is not rewritten, since that would turn a copyBack record into a plain
  // restore and drop any failure noted in it.
  if (!restorePending()) store_.writeDurably(newMarker(PendingSyncMarker::Sync::restore, trigger), restoreURL_);
}

void PendingSyncs::finishTracking(const PendingSyncMarker& marker) const noexcept {
  try {
    const auto onDisk = store_.read(saveURL_);
    // A marker that cannot be proven to be this operation's is left alone.
    if (onDisk && onDisk->operationID() == marker.operationID()) store_.remove(saveURL_);
  } catch (...) {
  }
}

void PendingSyncs::recordFailure(PendingSyncMarker marker, const std::exception_ptr& error) const noexcept {
  try {
    marker.failure = PendingSyncMarker::Failure::of(error, markerTimeNow());
    // Only a SyncError with captured output replaces the excerpt; for other errors the one set by
    // Failure::of stays.
    if (const auto bytes = syncErrorBytes(error)) marker.failure->stderrExcerpt = failureExcerpt(*bytes);
    store_.write(marker, saveURL_);
  } catch (...) {
    // The body's error is what the caller must see; the marker stays as written before the body.
  }
}

void PendingSyncs::beginCopyBack() const noexcept {
  try {
    // Unlike markFolderBehind, this replaces a standing marker: the restore written before the
    // save has to become copyBack for copyBackPending to see it.
    store_.writeDurably(newMarker(PendingSyncMarker::Sync::copyBack, PendingSyncMarker::Trigger::unmount), restoreURL_);
  } catch (const std::exception& error) {
    Log::shared()->tagged("PendingSyncs")->warning("could not record the copy back", LogPrivacy::private_,
                                                   {{"error", error.what()}});
  }
}

bool PendingSyncs::copyBackPending() const {
  const auto marker = store_.read(restoreURL_);
  // The legacy file is not consulted, so a marker there makes restorePending true but never asks
  // for a mirror.
  return marker && marker->sync() == PendingSyncMarker::Sync::copyBack && !marker->failure;
}

void PendingSyncs::restoreSucceeded() const noexcept {
  // Both names have to go, because either one alone keeps restorePending true.
  store_.remove(restoreURL_);
  store_.remove(legacyRestoreURL_);
}

void PendingSyncs::restoreFailed(std::optional<std::string_view> stderrBytes) const noexcept {
  try {
    auto marker = store_.read(restoreURL_);
    if (!marker) marker = newMarker(PendingSyncMarker::Sync::restore, PendingSyncMarker::Trigger::unmount);
    // The sync kind stays as read: a copyBack marker with a failure still counts for
    // restorePending but no longer for copyBackPending.
    marker->failure = PendingSyncMarker::Failure{markerTimeNow(), failureExcerpt(stderrBytes)};
    store_.write(*marker, restoreURL_);
  } catch (...) {
  }
}

void PendingSyncs::discardSave() const noexcept { store_.remove(saveURL_); }

void PendingSyncs::removePartialLeftovers(const fs::path& folder) noexcept {
  try {
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().filename().string().ends_with(RCloneArguments::partialSuffix)) leftovers.push_back(it->path());
    }
    // Deletion waits until the walk is over, so no directory vanishes under the iterator. An entry
    // inside a leftover directory already removed is simply gone by its turn.
    for (const auto& leftover : leftovers) {
      std::error_code ignored;
      fs::remove_all(leftover, ignored);
    }
  } catch (...) {
  }
}

}  // namespace tolvane
