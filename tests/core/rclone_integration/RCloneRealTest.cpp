// The runner and the argument builder against the installed rclone, local folder to local folder.
#include "core/rclone/RCloneRunner.h"

#include "core/errors/SyncError.h"
#include "util/OperationCancelled.h"
#include "support/RCloneTestSupport.h"
#include "support/WorkflowTestSupport.h"
#include "util/PlainUserRun.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Direction = StorageTarget::SyncDirection;
using Verb = RCloneRunner::TransferVerb;

class RCloneReal : public ::testing::Test {
 protected:
  void SetUp() override {
    executable_ = RCloneRunner::defaultExecutable();
    if (!executable_) GTEST_SKIP() << "rclone is not installed";
    container_ = dir_ / "sync" / "Cache-6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B.noindex";
    snapshot_ = container_ / "snapshot";
    volume_ = dir_ / "volume";
    fs::create_directories(container_);
  }

  // The probed capabilities: what every caller gets.
  [[nodiscard]] RCloneRunner runner() const {
    return RCloneRunner(executable_, RCloneRunner::defaultIsPathPresent,
                        RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"));
  }

  void fillVolume(int smallFiles = 0) const {
    writeFile(volume_ / "notes.txt", "first version");
    writeFile(volume_ / "deep" / "er" / "data.bin", std::string(300000, 'd'));
    fs::create_directories(volume_ / "empty" / "inner");
    fs::create_symlink("notes.txt", volume_ / "link-to-notes");
    writeFile(volume_ / ".fseventsd" / "log", "system");
    writeFile(volume_ / ".com.apple.timemachine.donotpresent", "");
    writeFile(volume_ / ".VolumeIcon.icns", "icon");
    writeFile(volume_ / "half.tolvane-part", "leftover");
    for (int i = 0; i < smallFiles; ++i) writeFile(volume_ / "many" / ("f" + std::to_string(i)), std::to_string(i));
  }

  TempDir dir_;
  std::optional<fs::path> executable_;
  fs::path container_;
  fs::path snapshot_;
  fs::path volume_;
};

TEST_F(RCloneReal, VersionProbeGivesTheCapabilitiesOfTheInstalledProgram) {
  const auto probed = RCloneCapabilities::probe(*executable_);
  EXPECT_GE(probed.version, (RCloneVersion{1, 60, 0}));
  EXPECT_EQ(probed, RCloneCapabilities::forVersion(probed.version));
  EXPECT_EQ(RCloneCapabilities::probe(*executable_), probed);
  // A program that cannot run leaves us with the smallest flag set.
  EXPECT_EQ(RCloneCapabilities::probe(dir_ / "missing"), RCloneCapabilities::forVersion({1, 60, 0}));
}

TEST_F(RCloneReal, TheWholeArgumentVectorRunsAndSavesTheVolume) {
  fillVolume();
  // The exclusions hold at any depth, and only for the names they list.
  for (const char* nested : {"deep/.Trashes/501/x", "deep/.Spotlight-V100/store", "deep/.TemporaryItems/t",
                             "deep/.com.apple.x", "deep/y.tolvane-part", "deep/.VolumeIcon.icns"}) {
    writeFile(volume_ / nested, "system");
  }
  for (const char* kept : {"deep/Trashes", "deep/.fseventsd-not", "deep/tolvane-part", "deep/com.apple.kept"}) {
    writeFile(volume_ / kept, "kept");
  }
  writeFile(snapshot_ / "notes.txt", "older version");
  writeFile(snapshot_ / "gone.txt", "deleted from the volume");
  RCloneArguments::SyncOptions options(FileComparisonMethod::checksum);
  options.backupDir = (container_ / "backup").string();

  std::vector<RCloneSyncStats> progress;
  runner().runSync(StorageTarget::local(volume_.string()), StorageTarget::local(snapshot_.string()), Direction::upload,
                   options, Verb::sync, {},
                   RCloneProgressSink{[&](const RCloneSyncStats& stats) { progress.push_back(stats); }});

  EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "first version");
  EXPECT_EQ(fs::file_size(snapshot_ / "deep" / "er" / "data.bin"), 300000u);
  EXPECT_TRUE(fs::is_directory(snapshot_ / "empty" / "inner"));
  EXPECT_TRUE(fs::is_symlink(snapshot_ / "link-to-notes"));
  EXPECT_EQ(fs::read_symlink(snapshot_ / "link-to-notes"), "notes.txt");
  EXPECT_FALSE(fs::exists(snapshot_ / "gone.txt"));
  for (const char* excluded : {".fseventsd", ".com.apple.timemachine.donotpresent", ".VolumeIcon.icns",
                               "half.tolvane-part", "deep/.Trashes", "deep/.Spotlight-V100", "deep/.TemporaryItems",
                               "deep/.com.apple.x", "deep/y.tolvane-part", "deep/.VolumeIcon.icns"}) {
    EXPECT_FALSE(fs::exists(snapshot_ / excluded)) << excluded;
  }
  for (const char* kept : {"deep/Trashes", "deep/.fseventsd-not", "deep/tolvane-part", "deep/com.apple.kept"}) {
    EXPECT_EQ(readFile(snapshot_ / kept), "kept") << kept;
  }
  // What the save replaced or removed waits in the backup folder until the save has succeeded.
  EXPECT_EQ(readFile(container_ / "backup" / "notes.txt"), "older version");
  EXPECT_EQ(readFile(container_ / "backup" / "gone.txt"), "deleted from the volume");

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().percent, 100);
  // The run's output went to the container's log.
  EXPECT_NE(readFile(container_ / "rclone-error.log").find("\"stats\""), std::string::npos);
  EXPECT_FALSE(fs::exists(volume_ / ".persist-keep"));
}

