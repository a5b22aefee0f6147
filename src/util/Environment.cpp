/*
 * Copies the process environment out of `environ` and builds entry lists with some names replaced.
 * The copies stay valid when the environment changes later, but reading takes no lock, so no other
 * thread may call setenv or putenv meanwhile.
 */
#include "util/Environment.h"

#include <unistd.h>  // environ

namespace tolvane {

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

EnvironmentMap currentEnvironmentMap() {
  EnvironmentMap variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first '=' only, so "A=b=c" is A with the value "b=c".
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    variables.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return variables;
}

std::string_view environmentEntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> overlaidEnvironment(const std::vector<std::string>& base,
                                             const EnvironmentMap& overlay) {
  std::vector<std::string> entries;
  entries.reserve(base.size() + overlay.size());
  for (const auto& entry : base) {
    // Drops repeated entries of an overlaid name too, leaving the overlay's value as the only one.
    if (overlay.contains(std::string(environmentEntryName(entry)))) continue;
    entries.push_back(entry);
  }
  for (const auto& [name, value] : overlay) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace tolvane
