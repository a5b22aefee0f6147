/*
 * Exercises per-volume claims through real lock files in a temporary folder, mostly with two
 * stores that stand for two programs. A store counts its own claims and gives the lock up at the
 * last release; another store is refused and learns the holder from the line in the file. The lock
 * decides who holds a volume, while the file's presence and text are only information that
 * outlives a release. Claiming creates missing folders and files, asking for the state creates
 * nothing, and discarding removes a file that no one holds.
 */
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "support/RecordingLogger.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;

class ClaimStoreTest : public ::testing::Test {
 protected:
  // Has to stay above root_: members are initialised in the order of declaration, and root_ is
  // taken from this folder.
  test::TempDir dir_{"tolvane-claims"};
  fs::path root_ = dir_.path();
  const Uuid volume = *Uuid::parse("0B5C1E9A-4D2F-4C8E-9A7B-3F1D2E6C8A90");
  // Both stores of a test run in this process, so holders share this pid and only the role tells
  // them apart. The stores must exclude each other even inside one process.
  const std::int32_t self = ::getpid();
};

TEST_F(ClaimStoreTest, ClaimsAreCountedWithinAStoreAndExcludeASecondStore) {
  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  VolumeUnmountClaimStore other(root_, ClaimRole::cli);
  EXPECT_EQ(app.claim(volume), ClaimOutcome::acquired());
  // The second claim raises the store's count, so it takes two releases to free the volume.
  EXPECT_EQ(app.claim(volume), ClaimOutcome::alreadyHeldBySelf());
  // Lower-case name, one line naming the holder.
  const fs::path file = root_ / "locks" / "0b5c1e9a-4d2f-4c8e-9a7b-3f1d2e6c8a90.lock";
  EXPECT_EQ(app.lockFilePath(volume), file.string());
  EXPECT_EQ(readFile(file), "app " + std::to_string(self) + "\n");

  app.release(volume);
  // One claim is still open after the first release, so the other store is turned away.
  EXPECT_EQ(other.claim(volume), ClaimOutcome::heldByOther({ClaimRole::app, self}));
  EXPECT_EQ(app.state(volume), ClaimState::heldBySelf());
  EXPECT_EQ(other.state(volume), ClaimState::heldByOther({ClaimRole::app, self}));

  app.release(volume);
  EXPECT_EQ(other.state(volume), ClaimState::free());
  EXPECT_EQ(other.claim(volume), ClaimOutcome::acquired());
  EXPECT_EQ(readFile(file), "cli " + std::to_string(self) + "\n");
  // Released, the file keeps its last line.
  other.release(volume);
  EXPECT_EQ(readFile(file), "cli " + std::to_string(self) + "\n");
  app.release(volume);  // not held: ignored

  // A claim that names its operation: the line says it, and one turned away reads it.
  EXPECT_EQ(other.claim(volume, "mount"), ClaimOutcome::acquired());
  // The file is written anew with each first claim, so the operation word belongs to this claim
  // only.
  EXPECT_EQ(readFile(file), "cli " + std::to_string(self) + " mount\n");
  EXPECT_EQ(app.claim(volume), ClaimOutcome::heldByOther({ClaimRole::cli, self, "mount"}));
  other.release(volume);
  // A word that is not one lower-case word stays out of the file.
  EXPECT_EQ(other.claim(volume, "mount /tmp"), ClaimOutcome::acquired());
  // The claim succeeds and only the word is dropped. This line is shorter than the "mount" line
  // before it, so the old text has to be cut off or its tail would remain.
  EXPECT_EQ(readFile(file), "cli " + std::to_string(self) + "\n");
  other.release(volume);
}

