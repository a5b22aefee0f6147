#include "core/sync/ContentTransfers.h"

#include "core/errors/SyncError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/SnapshotJournal.h"
#include "core/sync/rclone/RCloneOutput.h"

#include <system_error>

namespace tolvane::ContentTransfers {
namespace fs = std::filesystem;

namespace {

struct Tag {
  static constexpr std::string_view kLogTag = "ContentTransfers";
};
LoggerPtr log() { return Log::shared()->tagged(std::string(Tag::kLogTag)); }

}  // namespace

void transferIntoSnapshot(const RCloneRunner& runner, const StorageTarget& source, const fs::path& snapshot,
                          RCloneArguments::SyncOptions options, RCloneRunner::TransferVerb verb,
                          std::stop_token stop, const RCloneProgressSink& progress) {
  const SnapshotJournal journal(snapshot);
  auto transaction = journal.begin();
  options.backupDir = journal.backupDir().string();
  try {
    runner.runSync(source, StorageTarget::local(journal.snapshot().string()), StorageTarget::SyncDirection::upload,
                   options, verb, std::move(stop), progress);
    transaction.commit();
  } catch (...) {
    try {
      transaction.rollBack();
    } catch (const std::exception& error) {
      log()->error("rolling back a failed transfer into the snapshot failed; the next mount retries",
                   LogPrivacy::private_, {{"snapshot", snapshot.string()}, {"error", error.what()}});
    }
    throw;
  }
}

StorageTarget uploadVolume(const RCloneRunner& runner, const std::string& mountPath, const StorageTarget& target,
                           const fs::path& containerDir, const RCloneArguments::SyncOptions& options,
                           std::stop_token stop, const RCloneProgressSink& progress) {
  const auto volume = StorageTarget::local(mountPath);
  using Verb = RCloneRunner::TransferVerb;
  if (const auto* local = target.asLocal()) {
    transferIntoSnapshot(runner, volume, local->path, options, Verb::sync, stop, progress);
    return target;
  }
  try {
    runner.runSync(volume, target, StorageTarget::SyncDirection::upload, options, Verb::sync, stop, progress);
    return target;
  } catch (const SyncError& error) {
    const auto bytes = error.stderrData();
    if (!bytes || !isNetworkFailure(rcloneErrorText(*bytes))) throw;
    log()->warning("remote unreachable; saving into the local snapshot instead", LogPrivacy::public_);
  }
  const auto snapshot = StorageTarget::local((containerDir / SyncContainerLayout::kSnapshotFolder).string());
  transferIntoSnapshot(runner, volume, snapshot.asLocal()->path, options, Verb::sync, stop, progress);
  return snapshot;
}

void discardSnapshot(const fs::path& containerDir) noexcept {
  try {
    const fs::path snapshot = containerDir / SyncContainerLayout::kSnapshotFolder;
    const SnapshotJournal journal(snapshot);
    // A journal left open describes a snapshot that is about to go: nothing to roll back into.
    std::error_code ignored;
    fs::remove_all(journal.journalDir(), ignored);
    if (!fs::exists(fs::symlink_status(snapshot))) return;
    const fs::path aside = containerDir / (std::string(SyncContainerLayout::kSnapshotFolder) + ".discard");
    fs::remove_all(aside);
    fs::rename(snapshot, aside);
    fs::remove_all(aside, ignored);
  } catch (const std::exception& error) {
    log()->warning("removing a leftover snapshot failed", LogPrivacy::private_, {{"error", error.what()}});
  }
}

}  // namespace tolvane::ContentTransfers
