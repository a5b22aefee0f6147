#pragma once

#include "core/model/FileComparisonMethod.h"
#include "core/rclone/RCloneCapabilities.h"
#include "core/rclone/StillCopy.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct VolumeOptions;

namespace FolderModes {
class TreeModes;
}

// The rclone command lines that move or probe a volume's content, the flag block every transfer
// carries, the exit-code texts, and the ".persist-keep" markers that carry empty folders into a
// remote store.
namespace RCloneArguments {

struct SyncOptions {
  FileComparisonMethod comparisonMethod = FileComparisonMethod::sizeAndModTime;
  // When set, files that the transfer would overwrite or delete are moved into this folder first
  // ("--backup-dir"). rclone 1.60 overwrites local files in place, so a save into the snapshot
  // keeps the old copies here until it has succeeded. Must not lie inside the destination.
  std::optional<std::string> backupDir;
  // With `backupDir`: "--suffix", given to every file moved into it, so that one already there
  // stays (a second pass keeps the first one's backups: `secondPassBackupSuffix`).
  std::optional<std::string> backupSuffix;
  // "--metadata", where the installed rclone knows it (FolderModes says which transfers want it).
  bool carryMetadata = false;
  // "--local-no-check-updated": a local source file that changes while it is read is copied as it
  // reads (an appended file up to the size listed) instead of being refused.
  bool readChangingFiles = false;
  // "--log-level INFO" instead of NOTICE: rclone names every file it copies (one JSON line each).
  bool nameCopiedFiles = false;
  // The destination is a local folder on a tmpfs (the runner looks): see fixedSyncFlags.
  bool destinationInMemory = false;

  // Not rclone's: what the walk that carries modes after a transfer between two local folders
  // (FolderModes::CarryOptions) may take as known, and whether it keeps the destination's modes
  // for a later transfer out of it (TransferOutcome::destinationModes).
  std::shared_ptr<const FolderModes::TreeModes> sourceModes;
  bool freshDestination = false;
  bool keepDestinationModes = false;
  // Not rclone's either: a local folder where an upload to a remote puts its own copy of a file
  // that changed while rclone read it, to send that copy instead (RCloneRunner::runSync). None: the
  // system's temporary folder.
  std::optional<std::string> stagingDir;
  // Not rclone's: how long the runner looks for a moment in which a file of a local source that
  // changed while rclone read it stays still, to copy it whole then (none tried: zero tries).
  StillCopyBounds stillCopy;

  SyncOptions() = default;
  explicit SyncOptions(FileComparisonMethod method) : comparisonMethod(method) {}
  explicit SyncOptions(const VolumeOptions& options);

