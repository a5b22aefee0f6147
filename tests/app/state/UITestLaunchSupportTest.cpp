/*
 * Tests the helpers that put the app into a known state for UI tests. A seed string is parsed into
 * entries, which are then applied to the volume store and the runtime store, with a payload file
 * written for mounted volumes. A stub backend fails remounts of listed paths, and a debug count is
 * parsed strictly and turned into that many reported errors. The file work takes place in a
 * temporary folder, and the stub's variable comes through a lookup function, so the real
 * environment is not needed.
 */
#include "app/state/DebugErrorInjection.h"
#include "app/state/ErrorReporter.h"
#include "app/state/StubVolumeBackend.h"
#include "app/state/UITestSeed.h"
#include "core/errors/VolumeCreationError.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/doubles/RecordingTelemetry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

// Entries are split at commas, then into path, word and name at colons. Empty pieces before the
// word are skipped, so "/tmp/f::launch" still finds its word, but after the word one colon is
// taken and the rest is the name: "launch::x" gives ":x". An entry without a word is dropped and
// an empty name counts as none. Case, spaces and trailing slashes are passed on unchanged.
TEST(UITestSeedTest, TheGrammarOfTheSeed) {
  using Entries = std::vector<UITestSeedEntry>;
  struct Case {
    const char* seed;
    Entries expected;
  };
  const Case cases[] = {
      {"/tmp/a:mounted", {{"/tmp/a", "mounted", std::nullopt}}},
      {"/tmp/b/:launch:Work", {{"/tmp/b/", "launch", "Work"}}},
      {"/tmp/c:idle", {{"/tmp/c", "idle", std::nullopt}}},
      {"/tmp/d:launch:a:b", {{"/tmp/d", "launch", "a:b"}}},
      {"/tmp/f::launch", {{"/tmp/f", "launch", std::nullopt}}},
      {":/tmp/g:launch:", {{"/tmp/g", "launch", std::nullopt}}},
      {"/tmp/h:launch::x", {{"/tmp/h", "launch", ":x"}}},
      {"/tmp/e", {}},
      {"/tmp/e:", {}},
      {",,,", {}},
      {"", {}},
      {",/tmp/a:mounted,,/tmp/e,/tmp/c:Launch:  Name ,",
       {{"/tmp/a", "mounted", std::nullopt}, {"/tmp/c", "Launch", "  Name "}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUITestSeed(c.seed), c.expected) << c.seed;
}

class UITestSeedApplyTest : public ::testing::Test {
 protected:
  VolumeStore store{{}, nullptr};
  VolumeRuntimeStore runtime;
  test::TempDir folder{"tolvane-seed"};
};

TEST_F(UITestSeedApplyTest, EachWordGivesItsStateAndOnlyMountedGetsThePayload) {
  const std::string mounted = (folder / "a").string();
  const std::string launch = (folder / "b").string();
  const std::string idle = (folder / "c").string();
  // The trailing slash after the second path is removed when the seed is applied, so the stored
  // path equals the one without it. "Mounted" with a capital is not the known word and falls
  // through to the idle state.
  applyUITestSeed(mounted + ":mounted," + launch + "/:launch:Work," + idle + ":Mounted", store, runtime);

  const auto volumes = store.volumes();
  ASSERT_EQ(volumes.size(), 3u);
  struct Expected {
    std::string path;
    std::optional<std::string> name;
    bool mountAtLaunch;
    MountState state;
  };
  // "mounted" sets both the launch option and the state, "launch" sets only the option, and the
  // unknown word sets neither.
  const Expected expected[] = {
      {mounted, std::nullopt, true, MountState::mounted()},
      {launch, "Work", true, MountState::unmounted()},
      {idle, std::nullopt, false, MountState::unmounted()},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Volume& volume = volumes[i];
    EXPECT_EQ(volume.mountPath(), expected[i].path);
    EXPECT_EQ(volume.customName, expected[i].name);
    EXPECT_EQ(volume.size, (VolumeSize{64, SizeUnit::MB}));
    VolumeOptions options;
    options.mountAtLaunch = expected[i].mountAtLaunch;
    EXPECT_EQ(volume.options, options) << "sync on, hidden, file events on, no periodic save, no remote";
    EXPECT_EQ(volume.mountPathBookmark, std::nullopt);
    EXPECT_EQ(volume.mountedAt, std::nullopt);
    EXPECT_EQ(volume.unmountedAt, std::nullopt);
    // Comparing with a fresh runtime that differs only in its mount state shows that seeding
    // leaves the other runtime fields at their defaults.
    VolumeRuntime fresh;
    fresh.mountState = expected[i].state;
    EXPECT_EQ(runtime.runtime(volume.id()), fresh) << volume.mountPath();
  }
  EXPECT_NE(volumes[0].id(), volumes[1].id());
  EXPECT_EQ(test::readFile(fs::path(mounted) / "file.txt"), "payload");
  EXPECT_FALSE(fs::exists(fs::path(launch) / "file.txt"));
  // Seeding does not create the folder of an idle volume.
  EXPECT_FALSE(fs::exists(fs::path(idle)));
}

TEST_F(UITestSeedApplyTest, APayloadThatCannotBeWrittenIsLeftOut) {
  // The mount path is itself a file, so no folder can be made there to hold the payload.
  const fs::path file = folder / "a-file";
  test::writeFile(file, "in the way");
  applyUITestSeed(file.string() + ":mounted", store, runtime);
  ASSERT_EQ(store.volumes().size(), 1u) << "the volume is seeded all the same";
  EXPECT_EQ(test::readFile(file), "in the way");

  // An earlier payload is replaced.
  test::writeFile(folder / "b" / "file.txt", "an older and longer text");
  writeSeedPayload((folder / "b").string());
  EXPECT_EQ(test::readFile(folder / "b" / "file.txt"), "payload");
}

TEST(StubVolumeBackendTest, TheFailingPathsAreTheNonEmptyPiecesAsWritten) {
  struct Case {
    const char* value;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {",/a,,/b,", {"/a", "/b"}}, {"/a/", {"/a/"}}, {" /a , /b", {" /a ", " /b"}}, {"", {}}, {",", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StubVolumeBackend::failingMountPathsFrom(c.value), c.expected) << c.value;

  // Without a value no path fails. The second lookup answers only to the expected variable name,
  // so asking for another name would give an empty set as well.
  const StubVolumeBackend unset([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_TRUE(unset.failingMountPaths().empty());
  const StubVolumeBackend set([](std::string_view name) -> std::optional<std::string> {
    if (name == StubVolumeBackend::kFailMountsVariable) return ",/a,,/b,";
    return std::nullopt;
  });
  EXPECT_EQ(set.failingMountPaths(), (std::set<std::string>{"/a", "/b"}));
}

TEST(StubVolumeBackendTest, OnlyAMountOfAListedPathFails) {
  // Paths are compared as plain text, so the listed "/srv/slash/" does not match a volume at
  // "/srv/slash". Listing a path affects remount alone; create and unmount of the same volume go
  // through.
  StubVolumeBackend backend(std::set<std::string>{"/srv/fails", "/srv/slash/"});
  const Volume fails(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/srv/fails");
  const Volume slash(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/srv/slash");
  try {
    backend.remount(fails);
    // Without this line a remount that did not throw would pass unnoticed.
    FAIL() << "expected StubMountError";
  } catch (const StubMountError& error) {
    EXPECT_EQ(error.path(), "/srv/fails");
    EXPECT_EQ(error.errorDescription(), "Forced mount failure for UI test at /srv/fails.");
  }
  EXPECT_NO_THROW(backend.remount(slash)) << "the listed path keeps its trailing slash";
  EXPECT_NO_THROW(backend.create(fails));
  EXPECT_NO_THROW(backend.unmount(fails));
  EXPECT_TRUE(backend.probeFullDiskAccess());
}

// Text that is no number gives nullopt, which keeps it apart from a real "0". The size field's
// parser gives 0 for both. Numbers past the 64-bit range are refused, not cut to the limit.
TEST(DebugErrorCountTest, AStrictDecimalWithAnOptionalSign) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-1", -1},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"--3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDebugErrorCount(c.text), c.expected) << '"' << c.text << '"';
}

TEST(DebugErrorInjectionTest, ReportsTheCountOfNumberedCreationFailures) {
  auto telemetry = std::make_shared<test::RecordingTelemetry>();
  ErrorReporter reporter([telemetry] { return telemetry; });
  // Zero and negative counts report nothing, so a negative count is not taken as a large unsigned
  // one.
  injectDebugErrors(0, reporter);
  injectDebugErrors(-4, reporter);
  EXPECT_TRUE(telemetry->errors.empty());

  injectDebugErrors(3, reporter);
  ASSERT_EQ(telemetry->errors.size(), 3u);
  // The first error becomes the current alert and later ones wait in order, so current followed by
  // waiting gives the order of reporting. The numbers in the tokens start at 1.
  std::vector<std::string> shown{reporter.currentGenericError()->what()};
  for (const auto& waiting : reporter.waitingAlerts()) shown.emplace_back(waiting->what());
  std::vector<std::string> expected;
  for (const char* token : {"errortoken1", "errortoken2", "errortoken3"}) {
    expected.emplace_back(VolumeCreationError::creationFailed(token).what());
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(telemetry->errors[0].contexts,
            (std::vector<ErrorContext>{ErrorContext{"useCase", {{"name", std::string("Creating Tolvane")}}}}));
  EXPECT_EQ(telemetry->errors[0].properties->at("silent"), TelemetryValue(false));
}

}  // namespace
}  // namespace tolvane::app
