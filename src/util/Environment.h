#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A process environment as names and values.
using EnvironmentMap = std::map<std::string, std::string>;

// This process's environment as it is now: its "NAME=value" entries, in their order.
[[nodiscard]] std::vector<std::string> currentEnvironment();

// This process's environment by name (entries without "=" are left out; of a name given twice the
// first counts, as getenv reads it).
[[nodiscard]] EnvironmentMap currentEnvironmentMap();

// The name part of a "NAME=value" entry (the whole entry when it has no "=").
[[nodiscard]] std::string_view environmentEntryName(std::string_view entry);

// `base` with every name `overlay` sets replaced: the base's other entries in their order, then
// the overlay's names in name order.
[[nodiscard]] std::vector<std::string> overlaidEnvironment(const std::vector<std::string>& base,
                                                           const EnvironmentMap& overlay);

}  // namespace tolvane