TEST_F(RCloneReal, CopyIgnoreExistingLeavesPresentFilesAlone) {
  fillVolume();
  writeFile(snapshot_ / "notes.txt", "keep me");
  runner().runSync(StorageTarget::local(volume_.string()), StorageTarget::local(snapshot_.string()), Direction::upload,
                   {}, Verb::copyIgnoreExisting);
  EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "keep me");
  EXPECT_TRUE(fs::exists(snapshot_ / "deep" / "er" / "data.bin"));
}

TEST_F(RCloneReal, FlagsOfANewerRcloneAreFatalToTheInstalledOne) {
  const auto probed = RCloneCapabilities::probe(*executable_);
  if (probed.supportsNoUpdateDirModtime) GTEST_SKIP() << "the installed rclone knows every flag";
  fillVolume();
  const RCloneRunner newerFlags(executable_, RCloneRunner::defaultIsPathPresent,
                                RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"),
                                RCloneCapabilities::latest());
  try {
    newerFlags.runSync(StorageTarget::local(volume_.string()), StorageTarget::local(snapshot_.string()),
                       Direction::upload, RCloneArguments::SyncOptions(FileComparisonMethod::checksum), Verb::sync);
    FAIL() << "the run should have failed";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.caseName(), "syncFailed");
    EXPECT_NE(error.stderrData().value_or("").find("unknown flag"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(snapshot_ / "notes.txt"));
}

// Between two local folders rclone skips the checksum read-back, but a file that changes while it
// is copied is still refused: rclone compares the size it copied with the size it listed ("sizes
// differ"; newer versions also look again while reading: "source file is being updated"), and the
// failed copy does not stay in the snapshot. The runner then copies it once more, as it reads once
// the rest is done, so the save ends whole with the newer content. A wrapper makes the copy slow
// enough to hit (a bandwidth cap, and no retry of rclone's own: a retry lists again and copies the
// settled file); the change lands on the first progress line, while the file is being copied.
TEST_F(RCloneReal, ASourceFileChangedDuringALocalSaveIsRefusedThenCopiedAsItReads) {
  writeFile(volume_ / "growing.bin", std::string(8u << 20, 'a'));
  writeFile(volume_ / "steady.txt", "steady");
  const fs::path runs = dir_ / "runs";
  const auto slowed =
      test::writeScript(dir_ / "slow-rclone", "echo \"$*\" >> '" + runs.string() + "'\nexec '" + executable_->string() +
                                                  "' \"$@\" --bwlimit 2M --retries 1 --low-level-retries 1");
  const RCloneRunner slow(slowed, RCloneRunner::defaultIsPathPresent,
                          RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"),
                          RCloneCapabilities::probe(*executable_));
  const auto volume = StorageTarget::local(volume_.string());
  const auto snapshot = StorageTarget::local(snapshot_.string());
  const auto line = slow.commandLine(volume, snapshot, {}, Verb::sync);
  ASSERT_EQ(std::count(line.begin(), line.end(), "--ignore-checksum"), 1);

  std::atomic<bool> changed{false};
  const RCloneProgressSink changeOnFirstProgress{[&](const RCloneSyncStats&) {
    if (changed.exchange(true)) return;
    std::ofstream(volume_ / "growing.bin", std::ios::app) << "written while the save was copying";
  }};
  const auto outcome = slow.runSync(volume, snapshot, Direction::upload, {}, Verb::sync, {}, changeOnFirstProgress);
  ASSERT_TRUE(changed.load());
  EXPECT_TRUE(outcome.changing.empty());
  EXPECT_TRUE(readFile(snapshot_ / "growing.bin") == readFile(volume_ / "growing.bin")) << "not the newer content";
  EXPECT_EQ(readFile(snapshot_ / "steady.txt"), "steady");
  const std::string called = readFile(runs);
  EXPECT_EQ(std::count(called.begin(), called.end(), '\n'), 2) << called;
  EXPECT_NE(called.find("--local-no-check-updated"), std::string::npos);
}

// rclone runs as the user, so what the user made read-only in the destination refuses it. The
// destination is opened for writing only then, and the transfer runs again; the modes come back.
TEST_F(RCloneReal, ReadOnlyEntriesInTheDestinationAreOpenedWhenRcloneIsRefused) {
  const fs::path folder = dir_ / "folder";
  writeFile(volume_ / "readonly.txt", "new content");
  writeFile(volume_ / "locked" / "added", "added");
  writeFile(folder / "readonly.txt", "old");
  writeFile(folder / "locked" / "gone", "deleted from the volume");
  fs::last_write_time(folder / "readonly.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
  for (const auto& root : {volume_, folder}) {
    ::chmod((root / "readonly.txt").c_str(), 0444);
    ::chmod((root / "locked").c_str(), 0555);
  }
  test::giveToPlainUser(dir_.path());
  const RCloneRunner probed(executable_, RCloneRunner::defaultIsPathPresent,
                            RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"),
                            RCloneCapabilities::probe(*executable_));
  const auto outcome = test::runAsPlainUser([&]() -> std::array<int, 2> {
    // rclone looks for its configuration in the home folder, which must be the user's.
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    try {
      probed.runSync(StorageTarget::local(volume_.string()), StorageTarget::local(folder.string()),
                     Direction::download, {}, Verb::sync);
      return {1, 0};
    } catch (const std::exception&) {
      return {0, 0};
    }
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ((*outcome)[0], 1) << "the transfer failed";
  EXPECT_EQ(readFile(folder / "readonly.txt"), "new content");
  EXPECT_EQ(readFile(folder / "locked" / "added"), "added");
  EXPECT_FALSE(fs::exists(folder / "locked" / "gone"));
  EXPECT_EQ(fs::status(folder / "readonly.txt").permissions(), fs::perms(0444));
  EXPECT_EQ(fs::status(folder / "locked").permissions(), fs::perms(0555));
  ::chmod((folder / "locked").c_str(), 0755);
  ::chmod((volume_ / "locked").c_str(), 0755);
}

// Into a tmpfs rclone reserves no file's size beforehand (that clears every page once more); into
// a folder on a disk it does, so a file that cannot fit is refused before it fills the disk.
TEST_F(RCloneReal, OnlyADestinationInMemorySkipsTheReservation) {
  test::TmpfsMounts mounts;
  mounts.mount(dir_ / "memory");
  const auto reserves = [&](const StorageTarget& destination) {
    const auto line = runner().commandLine(StorageTarget::local(volume_.string()), destination, {}, Verb::sync);
    return std::find(line.begin(), line.end(), "--local-no-preallocate") == line.end();
  };
  EXPECT_FALSE(reserves(StorageTarget::local((dir_ / "memory").string())));
  EXPECT_FALSE(reserves(StorageTarget::local((dir_ / "memory" / "made" / "by-rclone").string())));
  EXPECT_TRUE(reserves(StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf")));
  struct statfs where {};
  ASSERT_EQ(::statfs(dir_.path().c_str(), &where), 0);
  if (where.f_type != TMPFS_MAGIC) {
    EXPECT_TRUE(reserves(StorageTarget::local(snapshot_.string())));
  }

  // A file too large for the tmpfs fails the run and leaves nothing of it behind.
  mounts.mount(dir_ / "small", 1);
  writeFile(volume_ / "big.bin", std::string(2u << 20, 'b'));
  try {
    runner().runSync(StorageTarget::local(volume_.string()), StorageTarget::local((dir_ / "small").string()),
                     Direction::download, {}, Verb::sync);
    FAIL() << "the file should not have fitted";
  } catch (const SyncError& error) {
    EXPECT_NE(error.stderrData().value_or("").find("no space left on device"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "small" / "big.bin"));
}

TEST_F(RCloneReal, LogsStayInTheContainerUnderTheCap) {
  fillVolume();
  writeFile(container_ / "rclone-error.log", std::string(RCloneRunner::logCapBytes + 1, 'x'));
  runner().runSync(StorageTarget::local(volume_.string()), StorageTarget::local(snapshot_.string()), Direction::upload,
                   {}, Verb::sync);
  const std::string log = readFile(container_ / "rclone-error.log");
  EXPECT_LT(log.size(), static_cast<std::size_t>(RCloneRunner::logCapBytes));
  EXPECT_EQ(log.find(std::string(64, 'x')), std::string::npos);
  EXPECT_NE(log.find("\"stats\""), std::string::npos);
  // The copy back into the folder logs into the same container; a new log is the user's only.
  fs::remove(container_ / "rclone-error.log");
  runner().runSync(StorageTarget::local(snapshot_.string()), StorageTarget::local((dir_ / "restored").string()),
                   Direction::download, {}, Verb::sync);
  EXPECT_NE(readFile(container_ / "rclone-error.log").find("\"stats\""), std::string::npos);
  EXPECT_EQ(fs::status(container_ / "rclone-error.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readFile(dir_ / "restored" / "notes.txt"), "first version");
}

TEST_F(RCloneReal, AFailedRunIsClassifiedFromItsOwnOutput) {
  // The source folder does not exist: rclone reports "directory not found" (exit 3).
  try {
    runner().runSync(StorageTarget::local((dir_ / "missing").string()), StorageTarget::local(snapshot_.string()),
                     Direction::upload, {}, Verb::sync);
    FAIL() << "the run should have failed";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.caseName(), "interrupted");
    EXPECT_NE(error.stderrData().value_or("").find("directory not found"), std::string::npos);
  }
}

TEST_F(RCloneReal, CancellingKillsRcloneAndReportsTheCancel) {
  fillVolume(3000);
  std::stop_source stop;
  std::atomic<int> snapshots{0};
  const RCloneProgressSink cancelOnFirstProgress{[&](const RCloneSyncStats&) {
    ++snapshots;
    stop.request_stop();
  }};
  EXPECT_THROW(runner().runSync(StorageTarget::local(volume_.string()), StorageTarget::local(snapshot_.string()),
                                Direction::upload, {}, Verb::sync, stop.get_token(), cancelOnFirstProgress),
               OperationCancelled);
  EXPECT_GE(snapshots.load(), 1);
  // No rclone of this run is left behind.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = readFile(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(volume_.string()), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tolvane
