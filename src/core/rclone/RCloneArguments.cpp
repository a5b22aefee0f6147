/*
 * Builds the argument lists for rclone runs, puts its exit codes into words, and writes and
 * removes the marker files that stand for empty folders. Each transfer builder puts the verb and
 * the two locations first and appends one flag block, which depends on where the two ends lie, on
 * the caller's options and on what the installed rclone supports. The remote time-out flags are
 * not in that block, so a caller that reaches a remote adds them itself. Nothing here starts
 * rclone. The name test and the exclusion rules describe the same entries and must be changed
 * together.
 */
#include "core/rclone/RCloneArguments.h"

#include "core/model/Volume.h"
#include "core/model/VolumeOptions.h"
#include "core/persistence/RemoteSaveRecord.h"

#include <sched.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace tolvane::RCloneArguments {
namespace fs = std::filesystem;

bool isCarried(std::string_view name) {
  return !Volume::shouldIgnoreFile(name) && !name.ends_with(partialSuffix) && name != RemoteSaveRecord::kObjectName;
}

SyncOptions::SyncOptions(const VolumeOptions& options) : comparisonMethod(options.persistenceFileComparisonMethod) {}

long activeProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This also fails where the kernel's processor mask is larger than a cpu_set_t. The answer 1
  // then gives one transfer with a remote and four between local folders.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count;
}

long transferCount(long activeProcessors) {
  // 4 processors give 2 transfers, 7 give 3, 8 give 6 and 16 give 14.
  const long transfers = activeProcessors < 8 ? activeProcessors / 2 : activeProcessors - 2;
  // One processor would give 0, which rclone reads as "use the default" (4): one is what we mean.
  return transfers < 1 ? 1 : transfers;
}

long localTransferCount(long activeProcessors) { return activeProcessors < 8 ? 4 : 8; }

