/*
 * Tests for the helpers around the use cases: size limits, folder measuring, the real file
 * system's answers, error reports and runtime transitions. The limits are plain arithmetic. The
 * folder and file system cases share a fixture that builds a fresh temp tree for each test and
 * deletes it afterwards, so they check real disk behaviour, links included. The last two run
 * against recording doubles and compare whole contexts and, where it matters, whole runtimes, so a
 * change in an unrelated field fails too.
 */
#include "usecases/ErrorReporting.h"
#include "usecases/FolderContentSize.h"
#include "usecases/FileSystem.h"
#include "usecases/RuntimeTransitions.h"
#include "usecases/SizeValidation.h"

#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingRuntimeStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tolvane {
namespace {

TEST(SizeLimits, MaximumIsThreeQuartersOfMemoryWithAFloorOf16) {
  // 16 GiB is 16384 MB, and three quarters of that is 12288.
  EXPECT_EQ(SizeLimits::maximumSizeMB(16ull << 30), 12288);
  EXPECT_EQ(SizeLimits::maximumSizeMB(8ull << 30), 6144);
  // Three quarters of 16 MB would be 12, so the floor of 16 applies, as it does for a memory size
  // of 0.
  EXPECT_EQ(SizeLimits::maximumSizeMB(16ull << 20), 16);
  EXPECT_EQ(SizeLimits::maximumSizeMB(0), 16);
  // The expected value is exactly three quarters of 2^44. Arithmetic in double gives this, because
  // UINT64_MAX rounds up to 2^64 there; exact integer arithmetic rounded down would end in 311.
  EXPECT_EQ(SizeLimits::maximumSizeMB(UINT64_MAX), 13194139533312);
}

TEST(SizeLimits, ValidationTable) {
  struct Case {
    std::int64_t size, maximum, floor;
    SizeValidation expected;
  };
  // The rows also fix the order of the checks. With a maximum of 50 and a floor of 60 no size can
  // fit, so the answer is folderTooLarge even though 100 is above the maximum as well. Both bounds
  // are inclusive: 16 and 12288 are valid. A floor of 4 does not lower the minimum below 16, so 15
  // is still refused.
  for (const Case& c : {Case{8, 12288, 16, SizeValidation::belowMinimum}, Case{100, 12288, 200, SizeValidation::belowMinimum},
                        Case{20000, 12288, 16, SizeValidation::aboveMaximum},
                        Case{100, 50, 60, SizeValidation::folderTooLarge}, Case{16, 12288, 16, SizeValidation::valid},
                        Case{12288, 12288, 16, SizeValidation::valid}, Case{16, 12288, 4, SizeValidation::valid},
                        Case{15, 12288, 4, SizeValidation::belowMinimum}}) {
    EXPECT_EQ(SizeLimits::validate(c.size, c.maximum, c.floor), c.expected) << c.size << " " << c.maximum << " " << c.floor;
  }
}

// Used through aliases because TEST_F takes the suite's name from the fixture's name, which gives
// two separate suites over the same code.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/usecases-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file has its full
    // size before a test measures it.
    std::ofstream(path) << std::string(bytes, 'x');
  }
  fs::path root;
};

using FolderContentSizeTest = TempTree;

TEST_F(FolderContentSizeTest, CountsVisibleRegularFilesOnly) {
  write(root / "a.bin", 1000);
  write(root / ".hidden.bin", 5000);
  write(root / ".fseventsd" / "log", 7000);
  write(root / "sub" / "b.bin", 24);
  write(root / "outside" / "big.bin", 100000);
  fs::create_symlink(root / "outside" / "big.bin", root / "sub" / "link-to-file");
  fs::create_directories(root / "tree");
  fs::create_directory_symlink(root / "outside", root / "tree" / "link-to-dir");
  // The link to the 100000-byte file adds nothing, neither its target's size nor its own.
  EXPECT_EQ(FolderContentSize::bytes((root / "sub").string()), 24);
  EXPECT_EQ(FolderContentSize::bytes((root / "tree").string()), 0);
  // The hidden file and the content of the hidden folder are left out, and big.bin is counted
  // once, at its real place, despite the two links that lead to it.
  EXPECT_EQ(FolderContentSize::bytes(root.string()), 1000 + 24 + 100000);
  EXPECT_EQ(FolderContentSize::bytes((root / "missing").string()), 0);
}

