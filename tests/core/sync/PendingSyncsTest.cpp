// The marker guard around transfers: what is on the disk before, after success and after failure.
#include "core/sync/PendingSyncs.h"

#include "core/errors/SyncError.h"
#include "support/WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Sync = PendingSyncMarker::Sync;
using Trigger = PendingSyncMarker::Trigger;

class PendingSyncsTest : public ::testing::Test {
 protected:
  // The guard gets the fixture's own store and container, so the tests can read back or plant the
  // files it works with.
  [[nodiscard]] PendingSyncs pending() const { return PendingSyncs(volume_, store_, container_); }
  [[nodiscard]] std::optional<PendingSyncMarker> read(const fs::path& file) const { return store_.read(file); }

  TempDir dir_;
  // Built from dir_, which must therefore be declared first. The folder is not created here, so
  // the first marker written has to create it.
  fs::path container_ = dir_ / "sync" / "Work.noindex";
  // The last component of this path is the volume name the tests expect in a marker.
  Volume volume_{Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/home/u/Work"};
  JSONFileStore<PendingSyncMarker> store_;
};

TEST_F(PendingSyncsTest, ASaveWritesTheRestoreMarkerThenItsOwnAndRemovesOnlyItsOwn) {
  const auto markers = pending();
  std::optional<PendingSyncMarker> restoreDuring;
  std::optional<PendingSyncMarker> saveDuring;
  // Both markers are read inside the body because the save marker is gone once the call returns.
  // The body's 42 has to come back as the result of the call.
  const int result = markers.trackingSyncIntoSnapshot(Sync::save, Trigger::periodic, [&] {
    restoreDuring = read(markers.restoreURL());
    saveDuring = read(markers.saveURL());
    return 42;
  });
  EXPECT_EQ(result, 42);
  ASSERT_TRUE(restoreDuring);
  ASSERT_TRUE(saveDuring);
  EXPECT_EQ(restoreDuring->sync(), Sync::restore);
  EXPECT_EQ(restoreDuring->trigger(), Trigger::periodic);
  EXPECT_EQ(saveDuring->sync(), Sync::save);
  EXPECT_EQ(saveDuring->volumeID(), volume_.id());
  EXPECT_EQ(saveDuring->volumeName(), "Work");
  // Each marker is an operation of its own, so the ids must differ even though one call wrote
  // both.
  EXPECT_NE(saveDuring->operationID(), restoreDuring->operationID());
  EXPECT_FALSE(markers.savePending());
  EXPECT_TRUE(markers.restorePending());
  // A successful save leaves the restore marker exactly as the body saw it, because the folder
  // stays behind the snapshot until the copy back has run.
  EXPECT_EQ(read(markers.restoreURL()), restoreDuring);
}

TEST_F(PendingSyncsTest, NoNewRestoreMarkerWhenOneIsPendingUnderEitherName) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "mirror-pending.json" : "restore-pending.json");
    // Without this reset, the restore-pending.json of the first round would still be there in the
    // second and break the check that only the legacy name exists.
    fs::remove_all(container_);
    const auto markers = pending();
    const fs::path existing = legacy ? markers.legacyRestoreURL() : markers.restoreURL();
    // The content cannot be parsed, so this also shows that the mere presence of the file counts
    // as pending and that it is not overwritten.
    writeFile(existing, "not even a marker");
    markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount, [] {});
    EXPECT_EQ(readFile(existing), "not even a marker");
    // In the legacy round the new name must stay absent; in the other round it is the file planted
    // above.
    EXPECT_EQ(fs::exists(markers.restoreURL()), !legacy);
    EXPECT_TRUE(markers.restorePending());
  }
}

TEST_F(PendingSyncsTest, AnImportWritesOnlyItsOwnMarker) {
  const auto markers = pending();
  // An import takes the folder as its source, so the folder is not left behind and no restore
  // marker is due. A failing ASSERT_TRUE in the body leaves only the lambda, and the checks after
  // the call still run.
  markers.trackingSyncIntoSnapshot(Sync::importFolder, Trigger::mount, [&] {
    const auto own = read(markers.saveURL());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->sync(), Sync::importFolder);
    EXPECT_EQ(own->trigger(), Trigger::mount);
  });
  EXPECT_FALSE(markers.restorePending());
  EXPECT_FALSE(markers.savePending());
}

