/*
 * Decides, on real folders and mounts, which dropped paths may become a new volume's mount folder,
 * and checks what follows from each answer. DroppedFolderCheck::check returns nothing for an
 * acceptable path, or a SidebarDropError with a reason and the path. handleDroppedFolder acts on
 * such an outcome: it sets a pending request, or reports one generic error with telemetry and
 * leaves the pending request alone. The fixture builds the folders and passes a made-up home
 * through the probes, so they must be set up before a check runs.
 */
#include "app/state/DroppedFolder.h"
#include "app/state/ErrorReporter.h"
#include "app/state/MainWindowDialogTexts.h"
#include "app/state/NewVolumeSheetModel.h"
#include "support/FileText.h"
#include "support/doubles/RecordingTelemetry.h"
#include "usecases/integration/MountFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Case = SidebarDropError::Case;

// Real trees in the fixture's folder, as root; every mount is detached in teardown.
class DroppedFolderRealTest : public test::MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    if (IsSkipped()) return;
    home = (root / "fakehome").string();
    // Reserved places are looked for below this home. The .var/app and snap rows of the table
    // would not be refused as reserved if the probes named another folder.
    probes.home = home;
    fs::create_directories(root / "plain");
    test::writeFile(root / "file.txt", "not a folder");
    mountTmpfs(root / "ram");
    fs::create_directories(root / "source");
    // Only bound becomes a mount point. source stays an ordinary folder with the same content, and
    // the table expects it to be accepted.
    bindMount(root / "source", root / "bound");
    fs::create_directories(fs::path(home) / ".var/app/org.example.Editor/data");
    fs::create_directories(fs::path(home) / "snap/editor");
    fs::create_directories(fs::path(home) / "Documents");
  }

  std::string home;
  DroppedFolderCheck::Probes probes;
};

TEST_F(DroppedFolderRealTest, TheThreeTestsRunInOrderOnRealTrees) {
  // An empty refusal means that the path must be accepted.
  struct Row {
    std::string path;
    std::optional<Case> refusal;
  };
  // The rows cover not being a directory, being a mount point and being reserved. Under the
  // made-up home, .var/app itself is refused as well as folders below it, while Documents passes.
  const std::vector<Row> table{
      {(root / "plain").string(), std::nullopt},
      {(root / "file.txt").string(), Case::notDirectory},
      {(root / "missing").string(), Case::notDirectory},
      {"/", Case::alreadyMounted},
      {(root / "ram").string(), Case::alreadyMounted},
      // Device numbers miss a bind mount inside one file system; the mount root does not.
      {(root / "bound").string(), Case::alreadyMounted},
      {(root / "source").string(), std::nullopt},
      {home + "/.var/app/org.example.Editor/data", Case::reservedLocation},
      {home + "/.var/app", Case::reservedLocation},
      {home + "/snap/editor", Case::reservedLocation},
      {home + "/Documents", std::nullopt},
  };
  for (const auto& row : table) {
    const auto refused = DroppedFolderCheck::check(row.path, probes);
    if (!row.refusal) {
      EXPECT_FALSE(refused.has_value()) << row.path;
      continue;
    }
    // Fatal, since the comparison below dereferences the result. A missing refusal therefore ends
    // the table at that row.
    ASSERT_TRUE(refused.has_value()) << row.path;
    EXPECT_EQ(*refused, SidebarDropError(*row.refusal, row.path)) << row.path;
  }
}

// The errors are built by hand and their paths need not exist: this is about the text alone, which
// is the path, a line break and the reason.
TEST_F(DroppedFolderRealTest, EachRefusalNamesThePathAndSaysWhyAsTheNewVolumeSheetDoes) {
  const std::vector<std::pair<SidebarDropError, std::string>> table{
      {SidebarDropError(Case::notDirectory, "/home/u/notes.txt"),
       "/home/u/notes.txt\nThe chosen path is not a directory."},
      {SidebarDropError(Case::alreadyMounted, "/home/u/Work"), "/home/u/Work\nAlready in use as a mount point."},
      {SidebarDropError(Case::reservedLocation, "/home/u/.var/app/org.example.Editor"),
       "/home/u/.var/app/org.example.Editor\n" + std::string(MountFolderMessages::reserved)},
  };
  for (const auto& [error, text] : table) {
    EXPECT_EQ(error.errorDescription(), text);
    // The alert takes the error's own description, so both ways to the text must give the same
    // string.
    EXPECT_EQ(MainWindowDialogTexts::genericErrorMessage(&error), text);
  }
}

