/*
 * Checks how the persistence bootstrap puts together a volume backend, a repository and a volume
 * store for a given launch mode. The fixture hands in its own environment lookup, two temporary
 * folders and a mount check, so a case steers the bootstrap by filling the map before it calls
 * make. Mount states, reported errors and probed paths land in fixture members, which the cases
 * read once make has returned.
 */
#include "app/state/AppPersistenceBootstrap.h"
#include "app/state/ErrorReporter.h"
#include "app/state/StubVolumeBackend.h"
#include "core/errors/HelperError.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "frontend/FrontEndWiring.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingTelemetry.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Configuration = AppBootConfiguration;

// The bootstrap of the runs that keep their volumes in memory; the SQLite runs are in the
// integration suite beside this one.
class AppPersistenceBootstrapTest : public ::testing::Test {
 protected:
  // The lambdas capture this and read the members when they are called, so the environment map has
  // to be filled before make runs. The fixture must outlive whatever still holds these inputs.
  AppPersistenceBootstrap make(const Configuration& configuration) {
    AppPersistenceBootstrap::Inputs inputs;
    inputs.environment = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = environment.find(std::string(name));
      // An absent name gives nullopt, while a stored empty text gives an empty string, so the two
      // cases stay distinct for the bootstrap.
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    inputs.temporaryDirectory = temporary.path();
    inputs.dataDirectory = data.path();
    // Says yes to every path, so no case needs a real mount. The record lets a case show that no
    // path was asked about at all.
    inputs.isMountPoint = [this](const std::string& path) {
      probed.push_back(path);
      return true;
    };
    return AppPersistenceBootstrap::make(configuration, runtime, reporter, inputs);
  }

  std::map<std::string, std::string> environment;
  test::TempDir temporary{"tolvane-bootstrap-tmp"};
  test::TempDir data{"tolvane-bootstrap-data"};
  std::vector<std::string> probed;
  VolumeRuntimeStore runtime;
  std::shared_ptr<test::RecordingTelemetry> telemetry = std::make_shared<test::RecordingTelemetry>();
  // The lambda reads the telemetry member when it is called. The recorder is declared first, so it
  // exists before the reporter and is destroyed after it.
  ErrorReporter reporter{[this] { return telemetry; }};
};

TEST_F(AppPersistenceBootstrapTest, AUnitTestRunGetsAStubInMemoryAndAFreshPrivateFolderAndNoSeed) {
  environment = {{"TOLVANE_UI_TESTING_SEED", "/tmp/a:launch"}, {"TOLVANE_DEBUG_REPORT_ERRORS", "3"}};
  const auto bootstrap = make(Configuration::forLaunchMode(LaunchMode::unitTest));
  EXPECT_NE(dynamic_cast<StubVolumeBackend*>(bootstrap.volumeBackend.get()), nullptr);
  ASSERT_NE(bootstrap.repository, nullptr);
  EXPECT_EQ(frontend::repositoryDatabaseFile(*bootstrap.repository), std::nullopt);
  EXPECT_TRUE(bootstrap.loadSucceeded);
  EXPECT_TRUE(bootstrap.loadedVolumes.empty());
  EXPECT_TRUE(bootstrap.store->volumes().empty()) << "no seed outside the UI-test run";
  EXPECT_TRUE(telemetry->errors.empty());
  EXPECT_TRUE(probed.empty());

  const fs::path folder = bootstrap.repositoryDirectory;
  EXPECT_EQ(folder.parent_path(), temporary.path());
  EXPECT_TRUE(folder.filename().string().starts_with(AppPersistenceBootstrap::kTemporaryFolderPrefix));
  // lstat does not follow links, so a symbolic link standing in for the folder would fail the
  // directory check.
  struct stat status {};
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask keeps the setuid, setgid and sticky bits too, so the mode has to be exactly 0700.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  const auto second = make(Configuration::forLaunchMode(LaunchMode::unitTest));
  EXPECT_NE(second.repositoryDirectory, folder) << "every run its own folder";
}

