#include "app/state/FullDiskAccessSettings.h"

#include "core/model/BuildSettings.h"

#include <cctype>

namespace tolvane::app {

std::vector<std::string> FullDiskAccessSettings::candidates() {
  if (EnvironmentVariables::HELP_CENTER_URL.empty()) return {};
  return {std::string(EnvironmentVariables::HELP_CENTER_URL)};
}

bool FullDiskAccessSettings::formsUrl(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

void FullDiskAccessSettings::open(const LinkOpener& opener, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (!formsUrl(link)) continue;
    if (opener && opener(link)) return;
    log()->warning("FDA deep-link failed (" + link + "); trying next candidate.");
  }
  log()->error("All FDA deep-links failed. System Settings may not be reachable.");
}

}  // namespace tolvane::app
