/*
 * Tests for the model behind the sheet that creates a volume: which name and size it suggests for
 * a folder, which folders it refuses and what it hands to the creator. The fixture supplies a fake
 * file tree, fake folder probes and a table of folder sizes, so nothing depends on the real disk.
 * Choosing a folder starts a measurement on a worker, and its result sets the default size and the
 * smallest size allowed. For this reason a test fills in the table first, then opens the sheet or
 * picks a folder, and runs the executor until idle before it reads the sizes. The pure rules for
 * sizes, names and folder checks are also called directly.
 */
#include "app/state/NewVolumeSheetModel.h"
#include "app/support/AppDoubles.h"

#include "async/ManualExecutor.h"
#include "support/doubles/FakeFileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

// The unsigned 64-bit suffix on the first factor makes the whole product 64 bits wide; 16 of these
// units would not fit into 32 bits.
constexpr std::uint64_t kSheetGiB = 1024ULL * 1024 * 1024;
constexpr std::int64_t kSheetMiB = 1024 * 1024;

class NewVolumeSheetModelTest : public ::testing::Test {
 protected:
  async::ManualExecutor executor;
  std::shared_ptr<test::FakeFileSystem> tree = std::make_shared<test::FakeFileSystem>();
  std::map<std::string, FolderMeasure> measures;  // what the fake measure answers per folder
  std::vector<std::string> measured;               // the folders it was asked about
  std::vector<Volume> created;
  std::shared_ptr<test::FakeVolumeCreator> creator = std::make_shared<test::FakeVolumeCreator>();

  // Builds the folders that most tests start from. A folder's parent has to be in this tree, or
  // the model reports it as missing before any other check is made.
  NewVolumeSheetModelTest() {
    tree->directory("/").directory("/home").directory("/home/ann").directory("/home/ann/Projects");
    creator->onCreate = [this](const Volume& volume) { created.push_back(volume); };
  }

  // What a sheet is opened with: the context (the memory and the measure), its creator and the
  // folder probes.
  struct Setup {
    std::shared_ptr<AppContext> context;
    std::shared_ptr<test::FakeVolumeCreator> creator;
    MountFolderProbes probes;
  };

  // Returns the parts and not a finished model, so that a test can replace a probe, the measure or
  // the creator's callback before the sheet is made.
  Setup dependencies() {
    // The fixture keeps the creator, as the window keeps its controller; the sheet holds it weakly.
    Setup deps{std::make_shared<AppContext>(executor), creator, {}};
    // A fixed amount of memory keeps the size limits independent of the machine that runs the
    // tests.
    deps.context->physicalMemoryBytes = 16 * kSheetGiB;
    // Both probes say no by default, so a folder is refused only for a missing parent or a
    // duplicate unless a test replaces them.
    deps.probes = MountFolderProbes{tree, [](const std::string&) { return false; },
                                    [](const std::string&) { return false; }};
    // Runs on a worker; the test reads what it recorded only after runUntilIdle.
    deps.context->measureFolder = [this](const std::string& path, std::stop_token) {
      measured.push_back(path);
      // Looked up with find because the subscript operator would insert an entry from the worker.
      // A folder without an entry gets a default measure.
      const auto it = measures.find(path);
      return it != measures.end() ? it->second : FolderMeasure{};
    };
    return deps;
  }

  // Does not run the executor, so the caller gets the model while its measurement is still
  // pending. Tests that look at that phase, or end it early, use this instead of open.
  static std::shared_ptr<NewVolumeSheetModel> make(const Setup& deps, std::string_view path,
                                                   std::vector<std::string> mountPaths,
                                                   std::vector<std::string> names) {
    return NewVolumeSheetModel::make(deps.context, deps.creator, path, std::move(mountPaths), std::move(names),
                                     deps.probes);
  }

  std::shared_ptr<NewVolumeSheetModel> open(std::string_view path, std::vector<std::string> names = {},
                                            std::vector<std::string> mountPaths = {}) {
    auto model = make(dependencies(), path, std::move(mountPaths), std::move(names));
    executor.runUntilIdle();
    return model;
  }
};

TEST_F(NewVolumeSheetModelTest, DefaultSizeLeavesHalfAgainTheContentAndAtLeast16MB) {
  // The content is first rounded up to whole megabytes, then half is added and the result rounded
  // up again. The case of 10 MB plus one byte shows the order: it becomes 11, then 16.5, then 17,
  // whereas adding half to the bytes first would give 16. Small results are raised to 16.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 16}, {1, 16}, {11 * kSheetMiB, 17}, {100 * kSheetMiB, 150}, {10 * kSheetMiB + 1, 17}, {kSheetGiB, 1536}};
  for (const auto& [bytes, megabytes] : cases) EXPECT_EQ(NewVolumeSheetModel::defaultSizeMB(bytes), megabytes) << bytes;
}

