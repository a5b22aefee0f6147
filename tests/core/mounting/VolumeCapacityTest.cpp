/*
 * Checks the figures and texts derived from a volume's total and free bytes, then the probe that
 * reads them from a mounted path. The constructor clamps its input, and used bytes, percent,
 * minimum size and labels all follow from the clamped pair. The roundings differ by purpose: sizes
 * that must hold data round up, percentages round halves away from zero, and usage labels round
 * halves to even.
 */
#include "core/mounting/FilesystemCapacityProbe.h"
#include "core/model/VolumeCapacity.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

constexpr std::int64_t MiB = 1'048'576;
constexpr std::int64_t GiB = 1'073'741'824;

TEST(VolumeCapacity, ConstructionClamps) {
  struct Case {
    std::int64_t total;
    std::int64_t free;
    std::int64_t expectedTotal;
    std::int64_t expectedFree;
  };
  // The total is raised to at least 0 first, then free is forced into 0 to total. So -5 and 3 give
  // 0 and 0: the free figure is limited by the clamped total, not by the one passed in.
  const Case cases[] = {
      {.total = 100, .free = 150, .expectedTotal = 100, .expectedFree = 100},
      {.total = 100, .free = -1, .expectedTotal = 100, .expectedFree = 0},
      {.total = -5, .free = 3, .expectedTotal = 0, .expectedFree = 0},
      {.total = -5, .free = -5, .expectedTotal = 0, .expectedFree = 0},
      {.total = 100, .free = 40, .expectedTotal = 100, .expectedFree = 40},
      {.total = 0, .free = 0, .expectedTotal = 0, .expectedFree = 0},
  };
  for (const auto& [total, free, expectedTotal, expectedFree] : cases) {
    const VolumeCapacity capacity(total, free);
    EXPECT_EQ(capacity.totalBytes(), expectedTotal) << total << "/" << free;
    EXPECT_EQ(capacity.freeBytes(), expectedFree) << total << "/" << free;
  }
  // With a total of 0 there is nothing to divide by, and both figures must come out as plain zero.
  const VolumeCapacity empty(-5, 0);
  EXPECT_EQ(empty.fractionUsed(), 0);
  EXPECT_EQ(empty.percentUsed(), 0);
  EXPECT_EQ(VolumeCapacity(100, 150).usedBytes(), 0);
}

TEST(VolumeCapacity, FiguresOfA512MiBVolume) {
  // 536870912 - 408944640 = 127926272 bytes used, exactly 122 MiB, and 23.8 percent of the total,
  // shown as 24.
  const VolumeCapacity capacity(536'870'912, 408'944'640);
  EXPECT_EQ(capacity.usedBytes(), 127'926'272);
  EXPECT_EQ(capacity.percentUsed(), 24);
  EXPECT_EQ(capacity.minimumSizeMB(), 122);
  EXPECT_EQ(capacity.minimumSizeBytes(), 122 * MiB);
  EXPECT_EQ(capacity.usageLabel(), "122 MB / 512 MB");
  // Shrinking destroys data only below the minimum size; a size equal to it still holds
  // everything.
  EXPECT_TRUE(capacity.isDestructiveResize(121));
  EXPECT_FALSE(capacity.isDestructiveResize(122));
  EXPECT_FALSE(VolumeCapacity(512 * MiB, 512 * MiB).isDestructiveResize(0));
  // A single used byte already needs a whole megabyte, since rounding down would allow a size too
  // small for the content.
  EXPECT_EQ(VolumeCapacity(512 * MiB, 512 * MiB - 1).minimumSizeMB(), 1);
}

