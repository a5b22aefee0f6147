#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the About window says: the app's name, its version and build, the privacy-policy link, the
// copyright and the credit to rclone, whose two links are kept apart from the text so the window
// can escape the words and mark up only the links.
struct AboutContent {
  static constexpr std::string_view kTitle = "About Tolvane";
  static constexpr std::string_view kName = "Tolvane";
  static constexpr std::string_view kPrivacyPolicyTitle = "Read our Privacy Policy";
  static constexpr std::string_view kCopyright = "Copyright \u00a9 2026 Marbleth.\nAll rights reserved.";
  static constexpr std::string_view kRcloneHome = "https://rclone.org/";
  static constexpr std::string_view kRcloneLicence = "https://rclone.org/licence/";

  // One piece of the credit line: plain words, or a link's title with its address.
  struct CreditPart {
    std::string text;
    std::optional<std::string> link;

    friend bool operator==(const CreditPart&, const CreditPart&) = default;
  };

  std::string versionLine;
  // None when the build names no usable address: the title is then shown without a link.
  std::optional<std::string> privacyPolicyUrl;

  // "Version <version> (Build <build>)"; "Version <version>" alone while the build is empty; empty
  // when the version is.
  [[nodiscard]] static std::string versionLineFor(std::string_view version, std::string_view build);
  // This build's figures (the project version, the build number) and privacy-policy address.
  [[nodiscard]] static AboutContent forThisBuild();
  [[nodiscard]] static AboutContent make(std::string_view version, std::string_view build,
                                         std::string_view privacyPolicyAddress);
  // "Tolvane saves and restores through rclone, used under its MIT licence." with the two links.
  [[nodiscard]] static std::vector<CreditPart> credit();
};

}  // namespace tolvane::app