TEST_F(NewVolumeSheetModelTest, WithoutAFolderNothingIsCheckedOrMeasuredAndCreateIsDisabled) {
  const auto model = open("");
  EXPECT_EQ(model->mountPath(), "");
  EXPECT_EQ(model->name(), "");
  EXPECT_EQ(model->namePlaceholder(), "");
  EXPECT_EQ(model->mountPathError(), std::nullopt);
  // The size is valid even without a folder, so the disabled button below is due to the missing
  // folder alone.
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{4, SizeUnit::GB}));
  EXPECT_TRUE(model->sizeEditor().isValid());
  EXPECT_FALSE(model->isMeasuring());
  EXPECT_TRUE(measured.empty());
  EXPECT_FALSE(model->canCreate());
  EXPECT_FALSE(model->create());
  EXPECT_TRUE(created.empty());
}

TEST_F(NewVolumeSheetModelTest, APrefilledFolderIsSuggestedUnderAFreeName) {
  // The trailing slash is dropped before the path is shown, measured or used for a name.
  // "projects" blocks "Projects" because names are compared without regard to case, and "-2" is
  // the first free suffix although "-3" is taken.
  const auto model = open("/home/ann/Projects/", {"projects", "Projects-3"});
  EXPECT_EQ(model->mountPath(), "/home/ann/Projects");
  EXPECT_EQ(model->namePlaceholder(), "Projects");
  EXPECT_EQ(model->name(), "Projects-2");
  // A suggested name must not count as typed, since a typed name is kept when another folder is
  // chosen.
  EXPECT_FALSE(model->hasUserEditedName());
  EXPECT_EQ(measured, std::vector<std::string>{"/home/ann/Projects"});

  const auto free = open("/home/ann/Projects", {"Work"});
  EXPECT_EQ(free->name(), "Projects");
}

TEST_F(NewVolumeSheetModelTest, TheMeasureSetsTheDefaultSizeAndTheFloor) {
  measures["/home/ann/Projects"] = {true, 100 * kSheetMiB};
  auto model = make(dependencies(), "/home/ann/Projects", {}, {});
  EXPECT_TRUE(model->isMeasuring());
  EXPECT_FALSE(model->canCreate());
  executor.runUntilIdle();
  EXPECT_FALSE(model->isMeasuring());
  EXPECT_EQ(model->folderSizeBytes(), 100 * kSheetMiB);
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{150, SizeUnit::MB}));
  // The floor follows the same rule as the default, 100 MB plus half, so 150 is accepted and 149
  // is refused with a text naming the limit.
  EXPECT_EQ(model->sizeEditor().floorMB(), 150);
  EXPECT_TRUE(model->canCreate());
  model->sizeEditor().textEdited("149");
  EXPECT_EQ(model->sizeEditor().statusText(), "Must be at least 150 MB to fit folder content");
  EXPECT_FALSE(model->canCreate());

  // Only bookkeeping entries, or content of 0 bytes: no floor; only the former starts at 4 GB.
  measures["/home/ann/Empty"] = {false, 0};
  tree->directory("/home/ann/Empty").directory("/home/ann/Zero");
  model->applyChosenFolder("/home/ann/Empty");
  executor.runUntilIdle();
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{4, SizeUnit::GB}));
  EXPECT_EQ(model->sizeEditor().floorMB(), 16);
  EXPECT_EQ(model->sizeEditor().contentText(), std::nullopt);
  // Has to be set before the folder is chosen, because the worker looks up the answer during the
  // run that follows.
  measures["/home/ann/Zero"] = {true, 0};
  model->applyChosenFolder("/home/ann/Zero");
  executor.runUntilIdle();
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{16, SizeUnit::MB}));
  EXPECT_EQ(model->sizeEditor().floorMB(), 16);
}