  bool operator==(const SyncOptions&) const = default;
};

// The suffix rclone gives files still being written (where it supports choosing one).
inline constexpr std::string_view partialSuffix = ".tolvane-part";
inline constexpr std::string_view persistKeepFileName = ".persist-keep";
// What the second pass of a transfer (RCloneRunner::runSync) appends to the files it moves into the
// backup folder: the first pass's backup of a file, its version from before the transfer, stays
// under the file's own name. A partial suffix, so no transfer ever carries such a name.
inline constexpr std::string_view secondPassBackupSuffix = ".second.tolvane-part";

// Whether a transfer carries an entry of this name: not one the flag block excludes (the ignored
// system entries, partial files, a remote save's record).
[[nodiscard]] bool isCarried(std::string_view name);

// The processors this process may run on (sched_getaffinity), at least 1.
[[nodiscard]] long activeProcessorCount();
// rclone's "--transfers": half the processors below 8, all but two from 8 on; never below 1.
[[nodiscard]] long transferCount(long activeProcessors);
// rclone's "--transfers" between two local folders: four below 8 processors, eight from 8 on (see
// fixedSyncFlags). Eight is the most that was measured; each transfer may hold a read buffer of its
// own (16 MiB by default), which a RAM-backed volume pays for.
[[nodiscard]] long localTransferCount(long activeProcessors);

[[nodiscard]] std::string withTrailingSlash(std::string text);

// Where the two ends of a transfer lie. Between two local folders rclone's read-back of both
// copies to compare their MD5 sums is skipped ("--ignore-checksum"): it reads the page cache, not
// the disk, so it proves nothing about what reached the disk (the snapshot journal and the flush
// before a save counts as done do). Size and modification time are still compared, and a source
// file whose size changes while it is copied is still refused (rclone 1.60 hashes the one stream
// it reads, so the check never caught a same-size rewrite either). A remote keeps the hash check:
// there it checks the bytes that crossed the network.
enum class TransferEnds { betweenLocalFolders, withRemote };
// rclone's own rule: a location that starts with "/" is a local path, anything else may name a
// remote ("name:path", ":backend:path").
[[nodiscard]] TransferEnds transferEnds(std::string_view source, std::string_view destination);

// Environment variables for rclone's Go runtime, given to the child unless this process's own
// environment names them (a user's own tuning wins). Between two local folders "GOGC=200": a copy
// of many small files allocates a little per file and Go's default (100) collects so often that a
// fill of 20,000 files spent a tenth of its time on it; 200 made such fills and first saves about
// a tenth faster on 2, 4 and 8 processors for about 12 MB more of rclone's memory (400 gained a
// few percent more for 40 MB). Large files and a sync that copies few gain nothing, lose nothing.
// A transfer that reaches a remote waits on the network and keeps Go's defaults.
[[nodiscard]] std::map<std::string, std::string> runtimeEnvironment(TransferEnds ends);

// "sync", source, destination, then the common flag block for the ends the two locations name.
[[nodiscard]] std::vector<std::string> sync(const std::string& source, const std::string& destination,
                                            const SyncOptions& options, const RCloneCapabilities& capabilities,
                                            long activeProcessors = activeProcessorCount());
// "copy", source, destination, "--ignore-existing", then the common flag block.
[[nodiscard]] std::vector<std::string> copyIgnoreExisting(const std::string& source,
                                                          const std::string& destination,
                                                          const SyncOptions& options,
                                                          const RCloneCapabilities& capabilities,
                                                          long activeProcessors = activeProcessorCount());
// "copy", source, destination, then the common flag block: what differs is copied, nothing is deleted.
[[nodiscard]] std::vector<std::string> copy(const std::string& source, const std::string& destination,
                                            const SyncOptions& options, const RCloneCapabilities& capabilities,
                                            long activeProcessors = activeProcessorCount());
// "lsf", path, "--max-depth", "1".
[[nodiscard]] std::vector<std::string> lsfProbe(const std::string& path);
// The common flag block. Flags the installed rclone does not know are left out.
// The exclusions (half-written files, the system folders and files of a volume) are two rules of
// alternatives, "{a,b,...}" and "{folders}/**": rclone matches every listed path against every
// rule as a regular expression of its own, and eleven separate rules doubled its processor time
// on a tree of 20,000 files.
// Between two local folders "--transfers" is `localTransferCount`: the count above was chosen for
// network round trips, while a local copy of small files waits on the system calls of one file
// after another; one transfer (two processors) filled a tree of 20,000 small files a quarter to a
// third slower than four, two (four processors) about a tenth slower, six (eight) as fast as eight
// (bench/README.md has the figures). Into a tmpfs (`destinationInMemory`: a volume being filled)
// they also get "--local-no-preallocate": rclone reserves the whole size of each file before
// writing it, which on a tmpfs allocates and clears every page once more; six files of 128 MiB
// filled a fifth to a third faster without it on four and eight processors. On a disk the
// reservation costs nothing measurable and refuses a file that cannot fit before any of it is
// written, so the user's disk is never filled up by a copy that fails: it stays there.
[[nodiscard]] std::vector<std::string> fixedSyncFlags(const SyncOptions& options,
                                                      const RCloneCapabilities& capabilities,
                                                      long activeProcessors = activeProcessorCount(),
                                                      TransferEnds ends = TransferEnds::withRemote);

// Bounds for a transfer that reaches a remote store, so that an endpoint that refuses or never
// answers is known in about half a minute and the caller's road (the snapshot fallback, the
// unreachable-remote failure) runs instead of a wait of many minutes: "--contimeout" and
// "--timeout" per request, "--low-level-retries" and "--retries" for the whole run. rclone 1.60's
// S3 backend still tries each of its two first requests four times, so a silent endpoint costs
// eight idle time-outs. Not for transfers between local folders, which have no network to wait for.
inline constexpr std::string_view remoteConnectTimeout = "5s";
inline constexpr std::string_view remoteIdleTimeout = "4s";
[[nodiscard]] std::vector<std::string> remoteTimeoutFlags(const RCloneCapabilities& capabilities);

// "exit code N (meaning)" for 0 to 10, "exit code N" otherwise. Codes 1 and 2 follow the table of
// the rclone version in `capabilities`.
[[nodiscard]] std::string rcloneExitDescription(std::int32_t exitCode, const RCloneCapabilities& capabilities);

// Writes an empty ".persist-keep" into every directory below (and including) `directory` that has
// no content but ignored system entries. Symbolic links are not followed. Throws
// std::filesystem::filesystem_error when a marker cannot be written.
void seedPersistKeepMarkers(const std::filesystem::path& directory);
// Deletes every ".persist-keep" below `directory`; never fails.
void removePersistKeepMarkers(const std::filesystem::path& directory) noexcept;

}  // namespace RCloneArguments
}  // namespace tolvane
