#pragma once

#include "observability/Log.h"
#include "observability/TolvaneError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

class ErrorReporter;

// A link that nothing on this computer would open (no browser, no handler for the address): the
// alert names the page's file, or the address, so the user can open it by hand.
class LinkNotOpenedError final : public TolvaneError {
 public:
  // `page`: what the link leads to, as the sentence names it ("the help page").
  LinkNotOpenedError(std::string_view page, std::string_view address);

  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::string_view typeName() const override { return "LinkNotOpenedError"; }
  [[nodiscard]] std::string_view caseName() const override { return {}; }
};

// Every link the app hands to the desktop (the help pages, the feedback page, the issue tracker)
// opens the same way: a link that opens nothing is logged and said in the main window, never
// dropped in silence.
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

  // "Tolvane could not open <page>: ..." with the file to open by hand (and the section) for an
  // installed page, the address for any other link.
  [[nodiscard]] static std::string failureText(std::string_view page, std::string_view address);
};

}  // namespace tolvane::app
