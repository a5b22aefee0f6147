#pragma once

#include "core/model/Volume.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/PendingSyncMarker.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvane {

// The marker files that guard a volume's transfers ("save-pending.json", "restore-pending.json",
// the older name "mirror-pending.json", and "fill-pending.json") in its support container. A marker
// is on the disk, durably, before the transfer it guards starts, and only the operation that wrote
// it removes it, so a crash at any moment leaves a trace the next mount or save can act on. No
// lock: the callers' unmount claim keeps two operations on one volume apart; the operation id keeps
// a late finisher from removing a marker another operation has put in its place.
class PendingSyncs {
 public:
  using MarkerStore = JSONFileStore<PendingSyncMarker>;

  // The markers of `volume` in `containerDir`. Creates nothing.
  PendingSyncs(Volume volume, MarkerStore store, const std::filesystem::path& containerDir);
  // The same in the volume's support container (SyncContainerLayout).
  PendingSyncs(Volume volume, MarkerStore store);

  [[nodiscard]] const std::filesystem::path& saveURL() const { return saveURL_; }
  [[nodiscard]] const std::filesystem::path& restoreURL() const { return restoreURL_; }
  [[nodiscard]] const std::filesystem::path& legacyRestoreURL() const { return legacyRestoreURL_; }
  [[nodiscard]] const std::filesystem::path& fillURL() const { return fillURL_; }

  // "restore-pending.json" or "mirror-pending.json" exists.
  [[nodiscard]] bool restorePending() const;
  // "save-pending.json" exists.
  [[nodiscard]] bool savePending() const;
  // "fill-pending.json" exists: a fill of the volume from the saved copy began and has not been
  // seen to complete, so whatever is mounted at the path may lack files or hold cut-off ones.
  [[nodiscard]] bool fillPending() const;

  // Writes "fill-pending.json" (sync fillVolume, trigger mount) durably, before the volume is
  // mounted and filled. Throws the write's error.
  void beginFill() const;
  // Removes "fill-pending.json" once every file of the saved copy is whole in the volume (or no
  // volume is left to fill). Errors are ignored: a marker left behind only costs a check.
  void fillCompleted() const noexcept;

  // Why a save refuses a volume whose fill has not completed.
  static constexpr std::string_view kFillIncompleteReason =
      "The volume's content was not completely restored, so it was not saved over the saved copy. Mount the volume "
      "again to complete the restore.";

  // Runs `body` under a marker and returns its result. A save of a volume whose fill has not
  // completed is refused (SyncError syncFailed, `kFillIncompleteReason`) before anything is written:
  // it would mirror a half-filled volume over the saved copy. Before it starts: for a save without a
  // restore marker, "restore-pending.json" (sync restore, the same trigger), then the operation's
  // own marker in "save-pending.json", both written durably; a failed write is thrown and the body
  // does not run. After success "save-pending.json" is removed when it is still this operation's;
  // after a failure the failure is noted in it (plain write, errors ignored) and the body's error
  // is thrown unchanged.
  template <typename Body>
  std::invoke_result_t<Body&> trackingSyncIntoSnapshot(PendingSyncMarker::Sync sync,
                                                      PendingSyncMarker::Trigger trigger, Body&& body) const {
    const PendingSyncMarker marker = beginTracking(sync, trigger);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        body();
        finishTracking(marker);
      } else {
        auto result = body();
        finishTracking(marker);
        return result;
      }
    } catch (...) {
      recordFailure(marker, std::current_exception());
      throw;
    }
  }

  // Writes "restore-pending.json" (sync restore, `trigger`) durably unless a restore marker stands:
  // the folder lacks what the saved copy has, so a next mount adds only what the saved copy lacks
  // and never mirrors the folder over it. Throws the write's error.
  void markFolderBehind(PendingSyncMarker::Trigger trigger) const;

  // Records in "restore-pending.json" (sync copyBack, durably) that a save on unmount completed,
  // the volume is unmounted and its saved copy is being copied back into the folder: a next mount
  // finishes that copy as a mirror of the saved copy. A failed write is logged; the restore marker
  // written before the save still guards the folder then.
  void beginCopyBack() const noexcept;
  // "restore-pending.json" records a copy back (beginCopyBack) that was cut off. One that failed
  // (restoreFailed noted why: a full disk, a refused file) is not: the next mount must not depend on
  // it, and imports what the saved copy lacks as after any pending restore.
  [[nodiscard]] bool copyBackPending() const;

  // Removes "restore-pending.json" and "mirror-pending.json"; errors are ignored.
  void restoreSucceeded() const noexcept;
  // Notes a failed copy back into the folder in "restore-pending.json" (a new marker with sync
  // restore and trigger unmount when none can be read); `stderr` gives the excerpt. Errors are ignored.
  void restoreFailed(std::optional<std::string_view> stderrBytes) const noexcept;
  // A volume taken down without a save: what it held since its last save is dropped, so no trace of
  // a save into the snapshot that was cut off or failed is kept. Removes "save-pending.json"; errors
  // are ignored. The restore and fill markers stay: they say the folder is behind the last save
  // until that save is copied back into it.
  void discardSave() const noexcept;
  // Deletes every entry below `folder` whose relative path ends with ".tolvane-part"; errors are
  // ignored, a missing folder does nothing.
  static void removePartialLeftovers(const std::filesystem::path& folder) noexcept;

 private:
  [[nodiscard]] PendingSyncMarker newMarker(PendingSyncMarker::Sync sync, PendingSyncMarker::Trigger trigger) const;
  [[nodiscard]] PendingSyncMarker beginTracking(PendingSyncMarker::Sync sync, PendingSyncMarker::Trigger trigger) const;
  void finishTracking(const PendingSyncMarker& marker) const noexcept;
  void recordFailure(PendingSyncMarker marker, const std::exception_ptr& error) const noexcept;

  Volume volume_;
  MarkerStore store_;
  std::filesystem::path saveURL_;
  std::filesystem::path restoreURL_;
  std::filesystem::path legacyRestoreURL_;
  std::filesystem::path fillURL_;
};

}  // namespace tolvane
