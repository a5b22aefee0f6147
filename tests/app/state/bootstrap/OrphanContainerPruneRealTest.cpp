/*
 * These tests run the start-up sweep of left-over sync containers against real folders and a real
 * SQLite file. The bootstrap loads the volume list, then the sweep compares the folders under
 * "sync" with the loaded ids and with a second reading of the repository. A folder that belongs to
 * no volume is removed, or moved to "recovered" if it holds content waiting for a restore. If
 * either reading fails, nothing is touched. The order matters: files are prepared before boot() or
 * between boot() and prune(), depending on which reading should see them.
 */
#include "app/state/AppPersistenceBootstrap.h"
#include "app/state/ErrorReporter.h"
#include "app/state/OrphanContainerPrune.h"
#include "core/errors/RepositoryError.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/SyncContainerLayout.h"
#include "observability/Log.h"
#include "support/FileText.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingTelemetry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

Volume volumeAt(const fs::path& path) { return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, path.string()); }

// A data directory of the test's own with its "sync" and "recovered" folders, the production
// bootstrap over its SQLite repository, and the sweep run as start-up runs it.
struct PruneRig {
  test::TempDir data{"tolvane-prune"};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<test::RecordingTelemetry> telemetry = std::make_shared<test::RecordingTelemetry>();
  VolumeRuntimeStore runtime;
  // The callback captures this rig's address, so a rig has to stay where it was created.
  ErrorReporter reporter{[this] { return telemetry; }};

  [[nodiscard]] fs::path sync() const { return data / "sync"; }
  [[nodiscard]] fs::path recovered() const { return data / "recovered"; }

  // Creating a container also creates the "sync" folder above it. A test that never calls this has
  // no such folder.
  fs::path container(const Uuid& id, std::string_view label = "work") {
    const fs::path dir = SyncContainerLayout::containerDir(id, label, sync());
    fs::create_directories(dir / "snapshot");
    return dir;
  }

  AppPersistenceBootstrap boot() {
    AppPersistenceBootstrap::Inputs inputs;
    // Answers every variable as unset, so the environment of the machine running the tests cannot
    // change the outcome.
    inputs.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    inputs.dataDirectory = data.path();
    inputs.isMountPoint = [](const std::string&) { return false; };
    return Log::withSwappedSharedLog(logger, [&] {
      return AppPersistenceBootstrap::make(AppBootConfiguration::forLaunchMode(LaunchMode::production), runtime,
                                           reporter, inputs);
    });
  }

  // Uses two views of the volume list: the ids from the bootstrap, which may be out of date by
  // now, and a callback that loads the list again when the sweep asks for it.
  OrphanContainerPrune::Outcome prune(const AppPersistenceBootstrap& bootstrap) {
    OrphanContainerPrune::Inputs inputs;
    inputs.loadSucceeded = bootstrap.loadSucceeded;
    for (const auto& volume : bootstrap.loadedVolumes) inputs.loadedVolumeIDs.push_back(volume.id());
    inputs.rereadVolumes = [repository = bootstrap.repository] { return repository->load(); };
    inputs.syncRoot = sync();
    inputs.recoveredRoot = recovered();
    inputs.telemetry = telemetry;
    return Log::withSwappedSharedLog(logger, [&] { return OrphanContainerPrune::run(inputs); });
  }
};

