#pragma once

#include "observability/Log.h"
#include "observability/TolvaneError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {
class Volume;
}  // namespace tolvane

namespace tolvane::app {

class ErrorReporter;

// A link that nothing on this computer would open (no browser, no file manager, no handler for the
// address): the alert names the page's file, the folder or the address, so the user can open it by
// hand.
class LinkNotOpenedError final : public TolvaneError {
 public:
  // `text`: the whole alert (LinkOpening::failureText, LinkOpening::folderFailureText).
  explicit LinkNotOpenedError(std::string text);

  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::string_view typeName() const override { return "LinkNotOpenedError"; }
  [[nodiscard]] std::string_view caseName() const override { return {}; }
};

// Every link the app hands to the desktop (the help pages, the feedback page, the issue tracker, a
// volume's folder) opens the same way: a link that opens nothing is logged and said in the main
// window, never dropped in silence.
class LinkOpening : LoggerInjectable<LinkOpening> {
 public:
  static constexpr std::string_view kLogTag = "LinkOpening";

  static constexpr std::string_view kHelpPage = "the help page";
  static constexpr std::string_view kFeedbackPage = "the feedback page";
  static constexpr std::string_view kQuestionForm = "the question form";
  static constexpr std::string_view kIssueTracker = "the issue tracker";

  // Hands an address to the desktop; false when nothing took it.
  using Opener = std::function<bool(const std::string& address)>;

  LinkOpening() = delete;

  // Opens `address`; when nothing opens it, logs that and tells the user (`alerts`: the main
  // window's alerts; none: logged only). True when it opened.
  static bool open(const Opener& opener, const std::string& address, std::string_view page,
                   const std::shared_ptr<ErrorReporter>& alerts);
  // Tells the user that `address` could not be opened, for a caller that tried and logged itself.
  static void tell(const std::string& address, std::string_view page, const std::shared_ptr<ErrorReporter>& alerts);
  // Opens `volume`'s folder (its file URL) in the file manager; when nothing opens it, logs that and
  // tells the user, naming the folder. True when it opened.
  static bool openFolder(const Opener& opener, const Volume& volume, const std::shared_ptr<ErrorReporter>& alerts);

  // "Tolvane could not open <page>: ..." with the file to open by hand (and the section) for an
  // installed page, the address for any other link.
  [[nodiscard]] static std::string failureText(std::string_view page, std::string_view address);
  // "Tolvane could not open the folder of "<name>": ..." with the folder's path to open by hand.
  [[nodiscard]] static std::string folderFailureText(std::string_view volumeName, std::string_view folder);

 private:
  static bool failed(const std::string& what, const std::shared_ptr<ErrorReporter>& alerts, std::string text);
};

}  // namespace tolvane::app
