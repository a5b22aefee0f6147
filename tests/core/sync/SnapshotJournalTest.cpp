// The journal around a transfer into the snapshot, with the transfer's effects made by hand the
// way rclone makes them with "--backup-dir": a replaced or deleted file is renamed into the backup
// folder first, then the new file is written in place (and may be cut off by a kill).
#include "core/sync/SnapshotJournal.h"

#include "core/rclone/RCloneArguments.h"

#include "support/WorkflowTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::treeOf;
using test::writeFile;
using test::writeTree;
using Tree = std::map<std::string, std::string>;

const Tree kOld{{"a.txt", "old a"},
                {"keep.txt", "untouched"},
                {"gone.txt", "deleted by the save"},
                {"dir/", ""},
                {"dir/inner.txt", "inner"},
                {"dir/deeper/", ""},
                {"dir/deeper/x.bin", std::string(10000, 'x')},
                {"empty/", ""},
                {"line\nbreak.txt", "odd name"},
                {"becomes-dir", "a file first"}};

class SnapshotJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeTree(snapshot_, kOld);
    fs::create_symlink("a.txt", snapshot_ / "link");
    old_ = treeOf(snapshot_);
  }

  // rclone's "--backup-dir": the old file is renamed away before anything replaces it.
  void moveToBackup(const SnapshotJournal& journal, const std::string& relative) const {
    const fs::path target = journal.backupDir() / relative;
    fs::create_directories(target.parent_path());
    fs::rename(snapshot_ / relative, target);
  }

  // Everything a save of a changed volume does, with two files cut off half-way.
  void transferHalfWay(const SnapshotJournal& journal) const {
    moveToBackup(journal, "a.txt");
    writeFile(snapshot_ / "a.txt", "new a, cut o");
    moveToBackup(journal, "gone.txt");
    moveToBackup(journal, "dir/inner.txt");
    moveToBackup(journal, "dir/deeper/x.bin");
    fs::remove_all(snapshot_ / "dir");
    fs::remove(snapshot_ / "empty");
    moveToBackup(journal, "line\nbreak.txt");
    moveToBackup(journal, "becomes-dir");
    writeFile(snapshot_ / "becomes-dir" / "child", "now a folder");
    writeFile(snapshot_ / "new" / "big.bin", std::string(500, 'n'));
    moveToBackup(journal, "link");
    fs::create_symlink("elsewhere", snapshot_ / "link");
  }

  TempDir dir_;
  fs::path snapshot_ = dir_ / "container" / "snapshot";
  Tree old_;
};

TEST_F(SnapshotJournalTest, ACommittedTransferKeepsTheNewContentAndDropsTheJournal) {
  const SnapshotJournal journal(snapshot_);
  auto transaction = journal.begin();
  EXPECT_TRUE(journal.isOpen());
  EXPECT_EQ(journal.journalDir(), dir_ / "container" / "snapshot-journal");
  moveToBackup(journal, "a.txt");
  writeFile(snapshot_ / "a.txt", "new a");
  transaction.commit();
  EXPECT_FALSE(journal.isOpen());
  EXPECT_EQ(treeOf(snapshot_)["a.txt"], "new a");
  // Nothing of the journal is left beside the snapshot.
  Tree expected{{"snapshot/", ""}};
  for (const auto& [name, content] : treeOf(snapshot_)) expected["snapshot/" + name] = content;
  EXPECT_EQ(treeOf(dir_ / "container"), expected);
}

TEST_F(SnapshotJournalTest, ACommitWhoseJournalIsKeptLeavesTheReplacedFilesAsideUntilItGoes) {
  const fs::path discardedFolder = dir_ / "container" / "snapshot-journal.discard";
  const SnapshotJournal journal(snapshot_);
  SnapshotJournal::Discarded discarded;
  {
    auto transaction = journal.begin();
    moveToBackup(journal, "a.txt");
    writeFile(snapshot_ / "a.txt", "new a");
    discarded = transaction.commit();
  }
  // Committed: nothing rolls the snapshot back, and the next transfer may begin at once.
  EXPECT_TRUE(discarded.pending());
  EXPECT_FALSE(journal.isOpen());
  EXPECT_EQ(readFile(discardedFolder / "backup" / "a.txt"), "old a");
  journal.recover();
  EXPECT_EQ(treeOf(snapshot_)["a.txt"], "new a");

  discarded.remove();
  EXPECT_FALSE(discarded.pending());
  EXPECT_FALSE(fs::exists(discardedFolder));

  // One still kept while the next transfer begins, or left by a crash, goes with that transfer's
  // recovery and takes nothing else with it.
  writeFile(discardedFolder / "backup" / "keep.txt", "older");
  auto next = journal.begin();
  EXPECT_FALSE(fs::exists(discardedFolder));
  (void)next.commit();
  EXPECT_EQ(treeOf(snapshot_)["keep.txt"], "untouched");
  EXPECT_FALSE(fs::exists(discardedFolder));
}

TEST_F(SnapshotJournalTest, ARollBackPutsBackExactlyWhatWasThere) {
  const SnapshotJournal journal(snapshot_);
  auto transaction = journal.begin();
  transferHalfWay(journal);
  transaction.rollBack();
  EXPECT_EQ(treeOf(snapshot_), old_);
  EXPECT_FALSE(journal.isOpen());
}

