/*
 * Turns the helper's state, or the exception from a failed registration, into text that tells the
 * user what to do next, mostly with a command to type. The state picks the longer note in
 * forStatus and the short reason in enableBlockedReason, so a new Kind needs a decision in both.
 * registrationFailed works from the exception's type, then from the exit code, then from the
 * wording of the error. Nothing is stored or run here.
 */
#include "app/state/HelperSetupAdvice.h"

#include "async/Settle.h"
#include "frontend/SystemIntegration.h"

#include <system_error>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;

// pkexec's own exit statuses: the prompt dismissed, and not authorized (or no agent to ask).
constexpr std::int32_t kPromptDismissed = 126;
constexpr std::int32_t kNotAuthorized = 127;

// Trailing dots, spaces and '\r' go because the callers add their own punctuation: "Access
// denied.\r\nMore" becomes "Access denied". Empty text, or text that starts with a newline, gives
// an empty string, which most callers test for before adding brackets or a colon.
std::string firstLine(std::string_view text) {
  const auto end = text.find('\n');
  std::string line(text.substr(0, end));
  while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Starts in lower case because it usually continues a sentence. Callers that begin a sentence with
// it replace the first character with "R", so the first word has to keep starting with "r".
std::string inTerminal(std::string_view command) {
  return "run `" + std::string(command) + "` in a terminal, then press Recheck.";
}

}  // namespace

std::string HelperSetupAdvice::masked() {
  return "The helper service is masked on this system, so it cannot be enabled or started. To allow it again, run `" +
         std::string(kUnmaskCommand) + "` in a terminal, press Recheck, then Enable Helper Service.";
}

std::string HelperSetupAdvice::withoutSystemd(std::string_view helperProgram) {
  return "systemd does not run here, so there is no helper service to enable. Start the helper yourself as root: " +
         inTerminal("sudo install -d -m 0755 /run/tolvane && sudo setsid -f " + std::string(helperProgram));
}

std::string HelperSetupAdvice::startedByHand() {
  return "systemd does not run here: the helper you started by hand answers. Start it again after every reboot.";
}

std::string HelperSetupAdvice::unknownState(std::string_view systemctlWord) {
  return "Tolvane cannot tell the helper service's state (systemctl says: " + std::string(systemctlWord) +
         "). Check it with `systemctl status com.marbleth.tolvane.helper`; to enable it by hand, " +
         inTerminal(kEnableCommand);
}

// The cases without a note are listed by name, not left to a default, so that a new Kind shows up
// as an unhandled case.
std::optional<std::string> HelperSetupAdvice::forStatus(const HelperServiceStatus& status) {
  switch (status.kind) {
    case Kind::requiresApproval: return masked();
    case Kind::noServiceManager: return withoutSystemd(frontend::installedHelperProgram());
    case Kind::startedByHand: return startedByHand();
    // An unknown state has no text when systemctl wrote nothing on either stream; the sentence
    // then reads "systemctl says: nothing".
    case Kind::unknown: return unknownState(status.text.empty() ? std::string_view("nothing") : status.text);
    case Kind::notRegistered:
    case Kind::enabled:
    case Kind::notFound: break;
  }
  return std::nullopt;
}

// An unknown state gets a note from forStatus but does not block enabling, since the attempt may
// still work. The returned views point at string literals, so they stay valid after the call.
std::optional<std::string_view> HelperSetupAdvice::enableBlockedReason(Kind kind) {
  switch (kind) {
    case Kind::requiresApproval: return "The helper service is masked: unmask it first.";
    case Kind::noServiceManager:
    case Kind::startedByHand: return "systemd does not run here: the helper is started by hand.";
    case Kind::notRegistered:
    case Kind::enabled:
    case Kind::notFound:
    case Kind::unknown: break;
  }
  return std::nullopt;
}

// The tests go from the specific to the general: HelperServiceError and std::system_error both
// derive from std::exception, so testing that first would hide the advice made for them. The last
// return covers a failure that matches none of the three.
std::string HelperSetupAdvice::registrationFailed(const std::exception_ptr& failure) {
  if (const auto* service = async::errorAs<HelperServiceError>(failure)) {
    const HelperServiceError& error = *service;
    if (error.exitCode() == kPromptDismissed) {
      return "The password prompt was dismissed, so the helper service was not enabled. Press Enable Helper Service "
             "to be asked again, or " +
             inTerminal(kEnableCommand);
    }
    if (error.exitCode() == kNotAuthorized) {
      const std::string reason = firstLine(error.standardError());
      // The reason is optional: "Not authorized.\n" adds " (Not authorized)", and empty standard
      // error adds nothing, not even the brackets.
      return "polkit did not authorize enabling the helper service" + (reason.empty() ? "" : " (" + reason + ")") +
             ". Where no polkit agent runs, nobody can be asked for the password: " + inTerminal(kEnableCommand);
    }
    const std::string reason = firstLine(error.standardError());
    // Matches systemctl's wording on the first line only. Any other wording falls through to the
    // general message below, which suggests enabling by hand.
    if (reason.find("does not exist") != std::string::npos) {
      // Neither systemd nor the installation has the unit: enabling it by hand would fail the same.
      return "The helper service is not installed (" + reason +
             "). Install Tolvane again with `sudo ./scripts/install.sh`, then press Recheck.";
    }
    return "Enabling the helper service failed" + (reason.empty() ? "" : ": " + reason) + ". To see why, " +
           inTerminal(kEnableCommand);
  }
  // The process could not be started at all, so there is no exit status to explain, only the
  // system's error code.
  if (const auto* error = async::errorAs<std::system_error>(failure)) {
    return "Tolvane could not ask for the administrator's password (pkexec could not be started: " +
           error->code().message() + "). " + inTerminal(kEnableCommand).replace(0, 1, "R");
  }
  if (const auto* error = async::errorAs<std::exception>(failure)) {
    return "Enabling the helper service failed: " + firstLine(error->what()) + ". " +
           inTerminal(kEnableCommand).replace(0, 1, "R");
  }
  return "Enabling the helper service failed. " + inTerminal(kEnableCommand).replace(0, 1, "R");
}

}  // namespace tolvane::app
