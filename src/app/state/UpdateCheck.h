#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// One release named by the update feed.
struct AppcastItem {
  std::string title{};
  // The version users see ("1.4.2"); compared with this build's version.
  std::string version{};
  // None: the release channel.
  std::optional<std::string> channel{};
  // The release's page.
  std::string link{};

  friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

// The channels admitted besides the release channel: "beta" when the user asked for beta updates.
[[nodiscard]] std::set<std::string> allowedUpdateChannels(bool betaUpdates);

// Orders two version texts by their dotted numbers ("1.10" after "1.9"; missing parts count as 0);
// a suffix after the numbers ("1.2-beta1") sorts before the same numbers without one. None when
// either text does not start with a number.
[[nodiscard]] std::optional<int> compareVersions(std::string_view a, std::string_view b);

// What a check found.
struct UpdateCheckResult {
  enum class Kind { upToDate, available, failed };

  Kind kind = Kind::upToDate;
  // The newer version, or this build's when up to date.
  std::string version{};
  // The newer version's page (available only).
  std::string link{};
  // Why the check failed.
  std::string failure{};

  // The user texts: a title and a sentence.
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::string message(std::string_view currentVersion) const;

  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// The newest admitted item (the release channel, and those of `channels`) against `currentVersion`:
// available when it is newer, up to date otherwise (also when the feed names no admitted release).
// Items whose version is no version are passed over.
[[nodiscard]] UpdateCheckResult evaluateAppcast(const std::vector<AppcastItem>& items, std::string_view currentVersion,
                                                const std::set<std::string>& channels);

}  // namespace tolvane::app
