/*
 * Decides whether an address may be handed on as a link, and returns it unchanged if so.
 * Characters are checked first, then the scheme, then the host for http and https; other schemes
 * need only something after the colon.
 */
#include "app/state/WebLink.h"

namespace tolvane::app {

namespace {

bool isWebSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::optional<std::string> webLink(std::string_view address) {
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, since a signed char would make UTF-8 bytes negative and reject them as
    // control characters.
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isWebSchemeCharacter(address[i], i == 0)) return std::nullopt;
  }
  const std::string scheme = lowerCase(address.substr(0, colon));
  if (scheme == "http" || scheme == "https") {
    const std::string_view rest = address.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const std::size_t at = authority.rfind('@');
    const std::string_view hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (hostAndPort.empty() || hostAndPort.front() == ':') return std::nullopt;
  }
  return std::string(address);
}

}  // namespace tolvane::app
