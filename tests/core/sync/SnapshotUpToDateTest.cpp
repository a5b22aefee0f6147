// A transfer into the snapshot that would change nothing does not run: the comparison by size and
// time that decides it, and the transfer around it against a script standing in for rclone.
#include "core/sync/ContentTransfers.h"

#include "core/sync/SnapshotJournal.h"
#include "support/WorkflowTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::writeScript;
using test::writeTree;

// What a finished transfer leaves: the same tree, every file and link with its source's times.
void copyAsSaved(const fs::path& from, const fs::path& to) {
  // fs::copy creates the target folder itself but not the parents above it, so those have to exist
  // first.
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The times go on in a second walk, after the whole copy: fs::copy gives new files the current
  // time, and creating an entry in a folder moves that folder's time again.
  for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
    struct stat info {};
    ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    const fs::path target = to / it->path().lexically_relative(from);
    // Without AT_SYMLINK_NOFOLLOW the call would follow links: the dangling one would fail with
    // ENOENT, and "link" would change the time of a.txt instead of its own.
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << target;
  }
}

void setModificationTime(const fs::path& path, time_t seconds, long nanoseconds) {
  // UTIME_OMIT leaves the access time as it is, so only the modification time changes.
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test starts from a volume and a snapshot that match in content, links and times, then
// changes one side and asks for the comparison again.
class SnapshotUpToDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeTree(volume_, {{"a.txt", "alpha"}, {"dir/", ""}, {"dir/b.bin", std::string(5000, 'b')}, {"empty/", ""}});
    fs::create_symlink("a.txt", volume_ / "link");
    // A link whose target does not exist can only be compared as a link; following it would find
    // nothing.
    fs::create_symlink("nowhere", volume_ / "dir" / "dangling");
    copyAsSaved(volume_, snapshot_);
  }

  TempDir dir_;
  fs::path volume_ = dir_ / "volume";
  fs::path snapshot_ = dir_ / "container" / "snapshot";
};

TEST_F(SnapshotUpToDateTest, ASavedCopyIsUpToDate) {
  EXPECT_TRUE(ContentTransfers::snapshotIsUpToDate(volume_, snapshot_));
  EXPECT_TRUE(ContentTransfers::snapshotIsUpToDate(volume_.string() + "/", snapshot_.string() + "/"));
}