TEST(OrphanContainerPruneRealTest, OnlyTheContainerOfAnUnknownVolumeGoesWithOneReport) {
  PruneRig rig;
  const Volume stored = volumeAt("/srv/tolvane-stored");
  // Stored before boot(), so that the load already knows this volume and its container is not an
  // orphan.
  SQLite3VolumeRepository::inDirectory(rig.data.path()).save({stored});
  const fs::path kept = rig.container(stored.id());
  test::writeFile(kept / "snapshot" / "notes.txt", "kept");
  const fs::path orphan = rig.container(Uuid::random(), "gone");
  test::writeFile(orphan / "state.json", "{}");
  test::writeFile(rig.sync() / "notes-without-id.txt", "not a container");
  // The name contains a volume id like a real container's, so the leading dot is what exempts it
  // from the sweep.
  const fs::path hidden = rig.sync() / ("." + Uuid::random().string() + ".noindex");
  fs::create_directories(hidden);

  const auto outcome = rig.prune(rig.boot());

  EXPECT_EQ(outcome.removed, std::vector<std::string>{orphan.filename().string()});
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_EQ(test::readFile(kept / "snapshot" / "notes.txt"), "kept");
  EXPECT_TRUE(fs::exists(rig.sync() / "notes-without-id.txt"));
  EXPECT_TRUE(fs::exists(hidden)) << "hidden entries are not looked at";
  // The folder for rescued content is only expected once something is moved there; a plain removal
  // does not create it.
  EXPECT_FALSE(fs::exists(rig.recovered()));

  // One report for the one removal: the kept container, the loose file and the hidden folder cause
  // none.
  ASSERT_EQ(rig.telemetry->errors.size(), 1u);
  const auto& report = rig.telemetry->errors[0];
  EXPECT_EQ(report.nameOrError, std::string(RepositoryError::orphanContainerPurged(orphan.filename().string()).what()));
  EXPECT_EQ(report.properties, (TelemetryProperties{{"repository_op", std::string("prune")}}));
  ASSERT_TRUE(report.contexts.has_value());
  EXPECT_EQ(*report.contexts, (std::vector<ErrorContext>{{"repository", {{"folder", orphan.filename().string()}}}}));
}

TEST(OrphanContainerPruneRealTest, AnOrphanWithContentWaitingForARestoreIsQuarantined) {
  PruneRig rig;
  const fs::path orphan = rig.container(Uuid::random(), "photos");
  test::writeFile(orphan / "snapshot" / "only-copy.jpg", "pixels");
  // Together with the file in the snapshot, this marker means that the content has not been
  // restored yet and may exist nowhere else, so the container is moved and not deleted.
  test::writeFile(orphan / "restore-pending.json", "{}");

  const auto outcome = rig.prune(rig.boot());

  EXPECT_EQ(outcome.quarantined, std::vector<std::string>{orphan.filename().string()});
  EXPECT_FALSE(fs::exists(orphan));
  std::vector<fs::path> moved;
  for (const auto& entry : fs::directory_iterator(rig.recovered())) moved.push_back(entry.path());
  ASSERT_EQ(moved.size(), 1u);
  // The label stays at the front of the new name, so the rescued folder can still be recognised.
  EXPECT_TRUE(moved[0].filename().string().starts_with("photos-")) << moved[0];
  EXPECT_EQ(test::readFile(moved[0] / "snapshot" / "only-copy.jpg"), "pixels");
  EXPECT_EQ(rig.telemetry->errors.size(), 1u);
}

TEST(OrphanContainerPruneRealTest, AGarbageRepositoryRemovesNothing) {
  PruneRig rig;
  // An SQLite file has to begin with a fixed header text; this one holds the same byte throughout,
  // so loading it fails.
  test::writeFile(rig.data / "repository.db", std::string(4096, '\x5a'));
  const fs::path container = rig.container(Uuid::random());
  test::writeFile(container / "snapshot" / "data.bin", "the only copy");

  const auto bootstrap = rig.boot();
  ASSERT_FALSE(bootstrap.loadSucceeded);
  const auto outcome = rig.prune(bootstrap);

  // With a failed load the list of known ids says nothing. Treating it as an empty list would make
  // this container, and every other, look like an orphan.
  EXPECT_EQ(outcome.skipped, OrphanContainerPrune::Outcome::Skipped::loadFailed);
  EXPECT_EQ(test::readFile(container / "snapshot" / "data.bin"), "the only copy");
  EXPECT_TRUE(rig.telemetry->errors.empty());
}

TEST(OrphanContainerPruneRealTest, ARepositoryThatCannotBeReadAgainRemovesNothing) {
  PruneRig rig;
  const auto bootstrap = rig.boot();
  ASSERT_TRUE(bootstrap.loadSucceeded);
  const fs::path container = rig.container(Uuid::random());
  // Broken between the load and the sweep.
  fs::remove(rig.data / "repository.db");
  // The load has already succeeded, so the sweep can only notice this file through its second
  // reading.
  test::writeFile(rig.data / "repository.db", std::string(4096, '\x5a'));

  const auto outcome = rig.prune(bootstrap);
  // A reason of its own, distinct from loadFailed: the first reading was good and the second was
  // not.
  EXPECT_EQ(outcome.skipped, OrphanContainerPrune::Outcome::Skipped::rereadFailed);
  EXPECT_TRUE(fs::exists(container));
  EXPECT_TRUE(rig.telemetry->errors.empty());
}

