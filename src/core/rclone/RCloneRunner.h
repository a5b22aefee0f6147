#pragma once

#include "core/model/ChangingFiles.h"
#include "core/rclone/FolderModes.h"
#include "core/rclone/RCloneArguments.h"
#include "core/rclone/RCloneCapabilities.h"
#include "core/rclone/RCloneOutput.h"
#include "core/rclone/RCloneProgress.h"
#include "core/rclone/StorageTarget.h"
#include "observability/Log.h"
#include "platform/ChildProcess.h"

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class SourceReadCheck;

// Runs rclone for one transfer between two storage targets: builds the command line, streams the
// output into the container's log files, hands statistics to the caller's progress sink, kills
// rclone when the caller's stop token is requested, and turns a failed exit into a SyncError after
// classifying rclone's error lines. Immutable; one runner may serve several threads at once.
class RCloneRunner : LoggerInjectable<RCloneRunner> {
 public:
  static constexpr std::string_view kLogTag = "RCloneRunner";

  static constexpr std::string_view stdoutLogFileName = "rclone.log";
  static constexpr std::string_view stderrLogFileName = "rclone-error.log";
  static constexpr std::int64_t logCapBytes = 1'048'576;
  // rclone's standard error is kept in memory up to this many bytes from its start and as many
  // from its end; what lies between is replaced by one line saying how much was left out.
  static constexpr std::size_t stderrKeptHeadBytes = 512 * 1024;
  static constexpr std::size_t stderrKeptTailBytes = 512 * 1024;
  // Why nothing can be transferred without rclone: where `defaultExecutable` looked for it, and
  // how to install it (`notFoundReason` for the build's path).
  static const std::string binaryNotFoundReason;

  // sync: the destination becomes a mirror of the source; copyIgnoreExisting: only what the
  // destination lacks is added; copy: what is missing or differs is copied, nothing is deleted.
  enum class TransferVerb { sync, copyIgnoreExisting, copy };

  using PathPresence = std::function<bool(const std::string& path)>;
  // The folder that gets the run's log files, from the source and destination location texts.
  using LogDirectoryResolver =
      std::function<std::optional<std::filesystem::path>(const std::string& source, const std::string& destination)>;

  // `capabilities`: none means "probe the executable on first use" (once per process, and kept in
  // the data directory for the next process while the program file stays the same).
  RCloneRunner(std::optional<std::filesystem::path> executable, PathPresence isPathPresent,
               LogDirectoryResolver logDirectoryResolver,
               std::optional<RCloneCapabilities> capabilities = std::nullopt);

  // The rclone path the build names (the compile definition TOLVANE_RCLONE_PATH), or empty.
  static const std::string_view buildRClonePath;
  // The rclone to use: `configuredPath` (the build's setting) when it names an existing file, else
  // /usr/bin/rclone when it exists, else none.
  [[nodiscard]] static std::optional<std::filesystem::path> defaultExecutable(
      std::string_view configuredPath = buildRClonePath);
  // "rclone was not found at <the places defaultExecutable looks>. Install it with `sudo apt
  // install rclone`."
  [[nodiscard]] static std::string notFoundReason(std::string_view configuredPath);
  // Whether anything exists at a path (a dangling symbolic link counts).
  [[nodiscard]] static bool defaultIsPathPresent(const std::string& path);
  // Logs go into the support container that either location lies in: the folder directly below
  // `syncRoot` (the data directory's "sync") on the way up from the source, then the destination.
  [[nodiscard]] static LogDirectoryResolver defaultLogDirectoryResolver(std::filesystem::path syncRoot);
  // The same for the data directory's "sync" folder, looked up at every call.
  [[nodiscard]] static LogDirectoryResolver defaultLogDirectoryResolver();
  // Empties the file when it is larger than `capBytes`; errors are ignored.
  static void truncateIfOverCap(const std::filesystem::path& file, std::int64_t capBytes) noexcept;

  // What a transfer that counts as done left out.
  struct TransferOutcome {
    // Files of a local source that changed while the last pass read them, by path below the source,
    // and what the destination holds of each.
    ChangingFiles changing;
    // With `SyncOptions::keepDestinationModes`: the modes of a local destination as the transfer
    // left it, when the walk after it saw all of it (for the next transfer out of it, as its
    // `sourceModes`).
    std::shared_ptr<const FolderModes::TreeModes> destinationModes;
  };

