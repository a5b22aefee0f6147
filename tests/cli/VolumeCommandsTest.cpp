/*
 * Checks the parts of the volume commands that turn options and outcomes into values: report texts
 * with exit statuses, progress labels, confirmation answers, size limits, and the volume that
 * create builds. The functions are called directly on their classes, so no volume is mounted or
 * deleted here. An unmount or delete outcome is paired with the status an error reporter may
 * already have given, and the report combines the two. Progress labels are read from a
 * VolumeRuntimeStore that the test moves from stage to stage.
 */
#include "cli/CLIFileRevealer.h"
#include "cli/CreateCommand.h"
#include "cli/DeleteCommand.h"
#include "cli/ExitStatus.h"
#include "cli/MountCommand.h"
#include "cli/UnmountCommand.h"
#include "core/errors/SyncError.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace tolvane::cli {
namespace {

// The expected texts below rely on this name and path. The id is random, so tests take it from
// id().
const Volume kWork(Uuid::random(), {512, SizeUnit::MB}, "/home/u/Work", std::string("Work Files"));

struct UnmountRow {
  UnmountVolumeOutcome outcome;
  // The exit status of a failure that was already printed, or nullopt if nothing was reported.
  std::optional<int> reported;
  // Messages first, then the result line if there is one, then the exit status.
  UnmountCommand::Report expected;
};

// For a volume claimed elsewhere, the operation recorded with the claim words the message: mount
// and delete are named as such, and a claim without one reads as another unmount or delete.
TEST(UnmountCommand, ReportSaysWhatReallyHappened) {
  using Case = UnmountVolumeOutcome::Case;
  // The text comes from SyncError itself, so the table checks which error is chosen and not its
  // wording.
  const std::string partial = *SyncError::partialSave().errorDescription();
  // A failed outcome with a reported status prints nothing more and ends with that status, while a
  // partial save with 6 reported still ends with 0. A failed outcome without one gets its own
  // message and status 1. The flag after the file lists picks the message: false gives the
  // changingFiles text, true the partialSave text with the same files. The lists hold, in order,
  // files kept in an earlier version, files that changed while saved, and files that only grew.
  const std::vector<UnmountRow> rows{
      {.outcome = {Case::saved, {}}, .reported = std::nullopt, .expected = {{}, "Unmounted \"Work Files\" (saved)", 0}},
      {.outcome = {Case::plain, {}}, .reported = std::nullopt, .expected = {{}, "Unmounted \"Work Files\"", 0}},
      {.outcome = {Case::plainFillIncomplete, {}},
       .reported = std::nullopt,
       .expected = {{},
                    "Unmounted \"Work Files\" (not saved: its restore had not completed, so the saved copy was left "
                    "as it is)",
                    0}},
      {.outcome = {Case::partialSave, {}},
       .reported = std::nullopt,
       .expected = {{partial}, "Unmounted \"Work Files\" (partial save)", 0}},
      // The copy back failed and was reported: still a partial save, status 0.
      {.outcome = {Case::partialSave, {}},
       .reported = 6,
       .expected = {{partial}, "Unmounted \"Work Files\" (partial save)", 0}},
      // Files that kept changing kept their earlier version; the rest was saved and copied back.
      {.outcome = {Case::partialSave, {}, {{"growing.log"}, {}}, false},
       .reported = std::nullopt,
       .expected = {{*SyncError::changingFiles({{"growing.log"}, {}}).errorDescription()},
                    "Unmounted \"Work Files\" (partial save: 1 file kept its earlier version: growing.log)",
                    0}},
      {.outcome = {Case::partialSave, {}, {{"a.log", "b.log"}, {}}, true},
       .reported = std::nullopt,
       .expected = {{*SyncError::partialSave(std::nullopt, {{"a.log", "b.log"}, {}}).errorDescription()},
                    "Unmounted \"Work Files\" (partial save: 2 files kept their earlier version: a.log, b.log)",
                    0}},
      // A file that changed while it was saved and had no earlier version is kept as it read, and
      // named: never a plain "(saved)".
      {.outcome = {Case::partialSave, {}, {{}, {"big.bin"}}, false},
       .reported = std::nullopt,
       .expected = {{*SyncError::changingFiles({{}, {"big.bin"}}).errorDescription()},
                    "Unmounted \"Work Files\" (partial save: 1 file saved while it changed, may be incomplete: "
                    "big.bin)",
                    0}},
      // A log that only grew while it was saved keeps what was read, and says so.
      {.outcome = {Case::partialSave, {}, {{}, {}, {"app.log"}}, false},
       .reported = std::nullopt,
       .expected = {{*SyncError::changingFiles({{}, {}, {"app.log"}}).errorDescription()},
                    "Unmounted \"Work Files\" (partial save: 1 file grew while it was saved: app.log)",
                    0}},
      {.outcome = {Case::partialSave, {}, {{"a.log"}, {"b.bin", "c.bin"}}, false},
       .reported = std::nullopt,
       .expected = {{*SyncError::changingFiles({{"a.log"}, {"b.bin", "c.bin"}}).errorDescription()},
                    "Unmounted \"Work Files\" (partial save: 1 file kept its earlier version: a.log; 2 files saved "
                    "while they changed, may be incomplete: b.bin, c.bin)",
                    0}},
      // The reporter printed the failure; the command only ends with its status.
      {.outcome = {Case::failed, {}}, .reported = 6, .expected = {{}, std::nullopt, 6}},
      {.outcome = {Case::failed, {}}, .reported = 2, .expected = {{}, std::nullopt, 2}},
      {.outcome = {Case::cancelled, {}},
       .reported = std::nullopt,
       .expected = {{"Unmount cancelled; \"Work Files\" is still mounted."}, std::nullopt, 1}},
      {.outcome = {Case::notMounted, {}},
       .reported = std::nullopt,
       .expected = {{"\"Work Files\" is not mounted at /home/u/Work; nothing to unmount"}, std::nullopt, 1}},
      {.outcome = {Case::claimedByOther, ClaimHolder{ClaimRole::app, 4242}},
       .reported = std::nullopt,
       .expected = {{"skipped \"Work Files\": claimed by app pid 4242 (another unmount or delete is under way)"},
                    std::nullopt,
                    1}},
      {.outcome = {Case::claimedByOther, ClaimHolder{ClaimRole::cli, 4242, "mount"}},
       .reported = std::nullopt,
       .expected = {{"skipped \"Work Files\": claimed by cli pid 4242 (a mount of it is under way)"}, std::nullopt, 1}},
      {.outcome = {Case::claimedByOther, ClaimHolder{ClaimRole::app, 4242, "delete"}},
       .reported = std::nullopt,
       .expected = {{"skipped \"Work Files\": claimed by app pid 4242 (a delete of it is under way)"},
                    std::nullopt,
                    1}},
      {.outcome = {Case::stillMounted, {}},
       .reported = std::nullopt,
       .expected = {{"\"Work Files\" is still mounted at /home/u/Work"}, std::nullopt, 1}},
      {.outcome = {Case::notFound, {}},
       .reported = std::nullopt,
       .expected = {{"\"Work Files\" is no longer in the repository"}, std::nullopt, 1}},
      {.outcome = {Case::failed, {}},
       .reported = std::nullopt,
       .expected = {{"could not unmount \"Work Files\""}, std::nullopt, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(caseName(row.outcome.kind)));
    EXPECT_EQ(UnmountCommand::report(kWork, row.outcome, row.reported), row.expected);
  }
}

TEST(UnmountCommand, ProgressLabelFollowsTheSaveStage) {
  VolumeRuntimeStore store;
  const Uuid id = kWork.id();
  EXPECT_EQ(UnmountCommand::progressLabel(store, id), std::nullopt);
  store.update(id, [](VolumeRuntime& runtime) { runtime.mountState = MountState::unmountingToDisk(-1); });
  // Unmounting to disk counts as saving before a stage has been set.
  EXPECT_EQ(UnmountCommand::progressLabel(store, id), std::optional<std::string>("Saving\u2026"));
  store.update(id, [](VolumeRuntime& runtime) { runtime.syncStage = SaveSyncStage::saving; });
  EXPECT_EQ(UnmountCommand::progressLabel(store, id), std::optional<std::string>("Saving\u2026"));
  store.update(id, [](VolumeRuntime& runtime) { runtime.syncStage = SaveSyncStage::reimporting; });
  EXPECT_EQ(UnmountCommand::progressLabel(store, id), std::optional<std::string>("Reimporting\u2026"));
  // The third argument selects the wording for remote storage; it changes the saving label but not
  // the reimporting one.
  EXPECT_EQ(UnmountCommand::progressLabel(store, id, true), std::optional<std::string>("Reimporting\u2026"));
  // An unmount without a save: only its copy back of the last save into the folder is shown.
  EXPECT_EQ(UnmountCommand::progressLabel(store, id, false, false), std::optional<std::string>("Reimporting\u2026"));
  store.update(id, [](VolumeRuntime& runtime) { runtime.syncStage = SaveSyncStage::saving; });
  EXPECT_EQ(UnmountCommand::progressLabel(store, id, true), std::optional<std::string>("Saving to the remote\u2026"));
  store.update(id, [](VolumeRuntime& runtime) { runtime.syncStage.reset(); });
  // With the fourth argument false there is no fallback to the saving label, so a missing stage
  // shows nothing although the state is still unmounting.
  EXPECT_EQ(UnmountCommand::progressLabel(store, id, false, false), std::nullopt);
  store.update(id, [](VolumeRuntime& runtime) { runtime.mountState = MountState::mounted(); });
  EXPECT_EQ(UnmountCommand::progressLabel(store, id), std::nullopt);
}

TEST(DeleteCommand, OnlyYOrYesInAnyCaseConfirms) {
  for (const char* yes : {"y", "Y", "yes", "YES", "yEs"}) EXPECT_TRUE(DeleteCommand::isConfirmed(yes)) << yes;
  // The whole answer must match without trimming: a space on either side refuses, and so does an
  // empty line, in keeping with the capital N in the prompt.
  for (const char* no : {"", "n", "no", "ye", " y", "y ", "yes!", "yy"}) EXPECT_FALSE(DeleteCommand::isConfirmed(no)) << no;
}

TEST(DeleteCommand, ConfirmationAndResultTexts) {
  EXPECT_EQ(DeleteCommand::confirmationText(kWork, false),
            "Delete \"Work Files\" at \"/home/u/Work\" and delete the folder? [y/N] ");
  EXPECT_EQ(DeleteCommand::confirmationText(kWork, true),
            "Delete \"Work Files\" at \"/home/u/Work\" and keep the folder with the saved data? [y/N] ");
  using Report = DeleteCommand::Report;
  EXPECT_EQ(DeleteCommand::report(kWork, false, DeleteVolumeOutcome::deleted, std::nullopt),
            (Report{std::nullopt, "Deleted \"Work Files\" (folder deleted)", 0}));
  EXPECT_EQ(DeleteCommand::report(kWork, true, DeleteVolumeOutcome::deleted, std::nullopt),
            (Report{std::nullopt, "Deleted \"Work Files\" (folder kept at /home/u/Work)", 0}));
  // The reporter's status 6 is passed through and no text is added, since the failure was already
  // reported.
  EXPECT_EQ(DeleteCommand::report(kWork, true, DeleteVolumeOutcome::kept, 6), (Report{std::nullopt, std::nullopt, 6}));
  EXPECT_EQ(DeleteCommand::report(kWork, false, DeleteVolumeOutcome::claimedByOther, std::nullopt).status, 1);
  EXPECT_EQ(DeleteCommand::report(kWork, false, DeleteVolumeOutcome::claimedByOther, std::nullopt).result, std::nullopt);
}

TEST(DeleteCommand, AnswerIsOneLineWithoutItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "yes\r\nsecond line\n";
  // These few bytes fit in the pipe buffer, so the write finishes with no reader running.
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  // The line loses both its carriage return and its line feed. The read must not go past the line
  // end, or the next call would miss the start of the second line.
  EXPECT_EQ(DeleteCommand::readAnswer(fds[0]), "yes");
  EXPECT_EQ(DeleteCommand::readAnswer(fds[0]), "second line");
  EXPECT_EQ(DeleteCommand::readAnswer(fds[0]), "");  // end of input
  ::close(fds[0]);
}

TEST(CreateCommand, SizeBoundsFollowPhysicalMemory) {
  const std::uint64_t sixteenGB = 16ull << 30;
  // Three quarters of memory: 16 GB is 16384 MB, and 16384 * 3 / 4 = 12288. With 0 bytes of memory
  // the result is 16, the smallest allowed size.
  EXPECT_EQ(CreateCommand::maximumVolumeMegabytes(sixteenGB), 12288);
  EXPECT_EQ(CreateCommand::maximumVolumeMegabytes(0), 16);
  // Both limits are inclusive: 12 GB is exactly 12288 MB, and 16 MB is the minimum.
  EXPECT_NO_THROW(CreateCommand::checkSizeBounds({12, SizeUnit::GB}, sixteenGB));
  EXPECT_NO_THROW(CreateCommand::checkSizeBounds({16, SizeUnit::MB}, sixteenGB));
  // 13 GB is 13312 MB and above the maximum; 15 MB is below the minimum. The last value is 2^53
  // GB, and times 1024 it is 2^63 MB, one more than a signed 64-bit integer holds, so the check
  // must refuse it without relying on a wrapped product.
  for (const VolumeSize size : {VolumeSize{13, SizeUnit::GB}, VolumeSize{15, SizeUnit::MB},
                                VolumeSize{9'007'199'254'740'992, SizeUnit::GB}}) {
    try {
      CreateCommand::checkSizeBounds(size, sixteenGB);
      ADD_FAILURE() << size.displayText() << " passed";
    } catch (const CommandExit& exit) {
      EXPECT_EQ(exit.status(), ExitStatus::failure);
    }
  }
}

TEST(CreateCommand, VolumeTakesTheOptionsAsGiven) {
  CreateOptions options;
  options.common.name = "Scratch";
  options.common.syncEnabled = false;
  options.common.fsevents = true;
  options.common.mountAtLaunch = false;
  options.fileComparisonMethod = "checksum";
  const Volume volume = CreateCommand::makeVolume(options, {2, SizeUnit::GB}, "/home/u/Scratch");
  EXPECT_EQ(volume.name(), "Scratch");
  EXPECT_EQ(volume.mountPath(), "/home/u/Scratch");
  EXPECT_FALSE(volume.options.syncEnabled);
  EXPECT_TRUE(volume.options.fsEventsEnabled);
  // True although the options above do not set it; the interval of 15 minutes is likewise present
  // even with periodic sync off.
  EXPECT_TRUE(volume.options.nobrowse);
  EXPECT_FALSE(volume.options.mountAtLaunch);
  EXPECT_FALSE(volume.options.periodicSyncEnabled);
  EXPECT_EQ(volume.options.periodicSyncIntervalMinutes, 15);
  EXPECT_EQ(volume.options.persistenceFileComparisonMethod, FileComparisonMethod::checksum);
  EXPECT_FALSE(volume.options.useRemoteStorage);

  const Volume plain = CreateCommand::makeVolume(CreateOptions{}, {512, SizeUnit::MB}, "/home/u/Plain");
  // Without a name option the last component of the mount path becomes the name.
  EXPECT_EQ(plain.name(), "Plain");
  EXPECT_FALSE(plain.options.fsEventsEnabled);
  EXPECT_EQ(plain.options.persistenceFileComparisonMethod, FileComparisonMethod::sizeAndModTime);
  EXPECT_NE(plain.id(), volume.id());
}

TEST(MountCommand, SnapshotSuffixFollowsTheSyncOption) {
  // kWork leaves its options at their defaults, where sync is on, so the suffix appears; the copy
  // below turns it off and leaves the shared volume unchanged.
  EXPECT_EQ(MountCommand::resultLine(kWork), "Mounted \"Work Files\" at \"/home/u/Work\" (restored from snapshot)");
  Volume off = kWork;
  off.options.syncEnabled = false;
  EXPECT_EQ(MountCommand::resultLine(off), "Mounted \"Work Files\" at \"/home/u/Work\"");
}

TEST(CLIFileRevealer, OpensTheContainingFolder) {
  EXPECT_EQ(CLIFileRevealer::arguments("/home/u/Work"), (std::vector<std::string>{"/usr/bin/xdg-open", "/home/u"}));
  // A trailing slash must not count as an empty last component, or the volume itself would open
  // instead of its parent.
  EXPECT_EQ(CLIFileRevealer::arguments("/home/u/Work/"), (std::vector<std::string>{"/usr/bin/xdg-open", "/home/u"}));
  // The parent of a top-level folder is the root, not an empty string.
  EXPECT_EQ(CLIFileRevealer::arguments("/Work"), (std::vector<std::string>{"/usr/bin/xdg-open", "/"}));
}

}  // namespace
}  // namespace tolvane::cli
