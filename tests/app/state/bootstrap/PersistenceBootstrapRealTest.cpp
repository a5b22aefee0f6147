/*
 * Boots the app's persistence against real SQLite files, and in the mount tests against real tmpfs
 * mounts, then checks what the boot left behind. A Boot object owns the surroundings: a map for
 * the environment, two temporary directories, a logger and telemetry that record. A test prepares
 * these first, by saving volumes, writing bytes or setting a seed, and then calls the object with
 * a configuration. The result carries the repository, the store and the load outcome, while mount
 * states land in Boot's own runtime store, so a test inspects both.
 */
#include "app/state/AppPersistenceBootstrap.h"
#include "app/state/ErrorReporter.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "observability/Log.h"
#include "support/FileText.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingTelemetry.h"
#include "usecases/integration/MountFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Configuration = AppBootConfiguration;

// The id is random, so calling this twice with one path gives two different volumes. Tests that
// compare stored with loaded volumes keep the objects they saved instead of building them again.
Volume bootstrapVolumeAt(const fs::path& path) { return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, path.string()); }

// Runs the bootstrap with the test's own data and temporary directories and environment.
struct Boot {
  AppPersistenceBootstrap operator()(const Configuration& configuration) {
    AppPersistenceBootstrap::Inputs inputs;
    // The map is read through this when the bootstrap asks, so a test can fill it right up to the
    // call. A name that is absent gives nullopt and not the real process variable, which keeps the
    // developer's own settings out of the run.
    inputs.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = environment.find(std::string(name));
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    inputs.temporaryDirectory = temporary.path();
    inputs.dataDirectory = data.path();
    // make has to run inside the callback: a load failure is written to the shared log, and the
    // tests read that line from logger.
    return Log::withSwappedSharedLog(
        logger, [&] { return AppPersistenceBootstrap::make(configuration, runtime, reporter, inputs); });
  }

  std::map<std::string, std::string> environment;
  test::TempDir temporary{"tolvane-boot-tmp"};
  test::TempDir data{"tolvane-boot-data"};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  VolumeRuntimeStore runtime;
  std::shared_ptr<test::RecordingTelemetry> telemetry = std::make_shared<test::RecordingTelemetry>();
  // The lambda captures this and reads telemetry from this very object, so a Boot has to stay
  // where it was built. telemetry is declared before reporter and therefore exists first.
  ErrorReporter reporter{[this] { return telemetry; }};
};

TEST(PersistenceBootstrapRealTest, AProductionRunLoadsTheStoredVolumes) {
  Boot boot;
  const std::vector<Volume> stored{bootstrapVolumeAt("/srv/tolvane-a"), bootstrapVolumeAt("/srv/tolvane-b")};
  // Saved through a separate, short-lived repository object, so the bootstrap can get at the
  // volumes only by reading them from disk.
  SQLite3VolumeRepository::inDirectory(boot.data.path()).save(stored);

  const auto bootstrap = boot(Configuration::forLaunchMode(LaunchMode::production));
  EXPECT_TRUE(bootstrap.loadSucceeded);
  // Vector equality includes the order, so the volumes must come back in the order they were
  // saved: tolvane-a, then tolvane-b.
  EXPECT_EQ(bootstrap.loadedVolumes, stored);
  EXPECT_EQ(bootstrap.store->volumes(), stored);
  EXPECT_EQ(bootstrap.repositoryDirectory, boot.data.path());
  ASSERT_NE(bootstrap.repository, nullptr);
  EXPECT_EQ(frontend::repositoryDatabaseFile(*bootstrap.repository), boot.data / "repository.db");
  EXPECT_TRUE(boot.logger->lines().empty());
}

TEST(PersistenceBootstrapRealTest, AnUnreadableRepositoryIsOneLogLineAnEmptyStoreAndAFailedLoad) {
  Boot boot;
  // An SQLite database starts with a fixed header text. 4096 equal bytes lack it, so the file
  // exists but cannot be read as a database, which is a different case from a missing file.
  const std::string garbage(4096, '\x5a');
  test::writeFile(boot.data / "repository.db", garbage);

  const auto bootstrap = boot(Configuration::forLaunchMode(LaunchMode::production));
  EXPECT_FALSE(bootstrap.loadSucceeded) << "the empty list says nothing about what is stored";
  EXPECT_TRUE(bootstrap.loadedVolumes.empty());
  EXPECT_TRUE(bootstrap.store->volumes().empty());
  EXPECT_EQ(bootstrap.store->repository(), bootstrap.repository) << "later saves go to the same repository";
  const auto lines = boot.logger->lines();
  // Fatal on a mismatch, because lines[0] below would read past the end of an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, LogSeverity::error);
  // Only the fixed start and end are compared; the wording of the error between them is left free.
  EXPECT_TRUE(lines[0].message.starts_with("Failed to load repository: ")) << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with(". Starting with empty volume list.")) << lines[0].message;
  EXPECT_TRUE(boot.telemetry->errors.empty()) << "no alert, no telemetry";
  EXPECT_EQ(boot.reporter.currentGenericError(), nullptr);
  EXPECT_EQ(test::readFile(boot.data / "repository.db"), garbage) << "the stored file is left as it was";
}

