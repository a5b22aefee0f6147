#include "core/mounting/FilesystemCapacityProbe.h"
#include "core/model/VolumeCapacity.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

constexpr std::int64_t MiB = 1'048'576;
constexpr std::int64_t GiB = 1'073'741'824;

TEST(VolumeCapacity, ConstructionClamps) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {100, 150, 100, 100}, {100, -1, 100, 0}, {-5, 3, 0, 0}, {-5, -5, 0, 0}, {100, 40, 100, 40}, {0, 0, 0, 0},
  };
  for (const auto& [total, free, expectedTotal, expectedFree] : cases) {
    const VolumeCapacity capacity(total, free);
    EXPECT_EQ(capacity.totalBytes(), expectedTotal) << total << "/" << free;
    EXPECT_EQ(capacity.freeBytes(), expectedFree) << total << "/" << free;
  }
  const VolumeCapacity empty(-5, 0);
  EXPECT_EQ(empty.fractionUsed(), 0);
  EXPECT_EQ(empty.percentUsed(), 0);
  EXPECT_EQ(VolumeCapacity(100, 150).usedBytes(), 0);
}

TEST(VolumeCapacity, FiguresOfA512MiBVolume) {
  const VolumeCapacity capacity(536'870'912, 408'944'640);
  EXPECT_EQ(capacity.usedBytes(), 127'926'272);
  EXPECT_EQ(capacity.percentUsed(), 24);
  EXPECT_EQ(capacity.minimumSizeMB(), 122);
  EXPECT_EQ(capacity.minimumSizeBytes(), 122 * MiB);
  EXPECT_EQ(capacity.usageLabel(), "122 MB / 512 MB");
  EXPECT_TRUE(capacity.isDestructiveResize(121));
  EXPECT_FALSE(capacity.isDestructiveResize(122));
  EXPECT_FALSE(VolumeCapacity(512 * MiB, 512 * MiB).isDestructiveResize(0));
  EXPECT_EQ(VolumeCapacity(512 * MiB, 512 * MiB - 1).minimumSizeMB(), 1);
}

TEST(VolumeCapacity, PercentRoundsHalvesAwayFromZero) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{500, 50}, {125, 13}, {124, 12}, {1000, 100}, {0, 0}, {5, 1}};
  for (const auto& [used, percent] : cases) {
    EXPECT_EQ(VolumeCapacity(1000, 1000 - used).percentUsed(), percent) << used;
  }
}

TEST(VolumeCapacity, Texts) {
  struct Case {
    std::int64_t total, free;
    const char* usage;
    const char* capacity;
  };
  const Case cases[] = {
      {2 * GiB, 1'832'910'848, "0.3 GB / 2.0 GB", "---- / 2.0 GB"},
      {2 * GiB, 2 * GiB - 256 * MiB, "0.2 GB / 2.0 GB", "---- / 2.0 GB"},  // 0.25: printf rounds to even
      {512 * MiB, 512 * MiB, "0 MB / 512 MB", "---- / 512 MB"},
      {GiB - 1, 0, "1024 MB / 1024 MB", "---- / 1024 MB"},
      {GiB, 0, "1.0 GB / 1.0 GB", "---- / 1.0 GB"},
      {512 * MiB, 512 * MiB - MiB * 5 / 2, "2 MB / 512 MB", "---- / 512 MB"},  // 2.5 MB to even
      {512 * MiB, 512 * MiB - MiB * 7 / 2, "4 MB / 512 MB", "---- / 512 MB"},
  };
  for (const auto& c : cases) {
    const VolumeCapacity capacity(c.total, c.free);
    EXPECT_EQ(capacity.usageLabel(), c.usage) << c.total << "/" << c.free;
    EXPECT_EQ(capacity.capacityLabel(), c.capacity);
  }
  const VolumeCapacity volume(512 * MiB, 0);
  EXPECT_EQ(volume.usageLabel(0), "0MB / 512 MB");
  EXPECT_EQ(volume.usageLabel(1), "0 MB / 512 MB");
  EXPECT_EQ(volume.usageLabel(300 * MiB), "300 MB / 512 MB");
  EXPECT_EQ(VolumeCapacity(2 * GiB, 0).usageLabel(0), "0MB / 2.0 GB");
  EXPECT_EQ(VolumeCapacity(2 * GiB, 0).format(3 * GiB / 2), "1.5 GB");
}

TEST(FilesystemCapacityProbe, NoCapacityForAMissingPath) {
  EXPECT_EQ(FilesystemCapacityProbe::read("/nonexistent/tolvane/path"), std::nullopt);
  EXPECT_EQ(FilesystemCapacityProbe::read(""), std::nullopt);
  const auto root = FilesystemCapacityProbe::read("/");
  ASSERT_TRUE(root);
  EXPECT_GT(root->totalBytes(), 0);
}

}  // namespace
}  // namespace tolvane