TEST_F(PendingSyncsTest, AMarkerThatIsNoLongerTheOperationsOwnStays) {
  const auto markers = pending();
  // Stands for a later operation that took over the marker file. It has the same volume and kind
  // of sync, so the operation id is what tells it apart from the marker the guard wrote.
  const PendingSyncMarker other(Uuid::random(), volume_.id(), "Work", Sync::save, Trigger::periodic, {}, std::nullopt);
  markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount, [&] { store_.write(other, markers.saveURL()); });
  EXPECT_EQ(read(markers.saveURL()), other);

  // A file that can't be parsed can't be shown to be the operation's own, so a successful save
  // leaves it alone too.
  markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount, [&] { writeFile(markers.saveURL(), "{broken"); });
  EXPECT_EQ(readFile(markers.saveURL()), "{broken");

  // A marker that vanished during the body is no error: the call returns normally and does not
  // write it again.
  markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount, [&] { fs::remove(markers.saveURL()); });
  EXPECT_FALSE(markers.savePending());
}

TEST_F(PendingSyncsTest, AFailureIsNotedAndTheBodysErrorPassesUnchanged) {
  const auto markers = pending();
  // Longer than the 2048 bytes a marker keeps, so the excerpt is cut while the error itself must
  // still carry all 3000.
  const std::string output(3000, 'e');
  std::optional<PendingSyncMarker> before;
  try {
    markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount, [&] {
      // Keeps the marker as it was before the failure, to compare its identity with the one
      // rewritten afterwards.
      before = read(markers.saveURL());
      throw SyncError::syncFailed("exit code 1", 1, output);
    });
    FAIL();
  } catch (const SyncError& error) {
    EXPECT_EQ(error.caseName(), "syncFailed");
    EXPECT_EQ(error.stderrData(), output);
  }
  auto after = read(markers.saveURL());
  ASSERT_TRUE(after && after->failure && before);
  // The output holds no JSON log lines, so the plain text is kept, cut from 3000 to 2048 bytes.
  EXPECT_EQ(after->failure->stderrExcerpt, std::string(2048, 'e'));
  // The failure is added to the running operation's marker; a new id or start time would make it
  // look like another operation.
  EXPECT_EQ(after->operationID(), before->operationID());
  EXPECT_EQ(after->startedAt(), before->startedAt());

  // An exception other than SyncError carries no rclone output. The failure is still noted, but
  // without an excerpt, and the long one from the run before must not linger.
  EXPECT_THROW(markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount,
                                                [] { throw std::runtime_error("anything else"); }),
               std::runtime_error);
  after = read(markers.saveURL());
  ASSERT_TRUE(after && after->failure);
  EXPECT_FALSE(after->failure->stderrExcerpt);
}

TEST_F(PendingSyncsTest, AMarkerThatCannotBeWrittenKeepsTheBodyFromRunning) {
  // A regular file where a parent folder is needed makes creating the container fail, even for
  // root, which permission bits would not stop.
  writeFile(dir_ / "plain-file", "");
  const PendingSyncs markers(volume_, store_, dir_ / "plain-file" / "container");
  bool ran = false;
  EXPECT_THROW(markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount, [&] { ran = true; }),
               std::system_error);
  // A transfer that ran without its marker would leave no trace if it were interrupted, so the
  // body must not start.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(markers.savePending());
}

