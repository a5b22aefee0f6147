/*
 * Clamps a pair of byte counts and derives from it the used share, the smallest size that holds
 * the content, and the display texts. The member labels pick their unit by the stored total and
 * round to the nearest step shown. The static formatters take the capacity as an argument and
 * round a count beside it up, so the text does not understate what is needed.
 */
#include "core/model/VolumeCapacity.h"

#include "util/ByteCountFormat.h"
#include "util/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

// totalBytes_ is declared first and so is ready when freeBytes_ is limited by it: total 100 with
// free 150 gives free 100, used 0.
VolumeCapacity::VolumeCapacity(std::int64_t totalBytes, std::int64_t freeBytes)
    : totalBytes_(std::max<std::int64_t>(totalBytes, 0)),
      freeBytes_(std::min(std::max<std::int64_t>(freeBytes, 0), totalBytes_)) {}

double VolumeCapacity::fractionUsed() const {
  if (totalBytes_ == 0) return 0;
  return static_cast<double>(usedBytes()) / static_cast<double>(totalBytes_);
}

std::int64_t VolumeCapacity::percentUsed() const {
  if (totalBytes_ == 0) return 0;
  return static_cast<std::int64_t>(std::round(fractionUsed() * 100));
}

std::int64_t VolumeCapacity::minimumSizeMB() const {
  const auto used = usedBytes();
  // Rounds up without adding to `used` first, which could overflow: 1,048,577 bytes need 2 MB.
  return used / kBytesPerMB + (used % kBytesPerMB != 0 ? 1 : 0);
}

bool VolumeCapacity::isDestructiveResize(std::int64_t draftMB) const {
  // With nothing used no draft is destructive, not even a negative one, which would be below the
  // minimum of 0.
  return usedBytes() > 0 && draftMB < minimumSizeMB();
}

std::string VolumeCapacity::format(std::int64_t bytes) const {
  // The total picks the unit, not `bytes`: 100 MB of a 2 GB volume reads "0.1 GB".
  if (totalBytes_ < kBytesPerGB) {
    return formatFixed(static_cast<double>(bytes) / static_cast<double>(kBytesPerMB), 0) + " MB";
  }
  return formatFixed(static_cast<double>(bytes) / static_cast<double>(kBytesPerGB), 1) + " GB";
}

namespace {

bool inGB(std::int64_t capacityBytes) { return capacityBytes > 0 && capacityBytes % VolumeCapacity::kBytesPerGB == 0; }
bool inMB(std::int64_t capacityBytes) { return capacityBytes > 0 && capacityBytes % VolumeCapacity::kBytesPerMB == 0; }

// `bytes` in units of `unit`, rounded up to a whole `1 / steps` of a unit.
std::string roundedUp(std::int64_t bytes, std::int64_t unit, std::int64_t steps) {
  if (bytes < 0) bytes = 0;
  const std::int64_t rest = bytes % unit * steps;  // below a unit: no overflow
  // One byte over 1.5 GB in tenths: 10 for the whole GB, 5 from `rest`, 1 for the remainder, so
  // 16, shown as "1.6".
  const std::int64_t count = bytes / unit * steps + rest / unit + (rest % unit != 0 ? 1 : 0);
  std::string text = std::to_string(count / steps);
  // The remainder serves as the decimal digit only while `steps` is at most 10; 100 would need a
  // padding zero.
  if (count % steps != 0) text += "." + std::to_string(count % steps);
  return text;
}

}  // namespace

std::string VolumeCapacity::formatSize(std::int64_t capacityBytes) {
  // GB must be tested first, since a whole number of GB is also a whole number of MB.
  if (inGB(capacityBytes)) return std::to_string(capacityBytes / kBytesPerGB) + " GB";
  if (inMB(capacityBytes)) return std::to_string(capacityBytes / kBytesPerMB) + " MB";
  return formatByteCount(capacityBytes);
}

std::string VolumeCapacity::formatBesideSize(std::int64_t bytes, std::int64_t capacityBytes) {
  if (inGB(capacityBytes)) return roundedUp(bytes, kBytesPerGB, 10) + " GB";
  if (inMB(capacityBytes)) return roundedUp(bytes, kBytesPerMB, 1) + " MB";
  return formatByteCount(bytes);
}

std::string VolumeCapacity::usageLabel() const { return format(usedBytes()) + " / " + format(totalBytes_); }

std::string VolumeCapacity::usageLabel(std::int64_t usedBytes) const {
  // The parameter hides the method of the same name and is not clamped, so a count above the total
  // is shown as it is.
  if (usedBytes == 0) return "0MB / " + format(totalBytes_);
  return format(usedBytes) + " / " + format(totalBytes_);
}

std::string VolumeCapacity::capacityLabel() const { return "---- / " + format(totalBytes_); }

}  // namespace tolvane