TEST_F(NewVolumeSheetModelTest, MountFolderChecksComeInTheirOrder) {
  struct Case {
    std::string name;
    std::string path;
    bool reserved;
    bool mountPoint;
    std::vector<std::string> existing;
    std::optional<std::string> message;
  };
  tree->directory("/home/ann/file-parent-is-dir").file("/home/ann/a-file");
  const std::string parentMissing(MountFolderMessages::parentMissing);
  const std::string reserved(MountFolderMessages::reserved);
  const std::string mountPoint(MountFolderMessages::mountPoint);
  const std::string duplicate(MountFolderMessages::duplicate);
  // Most refused rows also break the later rules, so the message proves which check comes first:
  // the missing parent is reserved, a mount point and a duplicate at once. An empty path gives no
  // error even though an empty string is among the existing paths.
  const std::vector<Case> cases = {
      {"nothing chosen", "", true, true, {""}, std::nullopt},
      {"a missing parent comes first", "/home/bob/Work", true, true, {"/home/bob/Work"}, parentMissing},
      {"a file as parent is missing", "/home/ann/a-file/Work", false, false, {}, parentMissing},
      {"reserved before a mount point", "/home/ann/Projects", true, true, {"/home/ann/Projects"}, reserved},
      {"a mount point before a duplicate", "/home/ann/Projects", false, true, {"/home/ann/Projects"}, mountPoint},
      {"a duplicate, stored with a slash", "/home/ann/Projects", false, false, {"/home/ann/Projects/"}, duplicate},
      {"duplicates compare letter case", "/home/ann/Projects", false, false, {"/home/ann/projects"}, std::nullopt},
      {"a missing folder with a parent passes", "/home/ann/New", false, false, {"/home/ann/Projects"}, std::nullopt},
      {"the root's parent is itself", "/", false, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const MountFolderProbes probes{tree,
                                   [&](const std::string& p) {
                                     asked.push_back("reserved " + p);
                                     return c.reserved;
                                   },
                                   [&](const std::string& p) {
                                     asked.push_back("mount point " + p);
                                     return c.mountPoint;
                                   }};
    EXPECT_EQ(mountFolderError(c.path, c.existing, probes), c.message);
    // With no folder or no parent, neither probe may be called. The recorded questions show that
    // these checks stop early, which the message alone would not.
    if (c.message == parentMissing || c.path.empty()) {
      EXPECT_TRUE(asked.empty());
    }
  }
}

TEST_F(NewVolumeSheetModelTest, ASandboxedAppsFolderShowsTheReservedCaption) {
  // Only the parents are created, not the two app folders themselves. A missing folder is
  // acceptable, but without its parent the message about the parent would come first and the
  // reserved caption would never be reached.
  tree->directory("/home/ann/.var").directory("/home/ann/.var/app").directory("/home/ann/snap");
  auto deps = dependencies();
  // Replaces the fixture's fake answer with the real rule, which is what this test is about.
  deps.probes.isReservedLocation = MountPathValidator::liveIsReservedLocation();
  for (const std::string path : {"/home/ann/.var/app/org.example.Editor", "/home/ann/snap/editor"}) {
    const auto model = make(deps, path, {}, {});
    executor.runUntilIdle();
    EXPECT_EQ(model->mountPathError(),
              "This folder is reserved for sandboxed apps (Flatpak or Snap). Choose a different location.");
    EXPECT_FALSE(model->canCreate());
  }
}

TEST_F(NewVolumeSheetModelTest, ATypedNameSurvivesAFolderChangeTheSizeDoesNot) {
  tree->directory("/home/ann/Music");
  measures["/home/ann/Music"] = {true, 11 * kSheetMiB};
  const auto model = open("/home/ann/Projects");
  model->sizeEditor().textEdited("8");
  model->nameEdited("Scratch");
  model->applyChosenFolder("/home/ann/Music/");
  executor.runUntilIdle();
  EXPECT_EQ(model->mountPath(), "/home/ann/Music");
  EXPECT_EQ(model->name(), "Scratch");
  EXPECT_EQ(model->namePlaceholder(), "Music");
  // The 17 comes from the new folder's 11 MB plus half, 16.5 rounded up; the size typed for the
  // previous folder is gone.
  EXPECT_EQ(model->sizeEditor().size(), (VolumeSize{17, SizeUnit::MB}));

  // Emptying the field is an edit too: the next folder leaves the name empty.
  model->nameEdited("");
  model->applyChosenFolder("/home/ann/Projects");
  executor.runUntilIdle();
  EXPECT_EQ(model->name(), "");
  EXPECT_TRUE(model->hasUserEditedName());

  // A cancelled picker changes nothing.
  model->applyChosenFolder(std::nullopt);
  EXPECT_EQ(model->mountPath(), "/home/ann/Projects");
}

TEST_F(NewVolumeSheetModelTest, TheCustomNameIsTheTrimmedTextUnlessItIsTheFolderName) {
  // An empty result means that the folder's own name is used, so text equal to it after trimming
  // is not stored. That comparison respects case: "projects" is kept. Trimming also covers the
  // no-break space and the em space of the last row, not just ASCII blanks.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"", "/home/ann/Projects", std::nullopt},
      {"   ", "/home/ann/Projects", std::nullopt},
      {"\n\t", "/home/ann/Projects", std::nullopt},
      {"Projects", "/home/ann/Projects", std::nullopt},
      {"  Projects ", "/home/ann/Projects", std::nullopt},
      {"projects", "/home/ann/Projects", "projects"},
      {"Projects-2", "/home/ann/Projects", "Projects-2"},
      {"  Scratch space \n", "/home/ann/Projects", "Scratch space"},
      {"\u00a0Cache\u2003", "/home/ann/Projects", "Cache"},
  };
  for (const auto& [typed, path, custom] : cases) {
    EXPECT_EQ(NewVolumeSheetModel::customName(typed, path), custom) << '"' << typed << '"';
  }
}

