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

HelpLink HelpPages::link(HelpTopic topic, std::string_view buildAddress,
                         const std::vector<std::filesystem::path>& resourceDirectories) {
  if (auto address = webLink(buildAddress)) return HelpLink{std::move(address), {}};
  for (const auto& directory : resourceDirectories) {
    const std::filesystem::path page = directory / kFileName;
    std::error_code error;
    if (!page.is_absolute() || !std::filesystem::is_regular_file(page, error)) continue;
    return HelpLink{fileUrl(page.lexically_normal(), anchor(topic)), {}};
  }
  return HelpLink{std::nullopt, std::string(kUnavailableReason)};
}

HelpLink HelpPages::forThisInstall(HelpTopic topic) {
  return link(topic, buildAddressFor(topic), frontend::resourceDirectories());
}

}  // namespace tolvane::app
