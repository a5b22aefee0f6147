#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What a help link is about; each is a section of the help page.
enum class HelpTopic { helpCenter, helperSetup, rootAccess, synchronization };

// Where a help link leads: an address to open, or why there is none (the link is then disabled and
// shows the reason).
struct HelpLink {
  std::optional<std::string> address;
  std::string unavailableReason;

  [[nodiscard]] bool available() const { return address.has_value(); }
  friend bool operator==(const HelpLink&, const HelpLink&) = default;
};

// Every help link of the app decides the same way: the build's help-centre address for the topic
// when it has one, else the help page installed with the app ("help.html" in the resource folder,
// <prefix>/share/tolvane), opened at the topic's section; else none, with the reason.
struct HelpPages {
  static constexpr std::string_view kFileName = "help.html";
  static constexpr std::string_view kUnavailableReason =
      "No help page is installed with this copy of Tolvane (help.html is missing from share/tolvane).";

  // `buildAddress`: the build setting for the topic (possibly empty); `resourceDirectories`: where
  // the help page is looked for, in order.
  [[nodiscard]] static HelpLink link(HelpTopic topic, std::string_view buildAddress,
                                     const std::vector<std::filesystem::path>& resourceDirectories);
  // The same for this build and this installation.
  [[nodiscard]] static HelpLink forThisInstall(HelpTopic topic);

  // The section of the help page ("helper-setup", ...); empty for the page's top.
  [[nodiscard]] static std::string_view anchor(HelpTopic topic);
  // "file://" and the path, each byte outside the unreserved set and "/" percent-encoded.
  [[nodiscard]] static std::string fileUrl(const std::filesystem::path& absolutePath, std::string_view fragment);

  // A page on this computer, as a file to open by hand: its path and the section's heading (empty
  // for the page's top or a section the help page does not have).
  struct LocalPage {
    std::string path;
    std::string section;
    friend bool operator==(const LocalPage&, const LocalPage&) = default;
  };
  // What `fileUrl` made, read back; none for any other address.
  [[nodiscard]] static std::optional<LocalPage> localPage(std::string_view address);
  // The heading of the help page's section with this anchor ("root-access": "Root access to your
  // folders"); empty for an unknown one.
  [[nodiscard]] static std::string_view sectionHeading(std::string_view anchor);
};

}  // namespace tolvane::app