TEST_F(ClaimStoreTest, RefusedClaimLogsTheHolder) {
  auto recorder = std::make_shared<RecordingLogger>();
  VolumeUnmountClaimStore cli(root_, ClaimRole::cli);
  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  ASSERT_EQ(cli.claim(volume), ClaimOutcome::acquired());
  // The recorder is in place only while the lambda runs, so the successful claim above cannot add
  // to the single line expected.
  const auto outcome = Log::withSwappedSharedLog(recorder, [&] { return app.claim(volume); });
  EXPECT_EQ(outcome, ClaimOutcome::heldByOther({ClaimRole::cli, self}));
  const auto lines = recorder->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::info);
  EXPECT_EQ(lines[0].tag, "VolumeUnmountClaimStore");
  EXPECT_EQ(lines[0].privacy, LogPrivacy::public_);
  EXPECT_EQ(lines[0].message,
            "Volume 0B5C1E9A-4D2F-4C8E-9A7B-3F1D2E6C8A90 claim is held by cli pid " + std::to_string(self));
}

TEST_F(ClaimStoreTest, HolderLinesThatNameNobodyReadAsUnknown) {
  struct Case {
    std::string_view content;
    std::optional<ClaimHolder> expected;
  };
  // A role nobody knows still leaves the pid usable, but a bad pid or operation word spoils the
  // whole line. 2147483648 is one more than a signed 32-bit pid can hold. The row with a zero byte
  // passes its length of 13 so that the text behind the zero reaches the parser, which must stop
  // there.
  for (const auto& c : std::vector<Case>{
           {.content = "cli 4242\n", .expected = ClaimHolder{ClaimRole::cli, 4242}},
           {.content = "cli 4242 mount\n", .expected = ClaimHolder{ClaimRole::cli, 4242, "mount"}},
           {.content = "cli 4242 Mount", .expected = std::nullopt},
           {.content = "cli 4242 mount now", .expected = std::nullopt},
           {.content = "  helperJob 311", .expected = ClaimHolder{ClaimRole::helperJob, 311}},
           {.content = "app +7\r\n", .expected = ClaimHolder{ClaimRole::app, 7}},
           {.content = "app -3", .expected = ClaimHolder{ClaimRole::app, -3}},
           {.content = "robot 12\n", .expected = ClaimHolder{std::nullopt, 12}},
           {.content = std::string_view("cli 9\0garbage", 13), .expected = ClaimHolder{ClaimRole::cli, 9}},
           {.content = "cli", .expected = std::nullopt},
           {.content = "cli ", .expected = std::nullopt},
           {.content = "cli abc", .expected = std::nullopt},
           {.content = "cli 12 13", .expected = std::nullopt},
           {.content = "cli +-4", .expected = std::nullopt},
           {.content = "cli 2147483648", .expected = std::nullopt},
           {.content = "", .expected = std::nullopt},
       }) {
    EXPECT_EQ(VolumeUnmountClaimStore::parseHolder(c.content), c.expected) << c.content;
  }
  EXPECT_EQ(ClaimHolder{}.description(), "unknown pid 0");
  EXPECT_EQ((ClaimHolder{std::nullopt, 12}.description()), "unknown pid 12");
  EXPECT_EQ((ClaimHolder{ClaimRole::helperJob, 311}.description()), "helperJob pid 311");
}

TEST_F(ClaimStoreTest, UnreadableHolderLineOfALockedFileGivesUnknownPidZero) {
  VolumeUnmountClaimStore holder(root_, ClaimRole::cli);
  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  ASSERT_EQ(holder.claim(volume), ClaimOutcome::acquired());
  // Overwrites the text through a second handle while the claim is open. The file stays the same
  // one and its lock stays in force, so the claim below is still refused, only without a known
  // holder.
  std::ofstream(app.lockFilePath(volume), std::ios::trunc) << "cli notanumber";
  EXPECT_EQ(app.claim(volume), ClaimOutcome::heldByOther({}));
}