TEST_F(PendingSyncsTest, RestoreFailedKeepsTheMarkersIdentityOrMakesANewOne) {
  const auto markers = pending();
  // No restore marker exists yet, so one is made, with unmount as its trigger.
  markers.restoreFailed(std::string_view("boom"));
  auto fresh = read(markers.restoreURL());
  ASSERT_TRUE(fresh && fresh->failure);
  EXPECT_EQ(fresh->sync(), Sync::restore);
  EXPECT_EQ(fresh->trigger(), Trigger::unmount);
  EXPECT_EQ(fresh->failure->stderrExcerpt, "boom");

  // The second failure keeps the id and start time of the first, but its missing text replaces
  // "boom" instead of leaving the old excerpt in place.
  markers.restoreFailed(std::nullopt);
  const auto again = read(markers.restoreURL());
  ASSERT_TRUE(again && again->failure);
  EXPECT_EQ(again->operationID(), fresh->operationID());
  EXPECT_EQ(again->startedAt(), fresh->startedAt());
  EXPECT_FALSE(again->failure->stderrExcerpt);

  // An unreadable marker has no identity to carry over, so the failure is noted under a new
  // operation id.
  writeFile(markers.restoreURL(), "unreadable");
  markers.restoreFailed(std::string_view("later"));
  const auto replaced = read(markers.restoreURL());
  ASSERT_TRUE(replaced && replaced->failure);
  EXPECT_NE(replaced->operationID(), fresh->operationID());
}

TEST_F(PendingSyncsTest, RestoreSucceededRemovesTheRestoreMarkers) {
  const auto markers = pending();
  // Plants the save marker next to both restore names, to show that success clears the two restore
  // files and leaves the save marker alone.
  for (const auto& file : {markers.saveURL(), markers.restoreURL(), markers.legacyRestoreURL()}) writeFile(file, "{}");
  markers.restoreSucceeded();
  EXPECT_TRUE(markers.savePending());
  EXPECT_FALSE(markers.restorePending());
  markers.restoreSucceeded();  // nothing left to remove: still fine
}

// A volume taken down without a save drops the trace of a save into the snapshot; the markers
// that say the folder is behind the last save stay until that save is copied back.
TEST_F(PendingSyncsTest, ADiscardDropsOnlyTheSaveMarker) {
  const auto markers = pending();
  // This save comes first for two reasons: a pending fill would refuse it, and an existing legacy
  // marker would keep it from writing the restore marker read below.
  markers.trackingSyncIntoSnapshot(Sync::save, Trigger::periodic, [] {});
  writeFile(markers.saveURL(), "{}");
  writeFile(markers.legacyRestoreURL(), "{}");
  markers.beginFill();
  const auto restore = read(markers.restoreURL());
  markers.discardSave();
  EXPECT_FALSE(markers.savePending());
  // Compares the content, not just the presence, so a discard that rewrote the restore marker
  // would fail here.
  EXPECT_EQ(read(markers.restoreURL()), restore);
  EXPECT_TRUE(fs::exists(markers.legacyRestoreURL()));
  EXPECT_TRUE(markers.fillPending());
  markers.discardSave();  // nothing left to remove: still fine
}

TEST_F(PendingSyncsTest, AFillMarkerIsDurableUntilCompletedAndSurvivesDiscard) {
  const auto markers = pending();
  EXPECT_FALSE(markers.fillPending());
  markers.beginFill();
  const auto marker = read(markers.fillURL());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->sync(), Sync::fillVolume);
  EXPECT_EQ(marker->trigger(), Trigger::mount);
  EXPECT_EQ(marker->volumeID(), volume_.id());
  // A fill marker without a failure already counts as pending, so an interrupted fill is noticed
  // even if nothing could record an error.
  EXPECT_FALSE(marker->failure);
  // A skip-save unmount discards the save marker; the fill marker is not one of them.
  markers.discardSave();
  EXPECT_TRUE(markers.fillPending());
  markers.fillCompleted();
  EXPECT_FALSE(markers.fillPending());
  markers.fillCompleted();  // nothing left to remove: still fine
}