  // Runs one transfer and returns when it succeeded. Throws SyncError for a failed run and
  // OperationCancelled when `stop` was requested before or during the run (after the child has
  // been stopped and reaped, whatever its exit status).
  // An upload from a local folder that rclone refuses only for files that changed or vanished
  // while it read them runs once more once the rest is done, reading a changing file as it is then
  // (the newest content there is; "--local-no-check-updated"), and naming each file it copies; the
  // deletions rclone held back the first time happen then too. Nothing checks what that pass reads,
  // so afterwards each file it copied or refused is looked at (SourceReadCheck). One that changed
  // meanwhile is copied again in a moment when it stays still, within `SyncOptions::stillCopy`
  // (StillCopy.h; to a remote from a copy in `SyncOptions::stagingDir`, as one object): it is then
  // saved whole as it was at that moment, as any file written after the transfer read it, and not
  // named. Only one that only grew (below) or never stays still is a changing file, and the outcome
  // names it. A destination with a "--backup-dir" that holds an earlier version of it keeps what it
  // got where that holds the whole earlier version as its start (the file only grew, as a log a
  // program appends to does; grewWhileSaved, tried before any still copy), and gets that version
  // back in place otherwise (keptEarlierVersion); the earlier version stays in the backup folder
  // until the transfer is done whatever happens. Without an earlier version the destination keeps the file
  // as it was read (savedWhileChanging). Where rclone removed its copy (one that no longer matched
  // the size listed) or a remote may hold anything of it (a refused upload), the runner copies the
  // file as it reads now and puts that in place (a remote gets it from a copy in
  // `SyncOptions::stagingDir`); with an earlier version, only a copy that holds it as its start. A
  // file refused without having changed is damage: the transfer fails; a file gone from the source
  // by then is left as the pass left it.
  // The first run is looked at too, but only as far as it costs nothing: between two local folders
  // rclone ("--ignore-checksum") compares only the size it copied with the size it listed, so a
  // file listed the instant a program truncated it is copied empty; the walk that carries modes
  // after it already looks at every file on both sides and names each one written while its
  // source changed. An upload to a store reads nothing of a file rclone listed as empty; it names
  // its copies (its requests cost far more than those lines), and each that changed is looked at.
  // Such files run through the second pass, and are looked at after it whether or not it copies
  // them again. The second pass gives what it moves into the backup folder a suffix
  // (`RCloneArguments::secondPassBackupSuffix`), so the version from before the transfer stays
  // there under the file's own name.
  TransferOutcome runSync(const StorageTarget& source, const StorageTarget& destination,
                          StorageTarget::SyncDirection direction, const RCloneArguments::SyncOptions& options,
                          TransferVerb verb, std::stop_token stop = {},
                          const RCloneProgressSink& progress = RCloneProgressSink::noop()) const;

  // Uploads the volume at `mountPath` to `target`. When the target is remote and cannot be
  // reached (a network failure), saves into `containerDir`/"snapshot" instead; after a successful
  // remote save a leftover snapshot folder is deleted. Returns the target that got the content.
  [[nodiscard]] StorageTarget runSyncWithRemoteFallback(const std::string& mountPath, const StorageTarget& target,
                                                        const std::filesystem::path& containerDir,
                                                        const RCloneArguments::SyncOptions& options,
                                                        std::stop_token stop = {},
                                                        const RCloneProgressSink& progress =
                                                            RCloneProgressSink::noop()) const;
  // The same with the volume's support container (SyncContainerLayout).
  [[nodiscard]] StorageTarget runSyncWithRemoteFallback(const std::string& mountPath, const StorageTarget& target,
                                                        const Volume& volume,
                                                        const RCloneArguments::SyncOptions& options,
                                                        std::stop_token stop = {},
                                                        const RCloneProgressSink& progress =
                                                            RCloneProgressSink::noop()) const;

  // Whether rclone's error text (`rcloneErrorText`) reports only files that vanished from the
  // source at `sourcePath` while it was read: no hard error anywhere, at least one line of churn,
  // and every "not found" line naming a path at or under the source ("source file is being
  // updated" names the source by itself). A "not found" on the destination side is damage to the
  // save, never churn.
  // With `hashMismatchIsChurn` (every file refused for a hash mismatch changed meanwhile), such a
  // line counts as churn too. A source rclone read as "." (a folder it was started in) is named by
  // relative paths: a "not found" line counts when it names one and no absolute path.
  [[nodiscard]] static bool isSourceChurnUnder(std::string_view errorText, std::string_view sourcePath,
                                               bool hashMismatchIsChurn = false);

