#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// How full a mounted file system is. Always 0 ≤ free ≤ total: construction clamps.
// The texts use binary units under the names MB and GB (1 MB = 1,048,576 bytes), with a point as
// decimal separator whatever the locale; both halves of a label take the unit of the total.
class VolumeCapacity {
 public:
  VolumeCapacity(std::int64_t totalBytes, std::int64_t freeBytes);

  [[nodiscard]] std::int64_t totalBytes() const { return totalBytes_; }
  [[nodiscard]] std::int64_t freeBytes() const { return freeBytes_; }
  [[nodiscard]] std::int64_t usedBytes() const { return totalBytes_ - freeBytes_; }
  // 0 when the total is 0.
  [[nodiscard]] double fractionUsed() const;
  // Rounded half away from zero; 0 when the total is 0.
  [[nodiscard]] std::int64_t percentUsed() const;
  // The used bytes in MiB, rounded up: the smallest size that still holds the content.
  [[nodiscard]] std::int64_t minimumSizeMB() const;
  [[nodiscard]] std::int64_t minimumSizeBytes() const { return minimumSizeMB() * kBytesPerMB; }
  // Shrinking to `draftMB` would not hold what is used.
  [[nodiscard]] bool isDestructiveResize(std::int64_t draftMB) const;

  // A byte count scaled by this total: "%.0f MB" below 1 GiB, else "%.1f GB".
  [[nodiscard]] std::string format(std::int64_t bytes) const;
  // "122 MB / 512 MB".
  [[nodiscard]] std::string usageLabel() const;
  // The same with a used count measured from outside; a count of 0 reads "0MB / 512 MB".
  [[nodiscard]] std::string usageLabel(std::int64_t usedBytes) const;
  // "---- / 512 MB", while no measurement exists.
  [[nodiscard]] std::string capacityLabel() const;

  // A volume's size for a sentence in the unit it was given in: "16 MB", "2 GB", for a size of
  // whole megabytes (a whole number of GB reads in GB); any other count in the decimal file-size
  // form ("12.3 MB").
  [[nodiscard]] static std::string formatSize(std::int64_t capacityBytes);
  // `bytes` beside such a size, in its unit, rounded up to what the unit shows (a whole MB, a tenth
  // of a GB): the smallest size that holds them. In the decimal file-size form beside any other count.
  [[nodiscard]] static std::string formatBesideSize(std::int64_t bytes, std::int64_t capacityBytes);

  bool operator==(const VolumeCapacity&) const = default;

  static constexpr std::int64_t kBytesPerMB = 1'048'576;
  static constexpr std::int64_t kBytesPerGB = 1'073'741'824;

 private:
  std::int64_t totalBytes_;
  std::int64_t freeBytes_;
};

}  // namespace tolvane