using FileSystemRealTest = TempTree;

// What the bookmark search relies on: a folder keeps its identity through a rename, a link is
// examined as itself, nothing there says why, and a listing stops at its limit.
TEST_F(FileSystemRealTest, ExaminesItemsAsTheyAreAndListsWithinALimit) {
  const FileSystemReal real;
  fs::create_directories(root / "dir");
  for (int i = 0; i < 5; ++i) write(root / "dir" / ("f" + std::to_string(i)), 1);
  fs::create_directory_symlink(root / "dir", root / "link");
  std::error_code error;
  const auto before = real.examine((root / "dir").string(), error);
  ASSERT_TRUE(before) << error.message();
  EXPECT_EQ(before->kind, FileItem::Kind::directory);
  EXPECT_FALSE(before->automountTrigger);
  fs::rename(root / "dir", root / "moved");
  // The whole item is compared, so nothing that takes part in its equality may depend on the path.
  EXPECT_EQ(real.examine((root / "moved").string(), error), before);
  EXPECT_EQ(real.examine((root / "link").string(), error)->kind, FileItem::Kind::symbolicLink);
  EXPECT_EQ(real.examine((root / "moved" / "f0").string(), error)->kind, FileItem::Kind::regularFile);
  EXPECT_EQ(real.examine((root / "missing").string(), error), std::nullopt);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // A path that goes through a regular file fails with a different code than a missing name, and
  // callers can tell the two apart.
  EXPECT_EQ(real.examine((root / "moved" / "f0" / "x").string(), error), std::nullopt);
  EXPECT_EQ(error, std::errc::not_a_directory);
  // Just the count is checked, since the order in which a directory yields its entries is not
  // fixed.
  EXPECT_EQ(real.contentsOfDirectory((root / "moved").string(), 3).size(), 3u);
  EXPECT_EQ(real.contentsOfDirectory((root / "moved").string()).size(), 5u);
}

TEST_F(FileSystemRealTest, AnswersForLinksAndListings) {
  const FileSystemReal real;
  fs::create_directories(root / "dir");
  write(root / "dir" / ".hidden", 1);
  fs::create_directory_symlink(root / "dir", root / "link");
  fs::create_symlink(root / "gone", root / "dangling");
  // isDirectory and fileExists follow a link to its target, while isSymbolicLink looks at the link
  // itself. That is why the dangling link below does not exist as a file and is still a link.
  EXPECT_TRUE(real.isDirectory((root / "link").string()));
  EXPECT_TRUE(real.isSymbolicLink((root / "link").string()));
  EXPECT_FALSE(real.isSymbolicLink((root / "missing").string()));
  EXPECT_FALSE(real.fileExists((root / "dangling").string()));
  EXPECT_TRUE(real.isSymbolicLink((root / "dangling").string()));
  // Hidden entries are listed here, unlike in the folder size, and they come as bare names without
  // the directory.
  EXPECT_EQ(real.contentsOfDirectory((root / "dir").string()), std::vector<std::string>{".hidden"});
  EXPECT_THROW((void)real.contentsOfDirectory((root / "missing").string()), std::system_error);
  EXPECT_THROW((void)real.contentsOfDirectory((root / "dir" / ".hidden").string()), std::system_error);
}