// An empty text comes back as "/", the root folder, so it must not be passed to mean "no
// location".
std::string withTrailingSlash(std::string text) {
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

TransferEnds transferEnds(std::string_view source, std::string_view destination) {
  // One remote end is enough for withRemote, and a relative path such as "data/save" counts as
  // one: such a transfer keeps the hash check and takes its count from transferCount.
  return source.starts_with('/') && destination.starts_with('/') ? TransferEnds::betweenLocalFolders
                                                                 : TransferEnds::withRemote;
}

std::map<std::string, std::string> runtimeEnvironment(TransferEnds ends) {
  if (ends != TransferEnds::betweenLocalFolders) return {};
  return {{"GOGC", "200"}};
}

namespace {

std::vector<std::string> exclusionFlags() {
  // Names go in unescaped, as rclone glob patterns: "a" and "b*" become "{a,b*}". A comma or a
  // brace inside a name would change the rule.
  const auto alternatives = [](const std::vector<std::string>& names) {
    std::string joined = "{";
    // The opening brace already makes the size 1, so the comma comes only from the second name on.
    for (const auto& name : names) joined += (joined.size() > 1 ? "," : "") + name;
    return joined + "}";
  };
  const auto& directories = Volume::systemDirectoriesToBeIgnored();
  std::vector<std::string> names{"*" + std::string(partialSuffix)};
  names.insert(names.end(), directories.begin(), directories.end());
  names.insert(names.end(), Volume::hiddenFilesToBeIgnored().begin(), Volume::hiddenFilesToBeIgnored().end());
  names.insert(names.end(), Volume::systemFileExcludeGlobs().begin(), Volume::systemFileExcludeGlobs().end());
  names.emplace_back(RemoteSaveRecord::kObjectName);
  // The first rule matches the entries themselves, the second what lies below the ignored folders.
  // Neither starts with "/", so both match at any depth.
  return {"--exclude", alternatives(names), "--exclude",
          alternatives(std::vector<std::string>(directories.begin(), directories.end())) + "/**"};
}

}  // namespace

std::vector<std::string> fixedSyncFlags(const SyncOptions& options, const RCloneCapabilities& capabilities,
                                        long activeProcessors, TransferEnds ends) {
  // Built on the first call and kept for the life of the process, so the name lists of Volume have
  // to be final by then.
  static const std::vector<std::string> exclusions = exclusionFlags();
  // Notices and errors only, statistics included: at INFO rclone writes a JSON line for every file
  // it copies or deletes, which took a quarter of its processor time on a tree of small files (and
  // ours to read them). Errors, and the statistics the progress comes from, are unchanged. Only a
  // pass that must know what it copied (`nameCopiedFiles`) pays for it.
  const long transfers = ends == TransferEnds::betweenLocalFolders ? localTransferCount(activeProcessors)
                                                                    : transferCount(activeProcessors);
  // rclone logs its statistics at INFO unless told otherwise. With the log level at NOTICE they
  // would be dropped, and the progress with them, so they are raised to NOTICE as well.
  std::vector<std::string> flags{"--create-empty-src-dirs",
                                 "--links",
                                 "--log-level",
                                 options.nameCopiedFiles ? "INFO" : "NOTICE",
                                 "--transfers",
                                 std::to_string(transfers),
                                 "--stats",
                                 "250ms",
                                 "--stats-log-level",
                                 "NOTICE",
                                 "--use-json-log"};
  // rclone stops with a usage error at a flag it does not know, before it copies anything. That is
  // why newer flags depend on a capability.
  if (capabilities.supportsPartialSuffix) {
    flags.insert(flags.end(), {"--partial-suffix", std::string(partialSuffix)});
  }
  // When the contents agree but the times differ, rclone would still set the destination's time to
  // the source's. These flags leave it as it is.
  if (options.comparisonMethod == FileComparisonMethod::checksum) {
    flags.emplace_back("--checksum");
    if (capabilities.supportsNoUpdateDirModtime) flags.emplace_back("--no-update-dir-modtime");
    flags.emplace_back("--no-update-modtime");
  }
  flags.insert(flags.end(), exclusions.begin(), exclusions.end());
  if (ends == TransferEnds::betweenLocalFolders && capabilities.supportsIgnoreChecksum) {
    flags.emplace_back("--ignore-checksum");
  }
  // One attempt: rclone's own retries of a whole transfer between local folders only ever repeat
  // a deterministic error, or take a file that changed while it was read at a worse moment (a file
  // rewritten in a loop is empty right after each truncation). The runner decides about changing
  // files itself (RCloneRunner::runSync). A transfer with a remote gets it from remoteTimeoutFlags.
  if (ends == TransferEnds::betweenLocalFolders) flags.insert(flags.end(), {"--retries", "1"});
  if (ends == TransferEnds::betweenLocalFolders && options.destinationInMemory) {
    flags.emplace_back("--local-no-preallocate");
  }
  if (options.carryMetadata && capabilities.supportsMetadata) flags.emplace_back("--metadata");
  if (options.backupDir) flags.insert(flags.end(), {"--backup-dir", *options.backupDir});
  // Without a backup folder, "--suffix" would make rclone keep the renamed old files inside the
  // destination itself, so it is passed only together with one.
  if (options.backupDir && options.backupSuffix) flags.insert(flags.end(), {"--suffix", *options.backupSuffix});
  if (options.readChangingFiles) flags.emplace_back("--local-no-check-updated");
  return flags;
}

std::vector<std::string> remoteTimeoutFlags(const RCloneCapabilities& /*capabilities*/) {
  // Every rclone from 1.40 on knows these four; the oldest we support is 1.60.
  return {"--contimeout",        std::string(remoteConnectTimeout), "--timeout", std::string(remoteIdleTimeout),
          "--low-level-retries", "2",                               "--retries", "1"};
}

// rclone's sync deletes from the destination what the source lacks, so the order of the two
// locations matters. Excluded entries already at the destination stay, because "--delete-excluded"
// is not passed.
std::vector<std::string> sync(const std::string& source, const std::string& destination, const SyncOptions& options,
                              const RCloneCapabilities& capabilities, long activeProcessors) {
  std::vector<std::string> arguments{"sync", source, destination};
  const auto flags = fixedSyncFlags(options, capabilities, activeProcessors, transferEnds(source, destination));
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  return arguments;
}

std::vector<std::string> copyIgnoreExisting(const std::string& source, const std::string& destination,
                                            const SyncOptions& options, const RCloneCapabilities& capabilities,
                                            long activeProcessors) {
  // A file already at the destination stays even when it differs, so the comparison method has no
  // say over it.
  std::vector<std::string> arguments{"copy", source, destination, "--ignore-existing"};
  const auto flags = fixedSyncFlags(options, capabilities, activeProcessors, transferEnds(source, destination));
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  return arguments;
}

std::vector<std::string> copy(const std::string& source, const std::string& destination, const SyncOptions& options,
                              const RCloneCapabilities& capabilities, long activeProcessors) {
  std::vector<std::string> arguments{"copy", source, destination};
  const auto flags = fixedSyncFlags(options, capabilities, activeProcessors, transferEnds(source, destination));
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  return arguments;
}

// Carries no flag block: excluded names show up in the listing, and time-outs are up to the
// caller.
std::vector<std::string> lsfProbe(const std::string& path) { return {"lsf", path, "--max-depth", "1"}; }

std::string rcloneExitDescription(std::int32_t exitCode, const RCloneCapabilities& capabilities) {
  // The row is the exit code as newer versions give it, so the order is fixed and the range check
  // below has to match the last row, 10.
  static constexpr const char* kMeanings[] = {
      "Success",
      "Error not otherwise categorised",
      "Syntax or usage error",
      "Directory not found",
      "File not found",
      "Temporary error (more retries might fix)",
      "Less serious error (e.g. 461 errors from Dropbox)",
      "Fatal error (more retries won't fix, e.g. account suspended)",
      "Transfer exceeded -- limit set by --max-transfer reached",
      "Operation successful, but no files transferred",
      "Duration exceeded -- limit set by --max-duration reached",
  };
  std::string description = "exit code " + std::to_string(exitCode);
  if (exitCode < 0 || exitCode > 10) return description;
  std::int32_t row = exitCode;
  // Older versions have codes 1 and 2 the other way round, and 3 - exitCode swaps them: 1 reads
  // row 2, the usage error, and 2 reads row 1.
  if (capabilities.usageErrorIsExitCode1 && (exitCode == 1 || exitCode == 2)) row = 3 - exitCode;
  return description + " (" + kMeanings[row] + ")";
}

// A subfolder counts as content of its parent, so only the innermost empty folder gets a marker:
// with "a/b" and nothing else, it goes into "b" and not into "a".
void seedPersistKeepMarkers(const fs::path& directory) {
  std::error_code error;
  bool hasContent = false;
  std::vector<fs::path> subdirectories;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A marker from an earlier run is not content, so a second run comes to the same result.
    if (name == persistKeepFileName || Volume::shouldIgnoreFile(name)) continue;
    hasContent = true;
    std::error_code statusError;
    const auto status = it->symlink_status(statusError);
    // An entry whose type cannot be read still counts as content, but is not entered.
    if (statusError) continue;
    if (fs::is_directory(status)) subdirectories.push_back(it->path());
  }
  // Done after the loop, when this folder's iterator is closed, so a deep tree does not hold one
  // open folder per level.
  for (const auto& subdirectory : subdirectories) seedPersistKeepMarkers(subdirectory);
  if (hasContent) return;

  const fs::path marker = directory / persistKeepFileName;
  std::error_code existsError;
  // Whatever already has this name is kept, even a dangling link, because the open below would
  // truncate a file or write through a link.
  if (fs::symlink_status(marker, existsError).type() != fs::file_type::not_found) return;
  std::ofstream file(marker, std::ios::binary | std::ios::trunc);
  if (!file) {
    // The C++ standard does not promise that a failed stream open sets errno, so EIO stands in
    // when it is 0.
    const int code = errno != 0 ? errno : EIO;
    throw fs::filesystem_error("cannot write empty-directory marker", marker,
                               std::error_code(code, std::generic_category()));
  }
}

void removePersistKeepMarkers(const fs::path& directory) noexcept {
  std::error_code error;
  // Collected first and deleted afterwards, because removing entries during the walk leaves open
  // what the iterator still reports.
  std::vector<fs::path> markers;
  for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename() == persistKeepFileName) markers.push_back(it->path());
  }
  for (const auto& marker : markers) {
    std::error_code removeError;
    // A marker that cannot be deleted is passed over and the rest still go. A folder of this name
    // stays if it has content, since fs::remove takes only empty ones.
    fs::remove(marker, removeError);
  }
}

}  // namespace tolvane::RCloneArguments
