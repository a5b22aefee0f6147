/*
 * Decides where a help link leads and converts between local paths and file addresses.
 * forThisInstall passes the build's address for the topic and the resource folders to link, which
 * prefers an address webLink accepts and then takes the first folder holding the page. fileUrl and
 * localPage are a pair: one encodes the path and appends the section id, the other splits the two
 * again and decodes the path.
 */
#include "app/state/HelpPages.h"

#include "app/state/WebLink.h"
#include "core/model/BuildSettings.h"
#include "frontend/SystemIntegration.h"

#include <system_error>

namespace tolvane::app {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both hex digits must be present: "%41" passes (0 + 2 < 3), while "%4" or a lone "%" at the
    // end makes the whole text unreadable.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string_view buildAddressFor(HelpTopic topic) {
  return topic == HelpTopic::synchronization ? EnvironmentVariables::HELP_CENTER_SYNC_URL
                                             : EnvironmentVariables::HELP_CENTER_URL;
}

}  // namespace

std::string_view HelpPages::anchor(HelpTopic topic) {
  switch (topic) {
    case HelpTopic::helpCenter: return {};
    case HelpTopic::helperSetup: return "helper-setup";
    case HelpTopic::rootAccess: return "root-access";
    case HelpTopic::synchronization: return "synchronization";
  }
  return {};
}

std::string HelpPages::fileUrl(const std::filesystem::path& absolutePath, std::string_view fragment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : absolutePath.string()) {
    // A plain char may be signed, so a UTF-8 byte such as 0xC3 could turn negative and index
    // outside kHex. As an unsigned byte it gives 12 and 3, hence "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      url += c;
      continue;
    }
    url += '%';
    url += kHex[byte >> 4];
    url += kHex[byte & 0x0F];
  }
  if (!fragment.empty()) url += "#" + std::string(fragment);
  return url;
}

std::optional<HelpPages::LocalPage> HelpPages::localPage(std::string_view address) {
  static constexpr std::string_view kScheme = "file://";
  if (!address.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = address.substr(kScheme.size());
  std::string_view fragment;
  // The cut comes before decoding: fileUrl writes a "#" inside the path as "%23", so the first
  // literal "#" starts the section.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  auto path = percentDecoded(rest);
  if (!path) return std::nullopt;
  return LocalPage{std::move(*path), std::string(sectionHeading(fragment))};
}

std::string_view HelpPages::sectionHeading(std::string_view anchor) {
  // The headings of the installed help.html, by their ids.
  if (anchor == "helper-setup") return "The helper service";
  if (anchor == "root-access") return "Root access to your folders";
  if (anchor == "synchronization") return "Saving (synchronization)";
  if (anchor == "logs") return "Logs";
  return {};
}

HelpLink HelpPages::link(HelpTopic topic, std::string_view buildAddress,
                         const std::vector<std::filesystem::path>& resourceDirectories) {
  if (auto address = webLink(buildAddress)) return HelpLink{std::move(address), {}};
  for (const auto& directory : resourceDirectories) {
    const std::filesystem::path page = directory / kFileName;
    std::error_code error;
    // The error_code overload does not throw, so a folder that cannot be read is passed over like
    // one without the page.
    if (!page.is_absolute() || !std::filesystem::is_regular_file(page, error)) continue;
    return HelpLink{fileUrl(page.lexically_normal(), anchor(topic)), {}};
  }
  return HelpLink{std::nullopt, std::string(kUnavailableReason)};
}

HelpLink HelpPages::forThisInstall(HelpTopic topic) {
  return link(topic, buildAddressFor(topic), frontend::resourceDirectories());
}

}  // namespace tolvane::app