TEST(UseCaseReport, TheContextIsNamedAfterTheOperationLabel) {
  test::RecordingErrorReporter reporter;
  const Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/home/u/Work");
  reportUseCaseError(reporter, std::make_exception_ptr(std::runtime_error("boom")), "Mounting volume", volume,
                     TelemetryProperties{{"volume_id", volume.id().string()}}, std::nullopt, true);
  // The extra context brings a name of its own to show that the operation label wins over it,
  // while the other key, step, is kept.
  reportUseCaseError(reporter, std::make_exception_ptr(std::runtime_error("boom")), "Creating Tolvane", std::nullopt,
                     std::nullopt, std::nullopt, false, TelemetryProperties{{"name", std::string("other")}, {"step", std::int64_t{2}}});
  ASSERT_EQ(reporter.reports.size(), 2u);
  EXPECT_EQ(reporter.reports[0].context,
            (ErrorContext{"useCase", TelemetryProperties{{"name", std::string("Mounting volume")}}}));
  EXPECT_EQ(reporter.reports[0].volume, volume);
  EXPECT_TRUE(reporter.reports[0].silent);
  EXPECT_EQ(reporter.message(0), "boom");
  EXPECT_EQ(reporter.reports[1].context,
            (ErrorContext{"useCase", TelemetryProperties{{"name", std::string("Creating Tolvane")}, {"step", std::int64_t{2}}}}));
  EXPECT_FALSE(reporter.reports[1].silent);
}

TEST(RuntimeTransitions, EachTransitionIsOneWholeUpdate) {
  test::RecordingRuntimeStore store;
  const Uuid id = Uuid::random();
  store.update(id, [](VolumeRuntime& r) {
    r.syncProgressBytes = 5;
    r.syncOverallFraction = 0.5;
    r.syncStage = SaveSyncStage::saving;
    r.capacityUsedBytes = 9;
    r.isCapacityUsedBytesComputed = true;
    r.lastSaveByteCount = 77;
    r.lastUnmountOutcome = UnmountOutcome::clean;
  });
  // A copy of the whole runtime, from which the expected state is built further down, so the
  // capacity and last-save fields are checked as untouched too.
  const VolumeRuntime measured = store.runtime(id);

  RuntimeTransitions::mounting(store, id);
  EXPECT_EQ(store.runtime(id).mountState, MountState::mountingFromDisk(-1));
  EXPECT_EQ(store.runtime(id).syncProgressBytes, 5);  // kept without a reset
  RuntimeTransitions::mounted(store, id, RuntimeTransitions::Progress::reset);
  VolumeRuntime expected = measured;
  expected.mountState = MountState::mounted();
  expected.clearSyncProgress();
  EXPECT_EQ(store.runtime(id), expected);

  RuntimeTransitions::saveStarted(store, id);
  EXPECT_EQ(store.runtime(id).mountState, MountState::unmountingToDisk(-1));
  // The 77 and the clean outcome from the set-up are cleared when a new save starts, so they
  // cannot pass for its result.
  EXPECT_EQ(store.runtime(id).lastSaveByteCount, std::nullopt);
  EXPECT_EQ(store.runtime(id).lastUnmountOutcome, std::nullopt);

  RuntimeTransitions::saved(store, id, 1234);
  EXPECT_EQ(store.runtime(id).mountState, MountState::unmounted());
  EXPECT_EQ(store.runtime(id).lastSaveByteCount, 1234);
  EXPECT_EQ(store.runtime(id).lastUnmountOutcome, UnmountOutcome::clean);

  RuntimeTransitions::partiallySaved(store, id);
  // A partial save changes the outcome but leaves the byte count of the save before it.
  EXPECT_EQ(store.runtime(id).lastSaveByteCount, 1234);
  EXPECT_EQ(store.runtime(id).lastUnmountOutcome, UnmountOutcome::partialSave);

  RuntimeTransitions::unmounting(store, id);
  RuntimeTransitions::unmounted(store, id);
  // The set-up update and seven transitions make eight entries; a transition that wrote its fields
  // in two steps would add a ninth.
  EXPECT_EQ(store.history[id].size(), 8u);
}

}  // namespace
}  // namespace tolvane
