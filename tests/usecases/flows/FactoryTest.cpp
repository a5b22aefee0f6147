#include "support/FlowFixture.h"

#include <type_traits>

namespace tolvane::test {
namespace {

// The two path tests answer different questions; one never stands in for the other.
static_assert(!std::is_convertible_v<UseCaseSupport::VolumeMountRootTest, UseCaseSupport::MountPointTest>);
static_assert(!std::is_convertible_v<UseCaseSupport::MountPointTest, UseCaseSupport::VolumeMountRootTest>);
static_assert(!std::is_constructible_v<UseCaseSupport::MountPointTest, UseCaseSupport::VolumeMountRootTest>);
static_assert(std::is_convertible_v<bool (*)(const std::string&), UseCaseSupport::MountPointTest>);

TEST(UseCaseFactoryTest, VolumeFullThresholds) {
  struct Row {
    std::int64_t total;
    std::int64_t free;
    bool full;
  };
  const std::vector<Row> rows = {
      {.total = 12 * 1'048'576, .free = 1'048'575, .full = true},
      {.total = 12 * 1'048'576, .free = 1'048'576, .full = false},
      {.total = 1'073'741'824, .free = 64 * 1'048'576 - 1, .full = true},
      {.total = 1'073'741'824, .free = 64 * 1'048'576, .full = false},
      {.total = 16 * 1'048'576, .free = 1'048'575, .full = true},
      {.total = 16 * 1'048'576, .free = 1'048'576, .full = false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(UseCaseSupport::isFull(row.total, row.free), row.full) << row.total << " " << row.free;
  }
  const Volume nowhere(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/no/such/place/at/all");
  EXPECT_FALSE(UseCaseSupport::isVolumeFull(nowhere));
}

TEST(UseCaseFactoryTest, TwoBundlesShareTheEnvironment) {
  Flow f;
  UseCaseFactory::Collaborators collaborators{
      .rcloneRunner = RCloneRunner(std::nullopt, RCloneRunner::defaultIsPathPresent,
                                   RCloneRunner::defaultLogDirectoryResolver()),
      .workflows = f.workflows.functions(),
      .ejecting = UnmountOrForceEject{}};
  const UseCaseFactory::Options options{.telemetry = f.telemetry, .revealer = f.revealer, .lifecycle = f.lifecycle};
  const auto first = UseCaseFactory::build(f.environment(), collaborators, options, f.executor);
  const auto second = UseCaseFactory::build(f.environment(), collaborators, options, f.executor);
  const auto folder = f.root / "Shared";
  const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, folder.string());
  // The real mount-point probe says the temp folder is not mounted; the fake backend mounts nothing
  // real, so the mount afterwards restores again through the same store.
  auto created = startOn(f.executor, [&] { return first.create->create(volume); });
  f.executor.runUntilIdle();
  ASSERT_TRUE(created.isReady());
  ASSERT_TRUE(f.stored(volume.id()));
  auto mounted = startOn(f.executor, [&] { return second.mount->mount(*f.stored(volume.id()), false); });
  f.executor.runUntilIdle();
  EXPECT_TRUE(mounted.result());
  // The fake backend left no real mount and no unmount was recorded: the second mount warns once.
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  EXPECT_EQ(f.label(0), "Mounting volume");
}

}  // namespace
}  // namespace tolvane::test