TEST_F(SnapshotUpToDateTest, EveryDifferenceATransferWouldCarryCounts) {
  // `change` gets the volume first and the snapshot second, and `what` names the case when its
  // expectation fails.
  struct Case {
    const char* what;
    std::function<void(const fs::path& volume, const fs::path& snapshot)> change;
  };
  const std::vector<Case> cases{
      {.what = "content rewritten, same size",
       .change = [](const fs::path& v, const fs::path&) { writeFile(v / "a.txt", "ALPHA"); }},
      {.what = "only the time moved by a nanosecond",
       .change =
           [](const fs::path& v, const fs::path& s) {
             struct stat info {};
             ::lstat((s / "a.txt").c_str(), &info);
             // The modulo keeps the nanoseconds in the valid range: 999999999 becomes 0, which is
             // still a different time, while 5 becomes 6.
             setModificationTime(v / "a.txt", info.st_mtim.tv_sec, (info.st_mtim.tv_nsec + 1) % 1000000000);
           }},
      {.what = "same time, other size",
       .change =
           [](const fs::path& v, const fs::path& s) {
             struct stat info {};
             ::lstat((s / "a.txt").c_str(), &info);
             writeFile(v / "a.txt", "alpha and more");
             // Writing the file gave it the current time. With the snapshot's time put back, only
             // the size tells the two apart: 14 bytes against 5.
             setModificationTime(v / "a.txt", info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
           }},
      {.what = "a new file deep down",
       .change = [](const fs::path& v, const fs::path&) { writeFile(v / "dir" / "new.txt", "n"); }},
      {.what = "a file only the snapshot has",
       .change = [](const fs::path&, const fs::path& s) { writeFile(s / "old.txt", "o"); }},
      {.what = "an empty folder gone", .change = [](const fs::path& v, const fs::path&) { fs::remove(v / "empty"); }},
      {.what = "a new empty folder",
       .change = [](const fs::path& v, const fs::path&) { fs::create_directory(v / "dir" / "sub"); }},
      {.what = "a link pointing elsewhere",
       .change =
           [](const fs::path& v, const fs::path&) {
             fs::remove(v / "link");
             fs::create_symlink("dir", v / "link");
           }},
      {.what = "a file became a folder",
       .change =
           [](const fs::path& v, const fs::path&) {
             fs::remove(v / "a.txt");
             fs::create_directory(v / "a.txt");
           }},
      {.what = "a link became a file",
       .change =
           [](const fs::path& v, const fs::path&) {
             fs::remove(v / "link");
             // The file holds the text the link pointed to, so its 5 bytes equal the size lstat
             // reports for the link.
             writeFile(v / "link", "a.txt");
           }},
      {.what = "a named pipe",
       .change = [](const fs::path& v, const fs::path&) { ASSERT_EQ(::mkfifo((v / "pipe").c_str(), 0600), 0); }},
      {.what = "the snapshot is missing", .change = [](const fs::path&, const fs::path& s) { fs::remove_all(s); }},
      {.what = "the snapshot is a link to a saved copy",
       .change =
           [this](const fs::path&, const fs::path& s) {
             // The saved copy stays complete behind the link, so the answer has to come from the
             // snapshot path itself being a link.
             fs::rename(s, dir_ / "elsewhere");
             fs::create_directory_symlink(dir_ / "elsewhere", s);
           }},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh pair. The old trees must go before SetUp is called again,
    // because creating a link or copying a file over an existing one throws.
    fs::remove_all(volume_);
    fs::remove_all(snapshot_);
    fs::remove_all(dir_ / "elsewhere");
    SetUp();
    c.change(volume_, snapshot_);
    EXPECT_FALSE(ContentTransfers::snapshotIsUpToDate(volume_, snapshot_)) << c.what;
  }
}

// Each of these entries exists on one side only and would count as a difference if it were
// compared. Adding them also moves the time of "dir" at different moments on the two sides, so
// folder times must not count either.
TEST_F(SnapshotUpToDateTest, WhatATransferNeverCarriesIsLeftOutOnBothSides) {
  writeFile(volume_ / ".fseventsd" / "no_log", "");
  writeFile(volume_ / ".VolumeIcon.icns", "icon");
  writeFile(volume_ / "dir" / ".com.apple.timemachine.donotpresent", "");
  writeFile(snapshot_ / "dir" / "b.bin.tolvane-part", "half a file");
  writeFile(snapshot_ / ".Trashes" / "old", "");
  EXPECT_TRUE(ContentTransfers::snapshotIsUpToDate(volume_, snapshot_));
}

class UpToDateTransferTest : public SnapshotUpToDateTest {
 protected:
  void SetUp() override {
    SnapshotUpToDateTest::SetUp();
    script_ = writeScript(dir_ / "rclone", "printf '%s\\n' \"$1\" >> '" + (dir_ / "calls").string() + "'\nexit 0");
  }

  // Returns how often the script ran during this one transfer.
  int transfer(FileComparisonMethod method) {
    const RCloneRunner runner(script_, RCloneRunner::defaultIsPathPresent, {}, RCloneCapabilities::forVersion({1, 60, 1}));
    ContentTransfers::transferIntoSnapshot(runner, StorageTarget::local(volume_.string()), snapshot_,
                                           RCloneArguments::SyncOptions(method), RCloneRunner::TransferVerb::sync);
    // The script creates "calls" on its first run, so a missing file means it did not run.
    if (!fs::exists(dir_ / "calls")) return 0;
    const std::string calls = readFile(dir_ / "calls");
    // Removed so that the next transfer counts from zero again.
    fs::remove(dir_ / "calls");
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
  }

  fs::path script_;
};

TEST_F(UpToDateTransferTest, NothingRunsWhenTheSnapshotIsUpToDate) {
  EXPECT_EQ(transfer(FileComparisonMethod::sizeAndModTime), 0);
  EXPECT_FALSE(SnapshotJournal(snapshot_).isOpen());
  EXPECT_FALSE(fs::exists(dir_ / "container" / "snapshot-journal.new"));
}

TEST_F(UpToDateTransferTest, AChangeAComparisonByChecksumOrAnOpenJournalRunsTheTransfer) {
  // By checksum, equal sizes and times prove nothing.
  EXPECT_EQ(transfer(FileComparisonMethod::checksum), 1);

  // A journal left open: the snapshot may be half-written until it is rolled back.
  fs::create_directories(SnapshotJournal(snapshot_).journalDir());
  // Volume and snapshot still match here, so the open journal alone is what makes the transfer
  // run.
  EXPECT_EQ(transfer(FileComparisonMethod::sizeAndModTime), 1);
  EXPECT_FALSE(SnapshotJournal(snapshot_).isOpen());

  // The size stays at 5000 bytes, so the newer modification time has to trigger this run.
  writeFile(volume_ / "dir" / "b.bin", std::string(5000, 'c'));
  EXPECT_EQ(transfer(FileComparisonMethod::sizeAndModTime), 1);
  EXPECT_EQ(readFile(snapshot_ / "dir" / "b.bin"), std::string(5000, 'b'));  // the script copies nothing
}

}  // namespace
}  // namespace tolvane
