/*
 * Hands links and volume folders to an opener given by the caller and, when that fails, tells the
 * user what to open by hand. Both open functions end in failed(), which logs, queues the alert and
 * supplies the false they return. tell() queues the same alert for a link without trying to open
 * it or logging.
 */
#include "app/state/LinkOpening.h"

#include "app/state/ErrorReporter.h"
#include "app/state/HelpPages.h"
#include "core/model/Volume.h"

#include <utility>

namespace tolvane::app {

namespace {

// Starts with a colon because it follows the page or folder name directly, and ends with a blank
// line to set off the instruction.
constexpr std::string_view kNothingOpensIt = ": no application on this computer opens it.\n\n";

}  // namespace

LinkNotOpenedError::LinkNotOpenedError(std::string text) { setWhat(std::move(text)); }

std::string LinkOpening::failureText(std::string_view page, std::string_view address) {
  std::string text = "Tolvane could not open " + std::string(page) + std::string(kNothingOpensIt);
  // An address that stands for a local help page is shown as a file path, with the section named
  // separately in words.
  if (const auto local = HelpPages::localPage(address)) {
    text += "Open this file in a web browser:\n" + local->path;
    if (!local->section.empty()) text += "\n\nSee its section \u201C" + local->section + "\u201D.";
    return text;
  }
  return text + "Open this address in a web browser:\n" + std::string(address);
}

std::string LinkOpening::folderFailureText(std::string_view volumeName, std::string_view folder) {
  return "Tolvane could not open the folder of \"" + std::string(volumeName) + "\"" + std::string(kNothingOpensIt) +
         "Open this folder in a file manager:\n" + std::string(folder);
}

bool LinkOpening::open(const Opener& opener, const std::string& address, std::string_view page,
                       const std::shared_ptr<ErrorReporter>& alerts) {
  // An unset opener is treated like one that refused.
  if (opener && opener(address)) return true;
  return failed(std::string(page) + " (" + address + ")", alerts, failureText(page, address));
}

void LinkOpening::tell(const std::string& address, std::string_view page, const std::shared_ptr<ErrorReporter>& alerts) {
  if (alerts) alerts->enqueueGenericError(std::make_shared<const LinkNotOpenedError>(failureText(page, address)));
}

bool LinkOpening::openFolder(const Opener& opener, const Volume& volume, const std::shared_ptr<ErrorReporter>& alerts) {
  if (opener && opener(volume.mountPathUrl())) return true;
  return failed("the folder " + volume.mountPath() + " of \"" + volume.name() + "\"", alerts,
                folderFailureText(volume.name(), volume.mountPath()));
}

// The warning is logged even when there is no reporter to show the alert.
bool LinkOpening::failed(const std::string& what, const std::shared_ptr<ErrorReporter>& alerts, std::string text) {
  log()->warning("Could not open " + what + ": no application took it");
  if (alerts) alerts->enqueueGenericError(std::make_shared<const LinkNotOpenedError>(std::move(text)));
  return false;
}

}  // namespace tolvane::app
