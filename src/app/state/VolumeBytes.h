#pragma once

#include "core/model/Volume.h"
#include "core/model/VolumeSize.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane::app {

// A volume's configured size in bytes: MB × 1,048,576, GB × 1,024 × 1,048,576. Sizes come from the
// repository, which other programs write, so nothing here trusts them: a negative size counts as 0
// and one beyond 64 bits as the largest value.
[[nodiscard]] std::int64_t configuredBytes(const VolumeSize& size);

// What stands for the used space before it has been measured, in every view: "----", as in
// "---- / 64 MB".
inline constexpr std::string_view kUsageNotMeasured = "----";

// The configured sizes of `volumes` added up, stopping at the largest value instead of wrapping.
[[nodiscard]] std::int64_t configuredBytesSum(const std::vector<Volume>& volumes);

}  // namespace tolvane::app
