#pragma once

#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/rclone/RCloneRunner.h"
#include "core/sync/SnapshotJournal.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The transfers every save and mount shares, with the safety rclone 1.60 does not give by itself.
namespace ContentTransfers {

// Runs one upload from `source` into the local snapshot folder inside a SnapshotJournal: what it
// replaces or deletes is kept until it has succeeded, the file system is flushed before it counts
// as done, and a failed or cancelled run puts the snapshot back as it was before the error is
// thrown (a roll-back that fails itself is logged and left for the next recovery).
// When the comparison is by size and time, no journal is open and the snapshot already holds what
// the transfer would leave there (`snapshotIsUpToDate`), nothing runs: a periodic save of a volume
// that did not change costs a walk of both trees instead of an rclone process.
// The outcome names the files that changed while they were read (RCloneRunner::runSync): the
// snapshot keeps its earlier version of each, or has it as it was read where there is none; and it
// has the snapshot's modes when they are known (TransferOutcome::destinationModes), for the next
// transfer out of it.
// With `discarded`, the committed journal's folder (the files the transfer replaced) is handed
// over there instead of being removed before this returns (SnapshotJournal::Discarded).
RCloneRunner::TransferOutcome transferIntoSnapshot(const RCloneRunner& runner, const StorageTarget& source,
                                                   const std::filesystem::path& snapshot,
                                                   RCloneArguments::SyncOptions options,
                                                   RCloneRunner::TransferVerb verb, std::stop_token stop = {},
                                                   const RCloneProgressSink& progress = RCloneProgressSink::noop(),
                                                   SnapshotJournal::Discarded* discarded = nullptr);

// What a save of a volume did: the target that received the content, and the files that changed
// while they were read, with what the target holds of each.
struct VolumeUpload {
  StorageTarget target;
  ChangingFiles changing;
  // A local target's modes after the save (RCloneRunner::TransferOutcome::destinationModes).
  std::shared_ptr<const FolderModes::TreeModes> targetModes;
  // The snapshot's committed journal, still to be removed (with this value at the latest).
  SnapshotJournal::Discarded discardedJournal;
};

// Saves the volume at `mountPath` to `target`. A local target goes through `transferIntoSnapshot`;
// a remote one puts its copies of files that changed while they were read in `containerDir`.
// A remote target that cannot be reached (rclone's error lines report a network failure) is
// replaced by the snapshot folder in `containerDir`, saved the same way. Unlike the runner's own
// fallback this leaves a leftover snapshot in place after a remote save: it must go only after
// "state.json" says the remote has the content (`discardSnapshot`), or a crash in between would
// let a mount restore a half-deleted snapshot.
[[nodiscard]] VolumeUpload uploadVolume(const RCloneRunner& runner, const std::string& mountPath,
                                        const StorageTarget& target, const std::filesystem::path& containerDir,
                                        const RCloneArguments::SyncOptions& options, std::stop_token stop = {},
                                        const RCloneProgressSink& progress = RCloneProgressSink::noop());

// True when a transfer from the local folder `source` into `snapshot` would change nothing there,
// judged the way rclone compares by size and time: after leaving out on both sides what a
// transfer never carries (the ignored system entries, partial files), the same names at every
// depth, folders for folders, regular files of the same size and modification time (to the
// nanosecond), files and folders of the same carried mode bits, symbolic links with the same
// target. Anything else (another kind of file, an entry that cannot be read, a missing side)
// counts as a change. With `snapshotModes`, a snapshot found up to date has its modes kept there
// (for a transfer out of it later in the same operation).
[[nodiscard]] bool snapshotIsUpToDate(const std::filesystem::path& source, const std::filesystem::path& snapshot,
                                      std::shared_ptr<const FolderModes::TreeModes>* snapshotModes = nullptr);

// Where a volume's saved content is read from: `configured` when it is local; for a remote, the
// snapshot in `containerDir` when its "state.json" says the last save fell back to the snapshot, or
// names no remote while the snapshot holds something (the remote was set up after that save), else
// the remote.
[[nodiscard]] StorageTarget restoreSource(const StorageTarget& configured, const std::filesystem::path& containerDir,
                                          const JSONFileStore<LatestContentState>& stateFiles);

// Stops transfers into the folder `volumePath` (a volume, or the folder behind it) left running by
// a process that died: the fill of a killed mount (into the volume or its fill folder), the copy
// back of a killed save. rclone is known by its name or as `program`, the one the runner starts.
// The caller holds the volume's claim, so no transfer into it can be a live one. Never throws.
void stopStrayTransfersInto(const std::string& volumePath,
                            const std::optional<std::filesystem::path>& program = std::nullopt) noexcept;

// The folder inside a volume that its fill copies the saved content into before moving it into
// place: what appears in the volume meanwhile is never in rclone's way.
inline constexpr std::string_view kFillFolder = ".tolvane-fill";

// Fills the volume just mounted at `volumePath` from its saved copy `source`, without deleting or
// replacing anything that appears in it meanwhile (a user's file, one a program started at login
// writes): the saved copy goes into the fill folder first (a copy that deletes nothing), then each
// entry is moved into the volume unless the volume already has one of that name (never replacing
// it), folders that both have merged the same way; what stays in the fill folder goes with it.
// Throws the copy's error (SyncError, OperationCancelled) or the move's (std::system_error).
void fill(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
          const RCloneArguments::SyncOptions& options, std::stop_token stop = {},
          const RCloneProgressSink& progress = RCloneProgressSink::noop());

// What to call an entry written into a volume during its fill that meets an entry of another kind
// (a file where the folder has a folder, or the other way round) in the folder below.
inline constexpr std::string_view kWrittenDuringFillSuffix = " (written during the restore)";

// A fill of the volume at `volumePath` failed: what was written into the volume since its mount
// (every entry a transfer carries but the fill folder) goes into the folder `folderBelow` before the
// volume is taken down: the folder the volume covers (opened before the mount), or a local saved
// copy. It is newer than anything there (the folder was brought into the saved copy before the
// mount), so a file replaces the file of that name (a whole copy under a temporary name, then a rename),
// a folder merges into the folder's, and an entry that meets one of another kind goes in beside it,
// its name followed by `kWrittenDuringFillSuffix`. Modes and modification times come along; what is
// neither a file, a folder nor a symbolic link stays behind. The folder's file system is flushed
// before this returns. Returns how many entries were carried (none when no volume covers the folder
// any more); throws std::system_error (what was carried until then stays).
std::size_t keepWrittenEntries(const std::string& volumePath, int folderBelow);

// Completes a fill of the volume at `volumePath` from its saved copy `source` that was cut off:
// afterwards every file of the saved copy is present and whole in the volume. Only into the RAM
// disk a mount of ours made there for this user (an absolute path; a relative one is the helper's
// detached volume, already checked): anything else mounted there is refused with a SyncError and
// left alone. A transfer into the volume left running by a process that died is stopped first,
// and a local source is recovered from a cut-off save into it (SnapshotJournal) before it is read.
// The fill folder is then made an exact mirror of the saved copy (what the cut-off fill left and
// the saved copy lacks goes) and moved into place as `fill` does; nothing the user wrote into the
// volume is deleted or replaced. Without a fill folder (a fill of an earlier version, which copied
// into the volume itself) partial leftovers go and what is missing or differs is copied into the
// volume, deleting nothing. Throws the copy's error (SyncError, OperationCancelled).
void completeFill(const RCloneRunner& runner, const StorageTarget& source, const std::string& volumePath,
                  const RCloneArguments::SyncOptions& options, std::stop_token stop = {},
                  const RCloneProgressSink& progress = RCloneProgressSink::noop());

// Why a completion is refused when something else than the volume's RAM disk is at its path.
[[nodiscard]] std::string notOwnVolumeReason(const std::string& volumePath);

// Throws SyncError (syncFailed) unless an absolute `volumePath` shows the volume's own RAM disk
// and, for root, one no other user can change (RootOnlyWrites): asked before a completion writes
// or changes anything there (`completeFill` itself asks only the first).
void checkFillTarget(const std::string& volumePath);

// True when nothing is at `folder`, or it is a folder that holds nothing a transfer carries (no
// entries but the ignored system ones). Such a folder at mount never replaces a saved copy. A
// folder that cannot be listed, or something else than a folder, is not empty.
[[nodiscard]] bool holdsNothingToCarry(const std::filesystem::path& folder);

// Removes the snapshot folder of `containerDir` and its journal. The folder is first renamed aside
// in one step, so it is either whole or gone. Errors are logged, never thrown.
void discardSnapshot(const std::filesystem::path& containerDir) noexcept;

}  // namespace ContentTransfers
}  // namespace tolvane