TEST_F(ClaimStoreTest, StateNeitherCreatesNorRemovesFiles) {
  const VolumeUnmountClaimStore app(root_, ClaimRole::app);
  // A missing lock folder simply means that nobody holds a claim; asking must not create it.
  EXPECT_EQ(app.state(volume), ClaimState::free());
  EXPECT_FALSE(fs::exists(root_ / "locks"));

  fs::create_directories(root_ / "locks");
  // The line names a holder but no lock stands behind it, as after a release, so the volume counts
  // as free.
  std::ofstream(app.lockFilePath(volume)) << "cli 1\n";
  EXPECT_EQ(app.state(volume), ClaimState::free());
  EXPECT_TRUE(fs::exists(app.lockFilePath(volume)));
}

TEST_F(ClaimStoreTest, DiscardRemovesOnlyUnheldLeftovers) {
  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  VolumeUnmountClaimStore cli(root_, ClaimRole::cli);
  // A missing file is no error, so callers need not check for one first.
  app.discardIfUnheld(volume);  // no file: nothing happens

  ASSERT_EQ(app.claim(volume), ClaimOutcome::acquired());
  app.discardIfUnheld(volume);  // held by this store
  cli.discardIfUnheld(volume);  // held by another
  EXPECT_TRUE(fs::exists(app.lockFilePath(volume)));

  app.release(volume);
  // Any store may clear a leftover once the lock is gone, not just the one that wrote it.
  cli.discardIfUnheld(volume);
  EXPECT_FALSE(fs::exists(app.lockFilePath(volume)));
}

TEST_F(ClaimStoreTest, LockFolderThatCannotBeMadeReadsAsHeldAndLogsThePath) {
  // A file where a folder should be: fails for root too, unlike a read-only folder.
  std::ofstream(root_ / "blocker") << "x";
  auto recorder = std::make_shared<RecordingLogger>();
  VolumeUnmountClaimStore app((root_ / "blocker" / "data").string(), ClaimRole::app);
  const auto outcome = Log::withSwappedSharedLog(recorder, [&] { return app.claim(volume); });
  // When the lock cannot be taken for certain, the answer is a refusal by an unknown holder, so a
  // caller does not go ahead unprotected.
  EXPECT_EQ(outcome, ClaimOutcome::heldByOther({}));
  const auto lines = recorder->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::error);
  EXPECT_EQ(lines[0].message, "Cannot open unmount lock file at " + app.lockFilePath(volume));
  // Unlike a folder that does not exist yet, which reads as free, a path that cannot be opened
  // reads as held here too.
  EXPECT_EQ(app.state(volume), ClaimState::heldByOther({}));
}

TEST_F(ClaimStoreTest, MissingFoldersAreCreatedPrivate) {
  VolumeUnmountClaimStore app((root_ / "a" / "b").string(), ClaimRole::app);
  ASSERT_EQ(app.claim(volume), ClaimOutcome::acquired());
  // The mask leaves out special bits such as set-group-ID, which some file systems pass on to new
  // folders, so only the access rights are compared.
  EXPECT_EQ(fs::status(root_ / "a" / "b" / "locks").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ClaimStoreTest, ClaimOnAFileRemovedBeforeTheLockTakesTheFileNowAtThePath) {
  VolumeUnmountClaimStore app(root_, ClaimRole::app);
  VolumeUnmountClaimStore cli(root_, ClaimRole::cli);
  bool raced = false;
  // Runs after claim has opened the file but before it locks it. At that moment the file is
  // unheld, so the other store may delete it, and the lock would land on a file no longer at the
  // path. A later claimant would then create a new file and lock that one, and both would believe
  // they hold the volume.
  app.setBetweenOpenAndLockForTesting([&] {
    // The hook runs again when claim starts over. exchange returns the old value, so the file is
    // deleted only the first time and the second attempt can succeed.
    if (std::exchange(raced, true)) return;
    cli.discardIfUnheld(volume);
  });
  EXPECT_EQ(app.claim(volume), ClaimOutcome::acquired());
  EXPECT_TRUE(raced);
  // The claim holds the file that is at the path, so another claimant is kept out.
  EXPECT_EQ(cli.claim(volume), ClaimOutcome::heldByOther({ClaimRole::app, self}));
}

}  // namespace
}  // namespace tolvane
