#pragma once

#include "core/model/SizeUnit.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tolvane {

// The size of a volume's memory file system. No conversion takes place in comparisons: 1 GB and
// 1024 MB are different sizes.
struct VolumeSize {
  std::int64_t value = 0;
  SizeUnit unit = SizeUnit::MB;

  // `value` for MB, `value` × 1024 for GB. Throws std::out_of_range when the product does not
  // fit in 64 bits (the decoder refuses such sizes, the use cases far earlier).
  [[nodiscard]] std::int64_t megabytes() const;
  // "512 MB", "2 GB": the form the tool prints.
  [[nodiscard]] std::string displayText() const;

  // {"value": <number>, "unit": "MB"|"GB"}, both required; a size whose megabytes overflow is
  // refused with JsonShapeError.
  [[nodiscard]] static VolumeSize fromJson(const nlohmann::json& json);
  [[nodiscard]] nlohmann::json toJson() const;

  bool operator==(const VolumeSize&) const = default;
};

}  // namespace tolvane
