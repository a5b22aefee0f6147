#pragma once

#include "observability/Log.h"
#include "util/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace tolvane {

// Keeps a local snapshot folder whole across a transfer into it that dies half-way. rclone 1.60
// writes local files in place, so a killed save leaves truncated files behind; a later mount would
// restore them over the volume. A transfer into the snapshot therefore runs inside a journal, the
// folder "<snapshot>-journal" beside it on the same file system:
//  - "manifest": every entry the snapshot had when the transfer began (written durably before
//    the journal folder appears under its name);
//  - "backup": rclone's "--backup-dir", where every file the transfer replaces or deletes is
//    moved (a rename) before the new one is written;
//  - "lock": held (flock) by the process that runs the transfer.
// Success: the snapshot's file system is flushed (syncfs) and the journal discarded; that is the
// commit point. Anything else, a failure now or a journal found later, is rolled back: the saved
// files go back in place, whatever the manifest did not list goes, and the snapshot is exactly
// what it was before. Rolling back again after a crash during a roll-back gives the same result.
class SnapshotJournal : LoggerInjectable<SnapshotJournal> {
 public:
  static constexpr std::string_view kLogTag = "SnapshotJournal";
  static constexpr std::string_view kJournalSuffix = "-journal";
  static constexpr std::string_view kManifestFile = "manifest";
  static constexpr std::string_view kBackupFolder = "backup";
  static constexpr std::string_view kLockFile = "lock";

  // A committed journal's folder, renamed aside ("<journal>.discard"): nothing reads it any more,
  // and all that is left is to remove it with the files the transfer replaced. On a disk that is an
  // unlink for each of them, so a caller about to wait on something else (an unmount, a copy back)
  // may let a thread of its own do it meanwhile. It goes when this does; one that a crash left
  // behind goes at the next recovery.
  class Discarded {
   public:
    Discarded() = default;
    explicit Discarded(std::filesystem::path folder) : folder_(std::move(folder)) {}
    Discarded(Discarded&& other) noexcept : folder_(std::exchange(other.folder_, std::nullopt)) {}
    Discarded& operator=(Discarded&& other) noexcept;
    Discarded(const Discarded&) = delete;
    Discarded& operator=(const Discarded&) = delete;
    ~Discarded() { remove(); }
    [[nodiscard]] bool pending() const { return folder_.has_value(); }
    // Removes the folder now; a failure is logged.
    void remove() noexcept;

   private:
    std::optional<std::filesystem::path> folder_;
  };

  // One open journal, held by the process that runs the transfer.
  class Transaction {
   public:
    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&&) noexcept = default;
    // An unfinished transaction leaves its journal for the next recovery.
    ~Transaction() = default;

    // Flushes the snapshot's file system, then discards the journal: renamed aside, its folder goes
    // with the value returned (at once when the caller keeps none). Throws std::system_error when
    // the flush fails (the journal then stays, so the transfer still counts as unfinished).
    Discarded commit();
    // Puts the snapshot back as it was and discards the journal. Throws std::system_error or
    // std::filesystem::filesystem_error; the journal then stays for the next recovery.
    void rollBack();

   private:
    friend class SnapshotJournal;
    Transaction(const SnapshotJournal& journal, platform::UniqueFd lock);

    std::filesystem::path snapshot_;
    platform::UniqueFd lock_;
  };

  explicit SnapshotJournal(std::filesystem::path snapshot);

  [[nodiscard]] const std::filesystem::path& snapshot() const { return snapshot_; }
  [[nodiscard]] const std::filesystem::path& journalDir() const { return journal_; }
  // The folder to give rclone as "--backup-dir".
  [[nodiscard]] std::filesystem::path backupDir() const;
  // A journal was left open: a transfer into the snapshot began and did not finish.
  [[nodiscard]] bool isOpen() const;

  // When a journal was left behind: stops rclone processes still writing under it (their
  // "--backup-dir" names this journal; a transfer whose process was killed keeps running on its
  // own), rolls the snapshot back and discards the journal. Throws std::system_error(EBUSY) when
  // another live transfer holds the journal, and the roll-back's errors.
  void recover() const;
  // Recovers, then opens a new journal for a transfer into the snapshot.
  [[nodiscard]] Transaction begin() const;

 private:
  void rollBackLocked() const;
  [[nodiscard]] Discarded setJournalAside() const;
  void removeStaleFolders() const noexcept;
  void stopOrphanedTransfers() const;

  std::filesystem::path snapshot_;
  std::filesystem::path journal_;
};

}  // namespace tolvane
