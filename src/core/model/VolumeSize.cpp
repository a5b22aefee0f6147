/*
 * Turns a size held as a number and a unit into megabytes, display text or JSON. Reading JSON runs
 * the same overflow check as the conversion, so a size just read converts without throwing.
 */
#include "core/model/VolumeSize.h"

#include "util/NumberFormat.h"
#include "util/StrictJson.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tolvane {
namespace {

// Empty when the product does not fit in 64 bits. Overflow is the sole test: zero and negative
// values pass.
std::optional<std::int64_t> checkedMegabytes(std::int64_t value, SizeUnit unit) {
  std::int64_t result = 0;
  if (__builtin_mul_overflow(value, megabytesPerUnit(unit), &result)) return std::nullopt;
  return result;
}

}  // namespace

std::int64_t VolumeSize::megabytes() const {
  const auto result = checkedMegabytes(value, unit);
  if (!result) throw std::out_of_range("volume size " + displayText() + " does not fit in 64 bits as megabytes");
  return *result;
}

std::string VolumeSize::displayText() const {
  return formatInteger(value) + " " + std::string(rawValue(unit));
}

VolumeSize VolumeSize::fromJson(const nlohmann::json& json) {
  VolumeSize size;
  size.value = json::required<std::int64_t>(json, "value");
  const auto unitText = json::required<std::string>(json, "unit");
  const auto unit = sizeUnitFromRawValue(unitText);
  if (!unit) throw JsonShapeError("unit is not MB or GB: " + unitText);
  size.unit = *unit;
  // Refused while parsing, so an oversized value surfaces as a malformed document and not later as
  // out_of_range from megabytes().
  if (!checkedMegabytes(size.value, size.unit)) throw JsonShapeError("size value is out of range");
  return size;
}

nlohmann::json VolumeSize::toJson() const {
  return nlohmann::json{{"value", value}, {"unit", std::string(rawValue(unit))}};
}

}  // namespace tolvane
