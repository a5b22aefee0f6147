/*
 * Checks how folders handed to the app turn into a request for a new disk. Each case queues work
 * with handle, runs the manual executor, and then looks for effects in the shared operations, the
 * error reporter and the window counter. An accepted folder leaves a pending request and a refused
 * one leaves a report, and the window is shown for both.
 */
#include "app/state/DroppedFolder.h"
#include "async/ManualExecutor.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingErrorReporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

// The last member is built from the ones above it, so it must stay below them. Its callback
// captures this, so a copied or moved rig would count in the wrong object.
struct OpenRig {
  test::TempDir folders{"tolvane-open"};
  async::ManualExecutor executor;
  std::shared_ptr<VolumeOngoingOperations> operations = std::make_shared<VolumeOngoingOperations>();
  std::shared_ptr<test::RecordingErrorReporter> reporter = std::make_shared<test::RecordingErrorReporter>();
  int windowShown = 0;
  OpenedFolders opened{operations,
                       reporter,
                       [this] { ++windowShown; },
                       {[](const std::string&) { return false; }, std::string("/nonexistent-home")}};

  std::string folder(const std::string& name) {
    fs::create_directories(folders / name);
    return (folders / name).string();
  }
};

TEST(OpenedFoldersTest, OnlyTheFirstOfSeveralFoldersIsHandledAfterTheCallerReturns) {
  OpenRig rig;
  const std::vector<std::string> paths{rig.folder("one"), rig.folder("two"), rig.folder("three")};
  rig.opened.handle(paths, rig.executor);
  EXPECT_FALSE(rig.operations->pendingNewDiskRequest.get().has_value()) << "deferred to the executor";
  EXPECT_EQ(rig.windowShown, 0);

  rig.executor.runUntilIdle();
  const auto request = rig.operations->pendingNewDiskRequest.get();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->prefilledMountPath, paths[0]);
  EXPECT_EQ(request->source, PendingNewDiskRequest::Source::drop);
  EXPECT_EQ(rig.windowShown, 1);
  EXPECT_TRUE(rig.reporter->reports.empty());
}

TEST(OpenedFoldersTest, AnEmptyListDoesNothingAndShowsNoWindow) {
  OpenRig rig;
  rig.opened.handle({}, rig.executor);
  // Zero steps run, so an empty list is dropped before anything is queued.
  EXPECT_EQ(rig.executor.runUntilIdle(), 0u);
  EXPECT_FALSE(rig.operations->pendingNewDiskRequest.get().has_value());
  EXPECT_EQ(rig.windowShown, 0);
  EXPECT_TRUE(rig.reporter->reports.empty());
}

TEST(OpenedFoldersTest, ARefusedFolderIsReportedAndTheWindowStillShowsTheAlert) {
  OpenRig rig;
  // The folder is not created, which makes it a refused one. The added slash shows that the report
  // carries the normalised path.
  rig.opened.handle({(rig.folders / "missing").string() + "/"}, rig.executor);
  rig.executor.runUntilIdle();
  EXPECT_FALSE(rig.operations->pendingNewDiskRequest.get().has_value());
  ASSERT_EQ(rig.reporter->reports.size(), 1u);
  const auto& report = rig.reporter->reports[0];
  EXPECT_FALSE(report.silent);
  EXPECT_EQ(report.context.value.at("dropped_path"), TelemetryValue((rig.folders / "missing").string()));
  // The report stores an exception pointer, so its type can be tested only by rethrowing it;
  // another type would escape the handler and fail the test.
  try {
    std::rethrow_exception(report.error);
  } catch (const SidebarDropError& error) {
    EXPECT_EQ(error.kind(), SidebarDropError::Case::notDirectory);
    EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"drop_kind", std::string("not_directory")}}));
  }
  EXPECT_EQ(rig.windowShown, 1);
}

TEST(OpenedFoldersTest, NothingRunsOnceTheAppsStateIsGone) {
  OpenRig rig;
  rig.opened.handle({rig.folder("late")}, rig.executor);
  // The queued step must not keep the operations alive: it finds them gone and skips the window as
  // well.
  rig.operations.reset();
  rig.executor.runUntilIdle();
  EXPECT_EQ(rig.windowShown, 0);
}

TEST(DroppedFolderCheckTest, PathsAreNormalisedAndLoseTheirTrailingSlash) {
  EXPECT_EQ(DroppedFolderCheck::normalizedPath("/home/u/work/"), "/home/u/work");
  EXPECT_EQ(DroppedFolderCheck::normalizedPath("/home/u/./a/../work//"), "/home/u/work");
  EXPECT_EQ(DroppedFolderCheck::normalizedPath("/"), "/");
  EXPECT_EQ(DroppedFolderCheck::normalizedPath(""), "");
}

}  // namespace
}  // namespace tolvane::app