TEST_F(DroppedFolderRealTest, AMountedSandboxFolderIsRefusedAsMountedFirst) {
  // This folder earns two refusals, one for lying below .var/app and one for being a mount point.
  // The reason that comes back shows which test runs first.
  const fs::path sandbox = fs::path(home) / ".var/app/org.example.Mounted";
  mountTmpfs(sandbox);
  const auto refused = DroppedFolderCheck::check(sandbox.string(), probes);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind(), Case::alreadyMounted);
}

TEST_F(DroppedFolderRealTest, AnAcceptableDropRaisesARequestWithoutTheTrailingSlash) {
  VolumeOngoingOperations operations;
  auto telemetry = std::make_shared<test::RecordingTelemetry>();
  ErrorReporter reporter{[telemetry] { return telemetry; }};

  // The dropped path ends in "plain/" and the request is expected to hold it as "plain", without
  // the slash.
  handleDroppedFolder((root / "plain").string() + "/", operations, reporter, probes);
  // A copy taken before the second drop, so that the first id is still there to compare with.
  const auto first = operations.pendingNewDiskRequest.get();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->prefilledMountPath, (root / "plain").string());
  EXPECT_EQ(first->source, PendingNewDiskRequest::Source::drop);

  // The same folder again, so the two requests can be told apart by their ids.
  handleDroppedFolder((root / "plain").string(), operations, reporter, probes);
  EXPECT_NE(operations.pendingNewDiskRequest.get()->id, first->id) << "two drops are two requests";
  EXPECT_EQ(reporter.currentGenericError(), nullptr);
  EXPECT_TRUE(telemetry->errors.empty());
}

TEST_F(DroppedFolderRealTest, ARefusedDropIsOneGenericAlertWithItsTelemetryAndNoRequest) {
  VolumeOngoingOperations operations;
  // A request that came from somewhere else and is still waiting. A refused drop must neither
  // replace nor clear it.
  PendingNewDiskRequest earlier;
  earlier.source = PendingNewDiskRequest::Source::toolbarButton;
  operations.pendingNewDiskRequest.set(earlier);
  auto telemetry = std::make_shared<test::RecordingTelemetry>();
  ErrorReporter reporter{[telemetry] { return telemetry; }};

  handleDroppedFolder((root / "ram").string(), operations, reporter, probes);

  EXPECT_EQ(operations.pendingNewDiskRequest.get()->id, earlier.id) << "the earlier request stays";
  // Fatal, because the error is dereferenced for its text below.
  ASSERT_NE(reporter.currentGenericError(), nullptr);
  // The alert says which folder and why, not "An unexpected error occurred.".
  EXPECT_EQ(MainWindowDialogTexts::genericErrorMessage(reporter.currentGenericError().get()),
            (root / "ram").string() + "\nAlready in use as a mount point.");
  ASSERT_EQ(telemetry->errors.size(), 1u);
  const auto& sent = telemetry->errors[0];
  ASSERT_TRUE(sent.properties.has_value());
  // The reason alreadyMounted goes out as the text "already_mounted"; whoever reads the telemetry
  // sees this string and not the enumerator.
  EXPECT_EQ(sent.properties->at("drop_kind"), TelemetryValue(std::string("already_mounted")));
  // Not silent, which matches the alert checked above.
  EXPECT_EQ(sent.properties->at("silent"), TelemetryValue(false));
  ASSERT_TRUE(sent.contexts.has_value());
  ASSERT_EQ(sent.contexts->size(), 1u);
  EXPECT_EQ(sent.contexts->at(0).key, "useCase");
  EXPECT_EQ(sent.contexts->at(0).value.at("name"), TelemetryValue(std::string("Validating dropped folder")));
  // The full path as it was dropped, in the context next to the name of the use case.
  EXPECT_EQ(sent.contexts->at(0).value.at("dropped_path"), TelemetryValue((root / "ram").string()));
}

}  // namespace
}  // namespace tolvane::app