TEST_F(AppPersistenceBootstrapTest, APreviewNamesTheDataDirectoryButWritesNothingThere) {
  const auto bootstrap = make(Configuration::forLaunchMode(LaunchMode::preview));
  EXPECT_EQ(bootstrap.repositoryDirectory, data.path());
  EXPECT_NE(dynamic_cast<StubVolumeBackend*>(bootstrap.volumeBackend.get()), nullptr);
  // The volume is added to the store but read back from the repository, which shows that the store
  // saves through it. Both folders staying empty shows that the repository keeps it in memory.
  bootstrap.store->add(Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/srv/preview"));
  EXPECT_EQ(bootstrap.repository->load().size(), 1u);
  EXPECT_TRUE(fs::is_empty(data.path()));
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(AppPersistenceBootstrapTest, TheStubFailsTheMountsTheEnvironmentLists) {
  // Splitting at the commas gives five pieces, three of them empty. The empty ones are dropped and
  // the trailing slash of "/srv/b/" is kept, so two paths remain.
  environment = {{"TOLVANE_UI_TESTING_FAIL_MOUNTS", ",/srv/a,,/srv/b/,"}};
  const auto bootstrap = make(Configuration::forLaunchMode(LaunchMode::preview));
  const auto* stub = dynamic_cast<StubVolumeBackend*>(bootstrap.volumeBackend.get());
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->failingMountPaths(), (std::set<std::string>{"/srv/a", "/srv/b/"}));
}

TEST_F(AppPersistenceBootstrapTest, TheHelperBackendGoesToTheClientSocket) {
  // This variable is set on the process itself, not in the fixture's map, and is unset after make
  // so that later cases do not inherit it.
  const fs::path socket = temporary / "no-helper.sock";
  ::setenv("TOLVANE_HELPER_SOCKET", socket.c_str(), 1);
  Configuration configuration = Configuration::forLaunchMode(LaunchMode::production);
  configuration.repositoryMode = Configuration::RepositoryMode::inMemory;
  const auto bootstrap = make(configuration);
  ::unsetenv("TOLVANE_HELPER_SOCKET");
  ASSERT_NE(dynamic_cast<TmpfsXPCVolumeBackend*>(frontend::backendFor(bootstrap.volumeBackend).get()), nullptr);
  // No daemon listens there, and no sudo road exists to fall back on.
  EXPECT_THROW((void)bootstrap.volumeBackend->probeFullDiskAccess(), HelperError);
}

TEST_F(AppPersistenceBootstrapTest, AUITestRunIsSeededAndGetsItsMadeUpErrors) {
  const fs::path mounted = temporary / "seeded";
  // Commas separate the volumes and colons the fields after each path. The first entry asks for a
  // mounted volume, the second carries the custom name "Later".
  environment = {{"TOLVANE_UI_TESTING_SEED", mounted.string() + ":mounted,/srv/later:launch:Later"},
                 {"TOLVANE_DEBUG_REPORT_ERRORS", "+2"}};
  Configuration configuration = Configuration::forLaunchMode(LaunchMode::uiTest);
  configuration.repositoryMode = Configuration::RepositoryMode::inMemory;
  const auto bootstrap = make(configuration);

  EXPECT_TRUE(bootstrap.loadedVolumes.empty()) << "the loaded list is what was stored before the seed";
  const auto volumes = bootstrap.store->volumes();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(bootstrap.repository->load(), volumes) << "the seed is saved";
  EXPECT_EQ(runtime.runtime(volumes[0].id()).mountState, MountState::mounted());
  EXPECT_EQ(volumes[1].customName, "Later");
  EXPECT_TRUE(fs::exists(mounted / "file.txt"));
  // The sign in "+2" is accepted, so two errors reach telemetry, yet only one alert is left
  // waiting.
  EXPECT_EQ(telemetry->errors.size(), 2u);
  EXPECT_EQ(reporter.waitingAlerts().size(), 1u);
}

TEST_F(AppPersistenceBootstrapTest, AnErrorCountThatIsNoStrictDecimalInjectsNothing) {
  Configuration configuration = Configuration::forLaunchMode(LaunchMode::uiTest);
  configuration.repositoryMode = Configuration::RepositoryMode::inMemory;
  // In turn: no digits, nothing, a leading blank, a number beyond 64 bits, and a negative one. The
  // recorder is shared by all rounds, so an error injected by one text would also fail the rounds
  // after it.
  for (const char* text : {"abc", "", " 3", "99999999999999999999", "-2"}) {
    environment = {{"TOLVANE_DEBUG_REPORT_ERRORS", text}};
    (void)make(configuration);
    EXPECT_TRUE(telemetry->errors.empty()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tolvane::app
