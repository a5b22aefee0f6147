#pragma once

#include "observability/Log.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// Opens the help about the helper's root access (what stands in for the design's privacy pane:
// Linux has none). The candidates are the help page's address (HelpPages); each one that opens
// nothing is logged, and then that no help could be opened.
class FullDiskAccessSettings : LoggerInjectable<FullDiskAccessSettings> {
 public:
  // Named for what it opens here: Linux has no privacy settings pane to send the user to.
  static constexpr std::string_view kLogTag = "RootAccessHelp";

  // Opens a link in the desktop's handler; false when nothing took it.
  using LinkOpener = std::function<bool(const std::string& url)>;

  FullDiskAccessSettings() = delete;

  // The root-access help's address when there is one (the help centre's, else the installed page).
  [[nodiscard]] static std::vector<std::string> candidates();
  // Tries `links` in order, leaving out texts that are no URL, and stops at the first that opens;
  // each failure is logged as a warning and, when none opened, an error follows. True when one
  // opened.
  static bool open(const LinkOpener& opener, const std::vector<std::string>& links = candidates());

  // "scheme:rest" with a scheme of letters, digits, "+", "-", "." starting with a letter, and no
  // blank or control character.
  [[nodiscard]] static bool formsUrl(std::string_view text);
};

}  // namespace tolvane::app
