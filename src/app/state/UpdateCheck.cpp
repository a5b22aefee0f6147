/*
 * Turns the items of an update feed into a result the user can read. Items are filtered by channel
 * and by whether their version parses, the highest one left is compared with the running version,
 * and the result's kind decides the wording of its title and message. Both steps use one version
 * order, and nothing here keeps state.
 */
#include "app/state/UpdateCheck.h"

#include <cctype>
#include <cstdint>

namespace tolvane::app {
namespace {

struct ParsedVersion {
  std::vector<std::uint64_t> numbers;
  std::string suffix;
};

std::optional<ParsedVersion> parseVersion(std::string_view text) {
  ParsedVersion parsed;
  std::size_t at = 0;
  while (true) {
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
    std::uint64_t number = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Checked before each digit is added, so that number * 10 + 9 still fits 64 bits. A longer
      // number makes the whole text no version instead of wrapping round to a small one.
      if (number > (UINT64_MAX - 9) / 10) return std::nullopt;
      number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
      ++at;
    }
    parsed.numbers.push_back(number);
    // A dot continues the numbers only when a digit follows it: "1.2.x" gives 1 and 2 with the
    // suffix ".x".
    if (at + 1 < text.size() && text[at] == '.' && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
      ++at;
      continue;
    }
    break;
  }
  parsed.suffix = std::string(text.substr(at));
  return parsed;
}

}  // namespace

std::set<std::string> allowedUpdateChannels(bool betaUpdates) {
  if (betaUpdates) return {"beta"};
  return {};
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  const auto left = parseVersion(a);
  const auto right = parseVersion(b);
  if (!left || !right) return std::nullopt;
  const std::size_t count = std::max(left->numbers.size(), right->numbers.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Padding the shorter list makes "1.2" equal "1.2.0" and puts it before "1.2.1".
    const std::uint64_t x = i < left->numbers.size() ? left->numbers[i] : 0;
    const std::uint64_t y = i < right->numbers.size() ? right->numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (left->suffix == right->suffix) return 0;
  if (left->suffix.empty()) return 1;
  if (right->suffix.empty()) return -1;
  return left->suffix < right->suffix ? -1 : 1;
}

std::string UpdateCheckResult::title() const {
  switch (kind) {
    case Kind::upToDate:
      return "Tolvane is up to date";
    case Kind::available:
      return "A new version of Tolvane is available";
    case Kind::failed:
      break;
  }
  return "Update check failed";
}

std::string UpdateCheckResult::message(std::string_view currentVersion) const {
  switch (kind) {
    case Kind::upToDate:
      return "Version " + std::string(currentVersion) + " is the newest version available.";
    case Kind::available:
      return "Tolvane " + version + " is available; you have " + std::string(currentVersion) + ".";
    case Kind::failed:
      break;
  }
  return "The update information could not be read: " + failure;
}

UpdateCheckResult evaluateAppcast(const std::vector<AppcastItem>& items, std::string_view currentVersion,
                                  const std::set<std::string>& channels) {
  const AppcastItem* newest = nullptr;
  for (const auto& item : items) {
    if (item.channel && !channels.contains(*item.channel)) continue;
    // A version compared with itself gives none only when it does not parse. Without this check
    // such an item could become the first `newest`, and later comparisons with it would fall back
    // to 0 and never replace it.
    if (!compareVersions(item.version, item.version)) continue;
    if (newest == nullptr || compareVersions(item.version, newest->version).value_or(0) > 0) newest = &item;
  }
  // When `currentVersion` does not parse, the comparison falls back to 0 and the result is up to
  // date.
  if (newest != nullptr && compareVersions(newest->version, currentVersion).value_or(0) > 0) {
    return UpdateCheckResult{UpdateCheckResult::Kind::available, newest->version, newest->link, {}};
  }
  return UpdateCheckResult{UpdateCheckResult::Kind::upToDate, std::string(currentVersion), {}, {}};
}

}  // namespace tolvane::app