TEST_F(NewVolumeSheetModelTest, CreateHandsOnOneVolumeWithTheDefaultOptions) {
  measures["/home/ann/Projects"] = {true, 100 * kSheetMiB};
  const auto model = open("/home/ann/Projects", {"projects"});
  // The measured default is 150 MB. Switching the unit turns it into 1 GB, not 0, so the size
  // stays above the floor and the volume can be created.
  model->sizeEditor().setUnit(SizeUnit::GB);
  ASSERT_TRUE(model->create());
  ASSERT_EQ(created.size(), 1u);
  // Refers to an element of the vector. The second create below appends to it and may move its
  // elements, so this reference must not be used after that.
  const Volume& volume = created.front();
  EXPECT_EQ(volume.mountPath(), "/home/ann/Projects");
  EXPECT_EQ(volume.size, (VolumeSize{1, SizeUnit::GB}));
  // The suggested "Projects-2" differs from the folder's name, so it is kept as the custom name.
  EXPECT_EQ(volume.customName, "Projects-2");
  EXPECT_EQ(volume.options, NewVolumeSheetModel::defaultOptions());
  EXPECT_TRUE(volume.options.mountAtLaunch);
  EXPECT_TRUE(volume.options.syncEnabled);
  EXPECT_TRUE(volume.options.nobrowse);
  EXPECT_TRUE(volume.options.fsEventsEnabled);
  EXPECT_FALSE(volume.options.periodicSyncEnabled);
  EXPECT_EQ(volume.options.periodicSyncIntervalMinutes, 15);
  EXPECT_EQ(volume.options.persistenceFileComparisonMethod, FileComparisonMethod::sizeAndModTime);
  EXPECT_FALSE(volume.options.useRemoteStorage);
  EXPECT_EQ(volume.options.remoteStorage, std::nullopt);
  EXPECT_EQ(volume.mountPathBookmark, std::nullopt);
  EXPECT_EQ(volume.mountedAt, std::nullopt);
  EXPECT_EQ(volume.unmountedAt, std::nullopt);

  // Each press is one volume with an identifier of its own.
  ASSERT_TRUE(model->create());
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0].id(), created[1].id());
}

TEST_F(NewVolumeSheetModelTest, TheCreateActionMayDropTheLastOwner) {
  auto deps = dependencies();
  std::shared_ptr<NewVolumeSheetModel> model;
  // The creator is shared with the fixture, so this replaces the callback installed in the
  // constructor and has to record the volume itself.
  deps.creator->onCreate = [&](const Volume& volume) {
    created.push_back(volume);
    // Runs while create is still on the stack and releases the last outside owner. The model must
    // therefore not rely on its caller to stay alive until create returns.
    model.reset();  // the parent closes the sheet
  };
  model = make(deps, "/home/ann/Projects", {}, {});
  executor.runUntilIdle();
  ASSERT_TRUE(model->create());
  EXPECT_EQ(model, nullptr);
  EXPECT_EQ(created.size(), 1u);
}

TEST_F(NewVolumeSheetModelTest, ClosingTheSheetStopsItsMeasure) {
  auto deps = dependencies();
  // Atomic because the worker writes it while the test's thread reads it.
  std::atomic<bool> stopped = false;
  deps.context->measureFolder = [&stopped](const std::string&, std::stop_token stop) {
    // A tree that takes long to walk: it ends only when stopped (or after a generous bound).
    for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopped = stop.stop_requested();
    return FolderMeasure{true, 1};
  };
  // Made without running the executor, which would otherwise wait for the slow walk. The bound of
  // 1000 steps of 5 ms, about five seconds, keeps a measure that is never stopped from hanging the
  // test; it then ends with the flag false.
  auto model = make(deps, "/home/ann/Projects", {}, {});
  model.reset();
  executor.runUntilIdle();
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace tolvane::app
