/*
 * Looks up the help page's address and passes it to an opener supplied by the caller, with
 * formsUrl filtering out unusable texts first.
 */
#include "app/state/FullDiskAccessSettings.h"

#include "app/state/HelpPages.h"

#include <cctype>

namespace tolvane::app {

std::vector<std::string> FullDiskAccessSettings::candidates() {
  auto help = HelpPages::forThisInstall(HelpTopic::rootAccess);
  if (!help.address) return {};
  return {std::move(*help.address)};
}

bool FullDiskAccessSettings::formsUrl(std::string_view text) {
  const auto colon = text.find(':');
  // Both sides of the first colon must hold something: ":page" and "https:" are refused.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  // The cast matters because a negative char is undefined behaviour for the cctype functions.
  if (!std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text after the scheme is accepted.
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool FullDiskAccessSettings::open(const LinkOpener& opener, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (!formsUrl(link)) continue;
    // An empty opener counts as a failed attempt and is logged like one.
    if (opener && opener(link)) return true;
    log()->warning("Opening the help link failed (" + link + "); trying the next one.");
  }
  log()->error("No help link could be opened: no application handles it.");
  return false;
}

}  // namespace tolvane::app