TEST(PersistenceBootstrapRealTest, AUITestSeedLandsInTheRunsOwnRepositoryWithItsPayload) {
  Boot boot;
  const fs::path mounted = boot.temporary / "seeded";
  // Two entries separated by a comma, each a path followed by fields separated by colons. The
  // first is expected to come out as mounted with a payload file in its folder.
  boot.environment = {{"TOLVANE_UI_TESTING_SEED", mounted.string() + ":mounted,/srv/tolvane-later:launch:Later"}};
  // A volume from ordinary use that must stay out of the seeded run and also survive it; the last
  // check counts it again.
  SQLite3VolumeRepository::inDirectory(boot.data.path()).save({bootstrapVolumeAt("/srv/tolvane-user")});

  const auto bootstrap = boot(Configuration::forLaunchMode(LaunchMode::uiTest));
  EXPECT_TRUE(bootstrap.loadSucceeded);
  EXPECT_TRUE(bootstrap.loadedVolumes.empty()) << "a fresh folder: the user's volumes are not seen";
  const fs::path folder = bootstrap.repositoryDirectory;
  // The run's folder is a direct child of the temporary directory, not that directory itself.
  EXPECT_EQ(folder.parent_path(), boot.temporary.path());
  ASSERT_NE(bootstrap.repository, nullptr);
  EXPECT_EQ(frontend::repositoryDatabaseFile(*bootstrap.repository), folder / "repository.db");

  const auto seeded = bootstrap.store->volumes();
  ASSERT_EQ(seeded.size(), 2u);
  // A second repository reads the folder again, which shows that the seed reached the disk and not
  // just the store in memory.
  EXPECT_EQ(SQLite3VolumeRepository::inDirectory(folder).load(), seeded);
  EXPECT_EQ(test::readFile(mounted / "file.txt"), "payload");
  EXPECT_EQ(boot.runtime.runtime(seeded[0].id()).mountState, MountState::mounted());
  EXPECT_EQ(SQLite3VolumeRepository::inDirectory(boot.data.path()).load().size(), 1u)
      << "the data directory is untouched";
}

// As root: real tmpfs mounts at the stored volumes' paths.
class MountStateAtBootRealTest : public test::MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the mounts
    // below would still be attempted.
    if (IsSkipped()) return;
    ours = bootstrapVolumeAt(root / "ours");
    foreign = bootstrapVolumeAt(root / "foreign");
    plain = bootstrapVolumeAt(root / "plain");
    mountTmpfs(ours->mountPath());
    // Also a tmpfs, but given "other" in place of the default argument. A check that merely asked
    // whether something is mounted here would count it as ours.
    mountTmpfs(foreign->mountPath(), "other");
    // The folder exists, so the unmounted result for it comes from the missing mount and not from
    // a missing path.
    fs::create_directories(plain->mountPath());
    SQLite3VolumeRepository::inDirectory(boot.data.path()).save({*ours, *foreign, *plain});
  }

  Boot boot;
  // The three volumes are optional because SetUp fills them; in a skipped run they stay empty.
  std::optional<Volume> ours;
  std::optional<Volume> foreign;
  std::optional<Volume> plain;
};

TEST_F(MountStateAtBootRealTest, OnlyOurTmpfsIsMarkedMountedAndOnlyWhenTheConfigurationAsks) {
  const auto bootstrap = boot(Configuration::forLaunchMode(LaunchMode::production));
  ASSERT_TRUE(bootstrap.loadSucceeded);
  EXPECT_EQ(boot.runtime.runtime(ours->id()).mountState, MountState::mounted());
  EXPECT_EQ(boot.runtime.runtime(foreign->id()).mountState, MountState::unmounted()) << "not our file system";
  EXPECT_EQ(boot.runtime.runtime(plain->id()).mountState, MountState::unmounted());
  // One entry for three volumes: an unmounted volume has none, and the two lookups above answered
  // unmounted without adding one.
  EXPECT_EQ(boot.runtime.runtimes().size(), 1u);
}

TEST_F(MountStateAtBootRealTest, WithoutReconcileNothingIsMarked) {
  Configuration configuration = Configuration::forLaunchMode(LaunchMode::production);
  // The mounts are the same as in the test above and only this switch differs, so the empty
  // runtime store below is due to it, even though the tmpfs for ours is in place.
  configuration.reconcilesMountStateAtBoot = false;
  const auto bootstrap = boot(configuration);
  ASSERT_TRUE(bootstrap.loadSucceeded);
  EXPECT_EQ(bootstrap.loadedVolumes.size(), 3u);
  EXPECT_TRUE(boot.runtime.runtimes().empty());
}

}  // namespace
}  // namespace tolvane::app
