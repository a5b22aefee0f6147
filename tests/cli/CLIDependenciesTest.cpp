// The tool's wiring over the front-end library: the helper-or-sudo route, claims of the role "cli"
// in the data directory, and the use cases of the one front end it built, over the stored list.
#include "cli/CLIDependencies.h"

#include "async/ManualExecutor.h"
#include "async/Task.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "frontend/FrontEndWiring.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace tolvane::cli {
namespace {

async::Task<CLIDependencies> makeDependencies() { co_return CLIDependencies::make(ParsedCommand{}, false); }

TEST(CLIDependencies, WiresTheToolsPortsOnTheHelperOrSudoRouteWithCliClaims) {
  const test::TempDir data("tolvane-cli-deps");
  // A unit-test run installs no log sinks and no telemetry; the data directory is the test's own.
  ::setenv("XCTestConfigurationFilePath", "cli-dependencies", 1);
  ::setenv("TOLVANE_APP_SUPPORT_DIR", data.path().c_str(), 1);
  const Volume stored(Uuid::random(), {64, SizeUnit::MB}, "/srv/stored");
  SQLite3VolumeRepository::inDirectory(data.path()).save({stored});

  async::ManualExecutor executor;
  auto task = async::start(executor, [] { return makeDependencies(); });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  const CLIDependencies dependencies = task.result();
  ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
  ::unsetenv("XCTestConfigurationFilePath");

  ASSERT_EQ(dependencies.volumes.size(), 1u);
  EXPECT_EQ(dependencies.volumes[0].id(), stored.id());
  ASSERT_NE(dependencies.store, nullptr);
  EXPECT_EQ(dependencies.store->volumes().size(), 1u);

  ASSERT_NE(dependencies.frontEnd, nullptr);
  const frontend::Services& services = dependencies.frontEnd->services();
  ASSERT_NE(services.backends.privileges, nullptr);
  EXPECT_EQ(std::static_pointer_cast<VolumeBackend>(services.backends.privileges), services.backends.volumeBackend);
  ASSERT_NE(services.claimStore, nullptr);
  EXPECT_EQ(services.claimStore->role(), ClaimRole::cli);
  EXPECT_EQ(services.claimStore->rootDirectory(), data.path().string());

  // The commands run their operations through the front end's calls: the four use cases behind them
  // are the ones it built, the runtime the command reads is its store, the reporter the tool's.
  const UseCaseFactory::Bundle& bundle = dependencies.frontEnd->useCases();
  EXPECT_NE(bundle.create, nullptr);
  EXPECT_NE(bundle.mount, nullptr);
  EXPECT_NE(bundle.unmount, nullptr);
  EXPECT_NE(bundle.delete_, nullptr);
  EXPECT_EQ(dependencies.runtimeStore, dependencies.frontEnd->runtimeStore());
  EXPECT_NE(dependencies.errorReporter, nullptr);
}

}  // namespace
}  // namespace tolvane::cli
