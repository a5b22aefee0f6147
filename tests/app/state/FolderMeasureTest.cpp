/*
 * Checks how a folder's content is detected and measured, and how the measure leads to the size
 * suggested for a new volume. Folders are built in temporary directories from sparse files, so
 * large sizes take little disk space. Two tests call the measuring functions directly; the other
 * two run the sheet's model on a manual executor, which delivers a result only when the test runs
 * its queue. The last one also steers the order in which two measures finish.
 */
#include "app/state/FolderMeasure.h"
#include "app/state/NewVolumeSheetModel.h"

#include "async/ManualExecutor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1024 * 1024;

// A file of `bytes` apparent size (sparse: nothing is written).
void makeFile(const fs::path& file, std::int64_t bytes) {
  fs::create_directories(file.parent_path());
  // resize_file needs an existing file, hence the one byte. The temporary stream closes at the end
  // of the statement, so the byte is written out before the size is set.
  std::ofstream(file).put('x');
  fs::resize_file(file, static_cast<std::uintmax_t>(bytes));
}

// One level decides: an empty subfolder is content, bookkeeping names are not. A missing path, a
// plain file and an empty string answer false instead of throwing. "linked" is just an empty
// folder, while "link-to-hidden" is followed to its target because the link is the path itself.
TEST(FolderMeasureTest, ContentIsAnyImmediateEntryABookkeepingNameDoesNotCover) {
  test::TempDir dir("newvolume-content");
  fs::create_directories(dir / "bookkeeping" / ".fseventsd");
  makeFile(dir / "bookkeeping" / ".VolumeIcon.icns", 10);
  makeFile(dir / "bookkeeping" / ".com.apple.timemachine", 10);
  fs::create_directories(dir / "hidden");
  makeFile(dir / "hidden" / ".settings", 10);
  fs::create_directories(dir / "empty-folder" / "sub");
  makeFile(dir / "a-file", 10);
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "hidden", dir / "link-to-hidden");

  const std::vector<std::pair<std::string, bool>> cases = {
      {"missing", false},     {"a-file", false}, {"bookkeeping", false},  {"hidden", true},
      {"empty-folder", true}, {"linked", false}, {"link-to-hidden", true},
  };
  for (const auto& [name, hasContent] : cases) EXPECT_EQ(folderHasContent((dir / name).string()), hasContent) << name;
  EXPECT_FALSE(folderHasContent(""));
}

TEST(FolderMeasureTest, HiddenContentCountsBookkeepingAndLinksDoNot) {
  test::TempDir dir("newvolume-measure");
  makeFile(dir / ".git" / "objects" / "pack" / "pack-1.pack", 50 * kMiB);
  makeFile(dir / ".git" / "HEAD", 23);
  makeFile(dir / ".fseventsd" / "0000001", 5 * kMiB);             // bookkeeping at the top
  makeFile(dir / "sub" / ".Trashes" / "old", 5 * kMiB);           // and below it
  fs::create_symlink(dir / ".git" / "objects" / "pack" / "pack-1.pack", dir / "link-to-pack");

  const FolderMeasure measure = measureFolder(dir.path().string());
  EXPECT_TRUE(measure.hasContent);
  // The pack and HEAD make up the sum. Both 5 MiB bookkeeping files are left out, and following
  // the link would count the pack twice.
  EXPECT_EQ(measure.bytes, 50 * kMiB + 23);
  EXPECT_EQ(measureFolder((dir / "missing").string()), (FolderMeasure{false, 0}));
}

// 50 MiB of content gives a default of 75 MB, which is also the floor, so typing 64 blocks
// creation.
TEST(FolderMeasureTest, AFolderOfHiddenContentGetsADefaultThatFitsIt) {
  test::TempDir dir("newvolume-hidden");
  makeFile(dir / "repo" / ".git" / "objects" / "pack" / "pack-1.pack", 50 * kMiB);
  async::ManualExecutor executor;
  auto context = std::make_shared<AppContext>(executor);
  // Fixes the memory at 16 GiB, so the host's own amount plays no part in the result.
  context->physicalMemoryBytes = 16ULL << 30;
  const auto model = NewVolumeSheetModel::make(context, {}, (dir / "repo").string(), {}, {});
  executor.runUntilIdle();
  EXPECT_EQ(model->folderSizeBytes(), 50 * kMiB);
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{75, SizeUnit::MB}));
  EXPECT_EQ(model->sizeEditor().floorMB(), 75);
  EXPECT_EQ(model->mountPathError(), std::nullopt);
  EXPECT_TRUE(model->canCreate());
  model->sizeEditor().textEdited("64");
  EXPECT_FALSE(model->canCreate());
}

TEST(FolderMeasureTest, AMeasureStillRunningWhenAnotherFolderIsChosenIsDropped) {
  test::TempDir dir("newvolume-dropped");
  makeFile(dir / "first" / "big", 100 * kMiB);
  makeFile(dir / "second" / "small", 11 * kMiB);
  const std::string first = (dir / "first").string();

  // The first folder's measure is held until the second one's result waits in the executor's
  // queue, so the stale result arrives last.
  std::promise<void> releaseFirst;
  std::shared_future<void> firstReleased = releaseFirst.get_future().share();
  std::promise<void> secondMeasured;
  async::ManualExecutor executor;
  auto context = std::make_shared<AppContext>(executor);
  context->physicalMemoryBytes = 16ULL << 30;
  // The shared future is captured by value, so the worker waits on its own copy; the rest refers
  // to the test's locals. A promise can be set once, so the second folder may be measured only
  // once.
  context->measureFolder = [&, firstReleased](const std::string& path, std::stop_token) {
    if (path == first) {
      firstReleased.wait();
      return measureFolder(path);  // measured in full although it was stopped
    }
    const FolderMeasure measure = measureFolder(path);
    secondMeasured.set_value();
    return measure;
  };
  const auto model = NewVolumeSheetModel::make(context, {}, first, {}, {});
  EXPECT_TRUE(model->isMeasuring());
  model->applyChosenFolder((dir / "second").string());
  secondMeasured.get_future().wait();
  // secondMeasured is set just before that measure returns, so its result may not be queued yet.
  // The loop polls until the held first measure is the only work outstanding, and gives up after
  // 2000 waits of at least a millisecond.
  for (int i = 0; i < 2000 && executor.outstandingWork() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(executor.outstandingWork(), 1u);
  releaseFirst.set_value();
  executor.runUntilIdle();

  EXPECT_FALSE(model->isMeasuring());
  EXPECT_EQ(model->mountPath(), (dir / "second").string());
  EXPECT_EQ(model->folderSizeBytes(), 11 * kMiB);
  // 11 MiB gives 17 MB and 50 MiB gave 75 above, which fits one and a half times the content,
  // rounded up. The stale 100 MiB would have given more.
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{17, SizeUnit::MB}));
  EXPECT_EQ(model->name(), "second");
}

}  // namespace
}  // namespace tolvane::app