TEST(VolumeCapacity, PercentRoundsHalvesAwayFromZero) {
  struct Case {
    std::int64_t used;
    std::int64_t percent;
  };
  // With a total of 1000, 125 used is 12.5 percent and gives 13, and 5 used is 0.5 percent and
  // gives 1. Rounding to even would give 12 and 0.
  const Case cases[] = {{.used = 500, .percent = 50},   {.used = 125, .percent = 13}, {.used = 124, .percent = 12},
                        {.used = 1000, .percent = 100}, {.used = 0, .percent = 0},    {.used = 5, .percent = 1}};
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
  // The total picks the unit for both halves of the label: 256 MiB used reads 0.2 GB on a 2 GiB
  // volume. The choice is made on the bytes before rounding, so one byte less than 1 GiB still
  // reads 1024 MB.
  const Case cases[] = {
      {.total = 2 * GiB, .free = 1'832'910'848, .usage = "0.3 GB / 2.0 GB", .capacity = "---- / 2.0 GB"},
      {.total = 2 * GiB,
       .free = 2 * GiB - 256 * MiB,
       .usage = "0.2 GB / 2.0 GB",
       .capacity = "---- / 2.0 GB"},  // 0.25: printf rounds to even
      {.total = 512 * MiB, .free = 512 * MiB, .usage = "0 MB / 512 MB", .capacity = "---- / 512 MB"},
      {.total = GiB - 1, .free = 0, .usage = "1024 MB / 1024 MB", .capacity = "---- / 1024 MB"},
      {.total = GiB, .free = 0, .usage = "1.0 GB / 1.0 GB", .capacity = "---- / 1.0 GB"},
      {.total = 512 * MiB,
       .free = 512 * MiB - MiB * 5 / 2,
       .usage = "2 MB / 512 MB",
       .capacity = "---- / 512 MB"},  // 2.5 MB to even
      {.total = 512 * MiB, .free = 512 * MiB - MiB * 7 / 2, .usage = "4 MB / 512 MB", .capacity = "---- / 512 MB"},
  };
  for (const auto& c : cases) {
    const VolumeCapacity capacity(c.total, c.free);
    EXPECT_EQ(capacity.usageLabel(), c.usage) << c.total << "/" << c.free;
    EXPECT_EQ(capacity.capacityLabel(), c.capacity);
  }
  const VolumeCapacity volume(512 * MiB, 0);
  // A passed count of exactly 0 gives "0MB" without a space, while 1 byte rounds to "0 MB" with
  // one. The form without an argument writes "0 MB" for an empty volume, as the table above
  // expects.
  EXPECT_EQ(volume.usageLabel(0), "0MB / 512 MB");
  EXPECT_EQ(volume.usageLabel(1), "0 MB / 512 MB");
  EXPECT_EQ(volume.usageLabel(300 * MiB), "300 MB / 512 MB");
  EXPECT_EQ(VolumeCapacity(2 * GiB, 0).usageLabel(0), "0MB / 2.0 GB");
  EXPECT_EQ(VolumeCapacity(2 * GiB, 0).format(3 * GiB / 2), "1.5 GB");
}

// The sizes in a sentence about a folder that does not fit: in the unit the size was given in,
// the folder rounded up to the size that would hold it.
TEST(VolumeCapacityTest, SizesInTheUnitTheSizeWasGivenIn) {
  struct Case {
    std::int64_t capacity;
    std::int64_t bytes;
    const char* size;
    const char* beside;
  };
  // 1536 MiB is no whole number of GiB, so it counts as given in MB and 2 GiB beside it reads 2048
  // MB. In GB the other figure rounds up to a tenth: 2000000000 bytes are about 1.86 GiB and read
  // 1.9, and 3 GiB plus one byte reads 3.1.
  const Case cases[] = {
      {.capacity = 16 * MiB, .bytes = 20'000'000, .size = "16 MB", .beside = "20 MB"},
      {.capacity = 16 * MiB, .bytes = 16 * MiB, .size = "16 MB", .beside = "16 MB"},
      {.capacity = 16 * MiB, .bytes = 16 * MiB + 1, .size = "16 MB", .beside = "17 MB"},
      {.capacity = 16 * MiB, .bytes = 0, .size = "16 MB", .beside = "0 MB"},
      {.capacity = 1536 * MiB, .bytes = 2 * GiB, .size = "1536 MB", .beside = "2048 MB"},
      {.capacity = GiB, .bytes = 2'000'000'000, .size = "1 GB", .beside = "1.9 GB"},
      {.capacity = 2 * GiB, .bytes = 2 * GiB, .size = "2 GB", .beside = "2 GB"},
      {.capacity = 2 * GiB, .bytes = 3 * GiB + 1, .size = "2 GB", .beside = "3.1 GB"},
      // A count that is no size a volume is given in: the decimal file-size form.
      {.capacity = 10'000'000, .bytes = 12'300'000, .size = "10 MB", .beside = "12.3 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeCapacity::formatSize(c.capacity), c.size) << c.capacity;
    EXPECT_EQ(VolumeCapacity::formatBesideSize(c.bytes, c.capacity), c.beside) << c.capacity << " " << c.bytes;
  }
}

TEST(FilesystemCapacityProbe, NoCapacityForAMissingPath) {
  // A path that cannot be examined gives no value at all, so a caller can tell it from a real
  // volume with a capacity of 0.
  EXPECT_EQ(FilesystemCapacityProbe::read("/nonexistent/tolvane/path"), std::nullopt);
  EXPECT_EQ(FilesystemCapacityProbe::read(""), std::nullopt);
  const auto root = FilesystemCapacityProbe::read("/");
  ASSERT_TRUE(root);
  EXPECT_GT(root->totalBytes(), 0);
}

}  // namespace
}  // namespace tolvane