  // Copies the local file `file` to the object `objectName` at the top of the remote `target`'s
  // location ("copyto"), with the remote's configuration, credentials and time-outs, and its mode as
  // metadata where the installed rclone keeps it (as a volume's upload does). Throws
  // SyncError (as rclone reported the failure) or OperationCancelled.
  void copyFileTo(const std::filesystem::path& file, const StorageTarget& target, std::string_view objectName,
                  std::stop_token stop = {}) const;

  // Lists one level of a folder and ignores the outcome; only touches the folder.
  void probeAccess(const std::string& path) const noexcept;

  [[nodiscard]] const std::optional<std::filesystem::path>& executable() const { return executable_; }
  // The capabilities in use (probing the executable if that has not happened yet).
  [[nodiscard]] RCloneCapabilities capabilities() const;

  // The command line (without the program) and environment a transfer would run with.
  [[nodiscard]] std::vector<std::string> commandLine(const StorageTarget& source, const StorageTarget& destination,
                                                     const RCloneArguments::SyncOptions& options,
                                                     TransferVerb verb) const;
  // This process's environment without any AWS_* variable (an inherited AWS_CA_BUNDLE breaks every
  // S3 run), with the targets' variables set; the destination's win over the source's. The tuning
  // of rclone's runtime for the ends (RCloneArguments::runtimeEnvironment) comes last, for each
  // variable the inherited environment does not already name.
  [[nodiscard]] static std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                                                 const StorageTarget& source,
                                                                 const StorageTarget& destination);

 private:
  // The steps of one transfer.
  [[nodiscard]] platform::ChildProcess startTransfer(const StorageTarget& source, const StorageTarget& destination,
                                                     const RCloneArguments::SyncOptions& options, TransferVerb verb,
                                                     bool pipeStdout) const;
  // One run of rclone (two where a local destination refused it permission and was opened for
  // writing). Throws OperationCancelled; any exit status is returned.
  struct Pass {
    int exitStatus = 0;
    std::string stderrBytes;
    std::string errorLines;
    // What the run's log said about single files, in order (both runs).
    std::vector<FileReport> files;
    FolderModes::HeldModes held;
    std::shared_ptr<const FolderModes::TreeModes> destinationModes;
    // With `changedSince`: the files the walk after the run found changed on both sides since then.
    std::vector<std::string> changedOnBothSides;
  };
  // `carryModes`: the walk that carries modes runs after a run that succeeded (otherwise the caller
  // runs it), and with `changedSince` it names the files changed on both sides since then
  // (FolderModes::CarryOptions).
  [[nodiscard]] Pass runPass(const StorageTarget& source, const StorageTarget& destination,
                             const RCloneArguments::SyncOptions& options, TransferVerb verb, std::stop_token stop,
                             const RCloneProgressSink& progress, bool carryModes = true,
                             const std::optional<timespec>& changedSince = std::nullopt) const;
  // Runs the child once into `pass` (its status and, on a failure, what it printed).
  void runChild(Pass& pass, const StorageTarget& source, const StorageTarget& destination,
                const RCloneArguments::SyncOptions& options, TransferVerb verb, std::stop_token stop,
                const RCloneProgressSink& progress) const;
  // Logs a failed run (error) and throws its SyncError; returns, logging nothing, when the failure
  // is only files that changed or vanished in the source while it was read. `look`: which source
  // files changed since the run began (none: not known), to tell a hash mismatch from damage.
  void interpretFailure(const Pass& pass, const StorageTarget& source, const StorageTarget& destination,
                        StorageTarget::SyncDirection direction, const SourceReadCheck* look) const;
  // The exit status of a run and, for a failed one, rclone's standard error, for a log line.
  [[nodiscard]] static LogAttributes failureAttributes(const Pass& pass);
  // After the last pass of an upload from the local folder `source`: the files it copied or refused,
  // and `copiedBefore` (copied by the pass before while they changed), that changed since the pass
  // began, each left in the destination as runSync says. `began`: when the transfer began.
  [[nodiscard]] ChangingFiles settleChangingFiles(const StorageTarget& source, const StorageTarget& destination,
                                                  const RCloneArguments::SyncOptions& options,
                                                  const SourceReadCheck& look, const Pass& pass,
                                                  const std::vector<std::string>& copiedBefore, const timespec& began,
                                                  std::stop_token stop) const;

  std::optional<std::filesystem::path> executable_;
  PathPresence isPathPresent_;
  LogDirectoryResolver logDirectoryResolver_;
  std::optional<RCloneCapabilities> capabilities_;
};

}  // namespace tolvane