// A transfer of two passes: the second moves what it replaces or deletes aside under a suffix, so
// the first pass's backups stay. Rolled back, the snapshot is what it was before either pass: the
// first pass's backup where there is one (the second pass's is then only the first pass's copy),
// else the second pass's (a file only the second pass replaced or deleted).
TEST_F(SnapshotJournalTest, ARollBackAfterASecondPassPutsBackWhatWasThereBeforeTheFirst) {
  const std::string second(RCloneArguments::secondPassBackupSuffix);
  const SnapshotJournal journal(snapshot_);
  auto transaction = journal.begin();
  // The first pass replaces a.txt and adds new.txt.
  moveToBackup(journal, "a.txt");
  writeFile(snapshot_ / "a.txt", "a as the first pass read it");
  writeFile(snapshot_ / "new.txt", "new, first pass");
  // The second replaces them again, and replaces keep.txt and deletes gone.txt, which the first
  // left alone.
  for (const char* name : {"a.txt", "new.txt", "keep.txt", "gone.txt"}) {
    const fs::path target = journal.backupDir() / (std::string(name) + second);
    fs::rename(snapshot_ / name, target);
  }
  writeFile(snapshot_ / "a.txt", "a as the second pass read it");
  writeFile(snapshot_ / "new.txt", "new, second pass");
  writeFile(snapshot_ / "keep.txt", "changed, second pass");
  transaction.rollBack();
  EXPECT_EQ(treeOf(snapshot_), old_);
}

TEST_F(SnapshotJournalTest, AJournalLeftBehindIsRolledBackByTheNextRecoveryEvenAfterACrashInTheMiddleOfIt) {
  {
    const SnapshotJournal journal(snapshot_);
    auto transaction = journal.begin();
    transferHalfWay(journal);
    // The process dies: the transaction is never finished.
  }
  const SnapshotJournal journal(snapshot_);
  ASSERT_TRUE(journal.isOpen());
  // A recovery that died after putting one file back and removing one new one.
  fs::rename(journal.backupDir() / "a.txt", snapshot_ / "a.txt");
  fs::remove_all(snapshot_ / "new");

  journal.recover();
  EXPECT_EQ(treeOf(snapshot_), old_);
  EXPECT_FALSE(journal.isOpen());
  journal.recover();  // nothing left to do
  EXPECT_EQ(treeOf(snapshot_), old_);
}

TEST_F(SnapshotJournalTest, BeginRollsBackALeftoverJournalFirst) {
  {
    const SnapshotJournal journal(snapshot_);
    auto transaction = journal.begin();
    transferHalfWay(journal);
  }
  const SnapshotJournal journal(snapshot_);
  auto transaction = journal.begin();
  EXPECT_EQ(treeOf(snapshot_), old_);
  transaction.commit();
}

TEST_F(SnapshotJournalTest, AJournalThatNeverGotItsNameIsDroppedAndTheSnapshotLeftAlone) {
  writeFile(dir_ / "container" / "snapshot-journal.new" / "manifest", "");
  writeFile(dir_ / "container" / "snapshot-journal.discard" / "backup" / "a.txt", "old");
  SnapshotJournal(snapshot_).recover();
  EXPECT_EQ(treeOf(snapshot_), old_);
  EXPECT_EQ(treeOf(dir_ / "container").size(), old_.size() + 1);
}

TEST_F(SnapshotJournalTest, ASnapshotThatDidNotExistComesBackEmpty) {
  fs::remove_all(snapshot_);
  const SnapshotJournal journal(snapshot_);
  auto transaction = journal.begin();
  writeFile(snapshot_ / "half.bin", "cut");
  transaction.rollBack();
  EXPECT_TRUE(treeOf(snapshot_).empty());
}

TEST_F(SnapshotJournalTest, ATransferStillRunningIsNotRolledBackUnderIt) {
  const SnapshotJournal journal(snapshot_);
  auto transaction = journal.begin();
  writeFile(snapshot_ / "being-written", "...");
  try {
    SnapshotJournal(snapshot_).recover();
    FAIL() << "recovery went ahead under a live transfer";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EBUSY);
  }
  EXPECT_TRUE(fs::exists(snapshot_ / "being-written"));
  transaction.rollBack();
  EXPECT_EQ(treeOf(snapshot_), old_);
}

TEST_F(SnapshotJournalTest, RecoveryStopsATransferItsKilledProcessLeftRunning) {
  const SnapshotJournal journal(snapshot_);
  pid_t stray = -1;
  {
    auto transaction = journal.begin();
    // Stands in for rclone: it names the journal's backup folder as rclone does.
    const std::string backup = journal.backupDir().string();
    stray = ::fork();
    if (stray == 0) {
      ::execl("/bin/sh", "sh", "-c", "while :; do sleep 0.05; done", "sh", "--backup-dir", backup.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(stray, 0);
    // Until it has started, the child still shares the journal's lock.
    for (int i = 0; i < 5000; ++i) {
      const auto arguments = test::readFile("/proc/" + std::to_string(stray) + "/cmdline");
      if (arguments.find("--backup-dir") != std::string::npos) break;
      ::usleep(1000);
    }
    writeFile(snapshot_ / "half.bin", "cut");
  }
  // Whatever happens below, the stand-in does not outlive the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{stray};
  journal.recover();
  int status = 0;
  ASSERT_EQ(::waitpid(stray, &status, 0), stray);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(treeOf(snapshot_), old_);
}

TEST_F(SnapshotJournalTest, WithoutAReadableManifestOnlyTheSavedFilesGoBack) {
  {
    const SnapshotJournal journal(snapshot_);
    auto transaction = journal.begin();
    moveToBackup(journal, "a.txt");
    writeFile(snapshot_ / "a.txt", "cut o");
    writeFile(snapshot_ / "unknown.txt", "new");
    test::writeFile(journal.journalDir() / "manifest", std::string("xbroken", 7));
  }
  SnapshotJournal(snapshot_).recover();
  auto tree = treeOf(snapshot_);
  EXPECT_EQ(tree["a.txt"], "old a");
  EXPECT_EQ(tree["unknown.txt"], "new");
}

}  // namespace
}  // namespace tolvane
