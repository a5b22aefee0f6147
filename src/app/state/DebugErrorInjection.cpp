#include "app/state/DebugErrorInjection.h"

#include "core/errors/VolumeCreationError.h"

#include <charconv>
#include <string>

namespace tolvane::app {

std::optional<std::int64_t> parseDebugErrorCount(std::string_view text) {
  // from_chars takes a "-" but no "+", and would accept "+-3" if the sign were simply dropped, so
  // the sign is read here and the digits alone are parsed.
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsing the text with its "-" keeps the one value whose magnitude has no positive twin.
  const std::string_view parsed = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (error != std::errc{} || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

void injectDebugErrors(std::int64_t count, ErrorReporting& reporter) {
  for (std::int64_t i = 1; i <= count; ++i) {
    const auto error = std::make_exception_ptr(VolumeCreationError::creationFailed("errortoken" + std::to_string(i)));
    reportUseCaseError(reporter, error, "Creating Tolvane");
  }
}

}  // namespace tolvane::app
