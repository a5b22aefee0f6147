/*
 * Checks the boot settings each launch mode gets from forLaunchMode, and the equality used to
 * compare them. One test holds every mode against a handwritten table, field by field, so a
 * failure names the setting that differs. The other changes a production configuration one field
 * at a time to show that equality notices each change, then compares the modes with one another.
 */
#include "app/state/AppBootConfiguration.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tolvane::app {
namespace {

using Configuration = AppBootConfiguration;
using Backend = Configuration::BackendKind;
using Mode = Configuration::RepositoryMode;
using Root = Configuration::RepositoryRoot;
using Channel = Configuration::NotificationChannel;

TEST(AppBootConfigurationTest, EachLaunchModeHasItsColumn) {
  // Rows are filled by position, and neighbouring bools can be swapped without a compile error, so
  // the member order here must match the values below.
  struct Row {
    LaunchMode mode;
    Backend backend;
    Mode repository;
    Root root;
    bool reconciles;
    bool prunes;
    bool bypasses;
    Channel channel;
    bool seeds;
    bool observes;
  };
  const Row rows[] = {
      {LaunchMode::production, Backend::xpc, Mode::sqlite, Root::applicationSupport, true, true, false, Channel::local,
       false, true},
      {LaunchMode::preview, Backend::stub, Mode::inMemory, Root::applicationSupport, false, false, true, Channel::local,
       false, false},
      {LaunchMode::uiTest, Backend::stub, Mode::sqlite, Root::temporary, false, false, true, Channel::recording, true,
       false},
      {LaunchMode::unitTest, Backend::stub, Mode::inMemory, Root::temporary, false, false, true, Channel::recording,
       false, false},
  };
  for (const auto& row : rows) {
    const Configuration configuration = Configuration::forLaunchMode(row.mode);
    // Names the mode in any failure, since the expectations are the same lines for every row.
    SCOPED_TRACE(launchModeName(row.mode));
    EXPECT_EQ(configuration.backendKind, row.backend);
    EXPECT_EQ(configuration.repositoryMode, row.repository);
    EXPECT_EQ(configuration.repositoryRoot, row.root);
    EXPECT_EQ(configuration.reconcilesMountStateAtBoot, row.reconciles);
    EXPECT_EQ(configuration.prunesSyncContainersAtBoot, row.prunes);
    EXPECT_EQ(configuration.bypassesPermissionProbe, row.bypasses);
    EXPECT_EQ(configuration.notificationChannel, row.channel);
    EXPECT_EQ(configuration.appliesUITestSeed, row.seeds);
    EXPECT_EQ(configuration.installsObservabilityStack, row.observes);
  }
}

TEST(AppBootConfigurationTest, EqualExactlyWhenAllNineFieldsAre) {
  const Configuration base = Configuration::forLaunchMode(LaunchMode::production);
  EXPECT_EQ(base, Configuration::forLaunchMode(LaunchMode::production));
  // A default-constructed configuration must equal the production one, so changing a member's
  // default also means changing the production column.
  EXPECT_EQ(base, Configuration{});
  // Each change must set a value production does not already have, or the copy stays equal and the
  // check fails. A field added later needs its own entry, as nothing here notices a missing one.
  const std::vector<std::function<void(Configuration&)>> changes = {
      [](Configuration& c) { c.backendKind = Backend::stub; },
      [](Configuration& c) { c.repositoryMode = Mode::inMemory; },
      [](Configuration& c) { c.repositoryRoot = Root::temporary; },
      [](Configuration& c) { c.reconcilesMountStateAtBoot = false; },
      [](Configuration& c) { c.prunesSyncContainersAtBoot = false; },
      [](Configuration& c) { c.bypassesPermissionProbe = true; },
      [](Configuration& c) { c.notificationChannel = Channel::recording; },
      [](Configuration& c) { c.appliesUITestSeed = true; },
      [](Configuration& c) { c.installsObservabilityStack = false; },
  };
  for (std::size_t field = 0; field < changes.size(); ++field) {
    Configuration changed = base;
    changes[field](changed);
    // The number counts from one in list order: "field 6" is bypassesPermissionProbe.
    EXPECT_NE(changed, base) << "field " << field + 1;
  }
  const LaunchMode modes[] = {LaunchMode::production, LaunchMode::preview, LaunchMode::uiTest, LaunchMode::unitTest};
  for (const LaunchMode a : modes) {
    for (const LaunchMode b : modes) {
      // Of the 16 pairs only the four with the same mode may be equal. The uiTest and unitTest
      // modes, for example, differ only in repositoryMode and appliesUITestSeed.
      EXPECT_EQ(Configuration::forLaunchMode(a) == Configuration::forLaunchMode(b), a == b)
          << launchModeName(a) << " " << launchModeName(b);
    }
  }
}

}  // namespace
}  // namespace tolvane::app