// Whatever the trigger, a save would mirror a half-filled volume over the saved copy: it is refused
// before any marker is written or the body runs. An import (the mount's own) still runs.
TEST_F(PendingSyncsTest, ASaveOfAVolumeWhoseFillIsPendingIsRefusedBeforeAnythingIsWritten) {
  const auto markers = pending();
  markers.beginFill();
  for (const auto trigger : {Trigger::periodic, Trigger::unmount}) {
    bool ran = false;
    try {
      markers.trackingSyncIntoSnapshot(Sync::save, trigger, [&] { ran = true; });
      // ADD_FAILURE records the problem and goes on, where FAIL would end the test before the
      // other trigger had its turn.
      ADD_FAILURE() << "the save ran";
    } catch (const SyncError& error) {
      EXPECT_EQ(error, SyncError::syncFailed(std::string(PendingSyncs::kFillIncompleteReason)));
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(markers.savePending());
    // A save normally writes the restore marker before its own, so its absence shows that the
    // refusal comes ahead of both.
    EXPECT_FALSE(markers.restorePending());
  }
  bool imported = false;
  markers.trackingSyncIntoSnapshot(Sync::importFolder, Trigger::mount, [&] { imported = true; });
  EXPECT_TRUE(imported);
  // Importing does not complete the fill: its marker stays, and saves remain refused until
  // fillCompleted.
  EXPECT_TRUE(markers.fillPending());
}

TEST_F(PendingSyncsTest, PartialLeftoversGoAtEveryDepthAndNothingElse) {
  // Only names that end in ".tolvane-part" are leftovers. The suffix in the middle of a name, or
  // the bare word without its dot, does not count.
  const fs::path root = dir_ / "tree";
  for (const char* name : {"a.tolvane-part", "x/b.tolvane-part", "x/y/z/c.tolvane-part", "keep.txt",
                           "x/keep.tolvane-part.txt", "x/y/tolvane-part"}) {
    writeFile(root / name, "data");
  }
  PendingSyncs::removePartialLeftovers(root);
  // treeOf lists folders with a trailing slash, so "x/y/z/" shows that a folder emptied by the
  // cleanup is itself kept.
  EXPECT_EQ(test::treeOf(root),
            (std::map<std::string, std::string>{{"keep.txt", "data"}, {"x/", ""}, {"x/keep.tolvane-part.txt", "data"},
                                                {"x/y/", ""}, {"x/y/tolvane-part", "data"}, {"x/y/z/", ""}}));
  // A root that does not exist is accepted without an error.
  PendingSyncs::removePartialLeftovers(dir_ / "missing");
}

TEST_F(PendingSyncsTest, TheFailureNoteKeepsRCloneErrorLinesNotItsProgress) {
  const auto markers = pending();
  std::string output;
  // Each line is over 100 bytes, so the 40 together exceed 4000. An excerpt of 2048 bytes taken
  // from the start would hold nothing but progress, and the error comes last.
  for (int i = 0; i < 40; ++i) {
    output += R"j({"level":"info","msg":"file)j" + std::to_string(i) +
              R"j(.txt: Copied (new)","stats":{"bytes":1,"totalBytes":40},"source":"operations/copy.go:1"})j" "\n";
  }
  output += R"j({"level":"error","msg":"error reading destination root directory: AccessDenied: Access Denied","source":"march/march.go:424"})j"
            "\n";
  EXPECT_THROW(markers.trackingSyncIntoSnapshot(Sync::save, Trigger::unmount,
                                                [&] { throw SyncError::syncFailed("exit code 1", 1, output); }),
               SyncError);
  const auto saved = read(markers.saveURL());
  ASSERT_TRUE(saved && saved->failure && saved->failure->stderrExcerpt);
  // Only the msg text of the error line is kept, without the JSON around it or its source field.
  EXPECT_EQ(*saved->failure->stderrExcerpt, "error reading destination root directory: AccessDenied: Access Denied");

  // restoreFailed is given the raw output directly and must filter it the same way as a failure
  // thrown by the body.
  markers.restoreFailed(std::string_view(output));
  const auto restore = read(markers.restoreURL());
  ASSERT_TRUE(restore && restore->failure && restore->failure->stderrExcerpt);
  EXPECT_EQ(*restore->failure->stderrExcerpt, "error reading destination root directory: AccessDenied: Access Denied");
}

}  // namespace
}  // namespace tolvane
