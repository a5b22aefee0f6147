/*
 * Turns version, build and address values into the About window's texts; the running build's
 * constants go through the same factory as any other figures, while the credit is fixed.
 */
#include "app/state/AboutContent.h"

#include "app/state/WebLink.h"
#include "core/model/BuildSettings.h"

namespace tolvane::app {

std::string AboutContent::versionLineFor(std::string_view version, std::string_view build) {
  // A build without a version is dropped: "" with "42" gives an empty line.
  if (version.empty()) return {};
  std::string line = "Version ";
  line += version;
  if (build.empty()) return line;
  line += " (Build ";
  line += build;
  line += ")";
  return line;
}

AboutContent AboutContent::make(std::string_view version, std::string_view build,
                                std::string_view privacyPolicyAddress) {
  AboutContent content;
  content.versionLine = versionLineFor(version, build);
  content.privacyPolicyUrl = webLink(privacyPolicyAddress);
  return content;
}

AboutContent AboutContent::forThisBuild() {
  return make(EnvironmentVariables::VERSION, EnvironmentVariables::BUILD_NUMBER,
              EnvironmentVariables::PRIVACY_POLICY_URL);
}

std::vector<AboutContent::CreditPart> AboutContent::credit() {
  // Spaces and punctuation sit inside the plain parts, so joining them in order gives the sentence
  // without added separators.
  return {
      {"Tolvane saves and restores through ", std::nullopt},
      {"rclone", std::string(kRcloneHome)},
      {", used under its ", std::nullopt},
      {"MIT licence", std::string(kRcloneLicence)},
      {".", std::nullopt},
  };
}

}  // namespace tolvane::app