TEST(OrphanContainerPruneRealTest, AVolumeASecondProcessCreatedAfterTheLoadKeepsItsContainer) {
  PruneRig rig;
  const Volume old = volumeAt("/srv/tolvane-old");
  SQLite3VolumeRepository::inDirectory(rig.data.path()).save({old});
  const auto bootstrap = rig.boot();
  ASSERT_TRUE(bootstrap.loadSucceeded);
  ASSERT_EQ(bootstrap.loadedVolumes.size(), 1u);

  // The tool, in a process of its own, stores a new volume and fills its container.
  const Volume created = volumeAt("/srv/tolvane-new");
  const fs::path container = SyncContainerLayout::containerDir(created.id(), "new", rig.sync());
  // A real second process, so the new volume reaches this one only through the database file and
  // the folders.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework. It catches every exception, reports through
  // its exit status, and leaves with _exit, so the destructors of its copy of the rig do not run
  // and the parent keeps its data directory.
  if (child == 0) {
    int status = 0;
    try {
      auto repository = SQLite3VolumeRepository::inDirectory(rig.data.path());
      repository.save({old, created});
      fs::create_directories(container / "snapshot");
      test::writeFile(container / "snapshot" / "fresh.txt", "new content");
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  int status = -1;
  // Waiting here makes sure that the child's row and files are complete before the sweep starts.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The bootstrap's ids still hold only the old volume. The container survives because the second
  // reading finds the new one.
  const auto outcome = rig.prune(bootstrap);
  EXPECT_TRUE(outcome.removed.empty());
  EXPECT_EQ(test::readFile(container / "snapshot" / "fresh.txt"), "new content");
  EXPECT_TRUE(rig.telemetry->errors.empty());
}

TEST(OrphanContainerPruneRealTest, AMissingSyncFolderIsNothingToDo) {
  PruneRig rig;
  const auto outcome = rig.prune(rig.boot());
  EXPECT_EQ(outcome.skipped, OrphanContainerPrune::Outcome::Skipped::noSyncFolder);
  // Neither the bootstrap nor the sweep creates the folder just to look into it.
  EXPECT_FALSE(fs::exists(rig.sync()));
  EXPECT_TRUE(rig.telemetry->errors.empty());
}

// An immutable file in the orphan makes its removal fail, even as root.
TEST(OrphanContainerPruneRealTest, AContainerThatCannotBeRemovedIsReportedAndTheSweepGoesOn) {
  PruneRig rig;
  // The checks below expect the first report to be about this container, so it has to be dealt
  // with before the other one; the labels begin with "a" and "b" accordingly.
  const fs::path stuck = rig.container(Uuid::random(), "a-stuck");
  const fs::path pinned = stuck / "state.json";
  test::writeFile(pinned, "{}");
  const fs::path other = rig.container(Uuid::random(), "b-other");
  const int fd = ::open(pinned.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // Reads the flags, adds the immutable one and writes them back. If the reading fails, the &&
  // stops before anything is written; the comma operator makes the result of the second ioctl the
  // one that counts.
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "the temporary file system has no immutable flag, or this is not root";
  }
  // Clears the flag again on every way out, including an ASSERT that returns early. It is created
  // after the rig and therefore destroyed before it, so the temporary directory can be deleted by
  // the time the rig goes.
  struct Unpin {
    int fd;
    ~Unpin() {
      // Reads the flags afresh and takes out one bit, leaving the file's other flags as they are.
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd);
    }
  } unpin{fd};

  const auto outcome = rig.prune(rig.boot());

  EXPECT_EQ(outcome.failed, std::vector<std::string>{stuck.filename().string()});
  EXPECT_EQ(outcome.removed, std::vector<std::string>{other.filename().string()});
  // One report for the failure and one for the removal of the other container, so a failure
  // neither stops the sweep nor goes unmentioned.
  ASSERT_EQ(rig.telemetry->errors.size(), 2u);
  EXPECT_EQ(rig.telemetry->errors[0].contexts->at(0).value.at("folder"), TelemetryValue(stuck.filename().string()));
  EXPECT_NE(rig.telemetry->errors[0].nameOrError.find(stuck.filename().string()), std::string::npos);
}

}  // namespace
}  // namespace tolvane::app
