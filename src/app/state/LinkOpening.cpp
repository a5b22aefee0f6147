#include "app/state/LinkOpening.h"

#include "app/state/ErrorReporter.h"
#include "app/state/HelpPages.h"

namespace tolvane::app {

LinkNotOpenedError::LinkNotOpenedError(std::string_view page, std::string_view address) {
  setWhat(LinkOpening::failureText(page, address));
}

std::string LinkOpening::failureText(std::string_view page, std::string_view address) {
  std::string text = "Tolvane could not open " + std::string(page) + ": no application on this computer opens it.\n\n";
  if (const auto local = HelpPages::localPage(address)) {
    text += "Open this file in a web browser:\n" + local->path;
    if (!local->section.empty()) text += "\n\nSee its section \u201C" + local->section + "\u201D.";
    return text;
  }
  return text + "Open this address in a web browser:\n" + std::string(address);
}

bool LinkOpening::open(const Opener& opener, const std::string& address, std::string_view page,
                       const std::shared_ptr<ErrorReporter>& alerts) {
  if (opener && opener(address)) return true;
  log()->warning("Could not open " + std::string(page) + " (" + address + "): no application took it");
  tell(address, page, alerts);
  return false;
}

void LinkOpening::tell(const std::string& address, std::string_view page, const std::shared_ptr<ErrorReporter>& alerts) {
  if (alerts) alerts->enqueueGenericError(std::make_shared<const LinkNotOpenedError>(page, address));
}

}  // namespace tolvane::app
