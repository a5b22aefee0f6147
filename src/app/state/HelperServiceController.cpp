/*
 * Runs systemctl through the injected ProcessRunner and turns what comes back into a status, a
 * start time or an exception. Reading the state and the start time calls systemctl directly and
 * treats an unhelpful answer as a value, while enabling and restarting go through change(), which
 * puts the elevator in front and throws on a nonzero exit. Registration reads the status first,
 * because the answer decides whether systemctl is given the unit's name or the path of the
 * installed copy. The options' root, when set, points the state and change commands and the file
 * checks at an image in place of the running system.
 */
#include "app/state/HelperServiceController.h"

#include "core/model/BuildSettings.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace tolvane::app {
namespace {

// Returns a view into the caller's buffer, not a copy, so it must not outlive the text passed in.
// Blank text gives an empty view. Only the ends are trimmed: " a b\n" becomes "a b".
std::string_view trimmedWord(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string changeMessage(const std::string& operation, std::int32_t exitCode, const std::string& standardError) {
  std::string message = operation + " failed with status " + std::to_string(exitCode);
  if (!standardError.empty()) message += ": " + standardError;
  return message;
}

}  // namespace

HelperServiceStatus HelperServiceStatus::fromIsEnabled(std::string_view standardOutput,
                                                       std::string_view standardError) {
  // One word per unit asked about; the first line is ours.
  std::string_view word = trimmedWord(standardOutput);
  // The first trim has already dropped leading blank lines, so this cut finds the first line with
  // text in it. Without a newline, find gives npos and substr keeps everything. The second trim
  // removes what is left before the newline, such as '\r': "enabled\r\ndisabled\n" ends as
  // "enabled".
  word = trimmedWord(word.substr(0, word.find('\n')));
  if (word == "enabled" || word == "enabled-runtime") return of(Kind::enabled);
  if (word == "disabled") return of(Kind::notRegistered);
  if (word == "masked" || word == "masked-runtime") return of(Kind::requiresApproval);
  // With nothing on standard output, standard error is what tells a missing unit from another
  // failure.
  if (word.empty() || word == "not-found") {
    // "Failed to get unit file state for <unit>: No such file or directory."
    if (word == "not-found" || standardError.find("No such file or directory") != std::string_view::npos) {
      return of(Kind::notFound);
    }
    // Standard error stands in for the missing word here, so the text can be a whole message, or
    // empty when both streams were blank.
    return HelperServiceStatus{Kind::unknown, std::string(trimmedWord(standardError))};
  }
  return HelperServiceStatus{Kind::unknown, std::string(word)};
}

std::string_view describe(HelperServiceStatus::Kind kind) {
  switch (kind) {
    case HelperServiceStatus::Kind::notRegistered:
      return "notRegistered";
    case HelperServiceStatus::Kind::enabled:
      return "enabled";
    case HelperServiceStatus::Kind::requiresApproval:
      return "requiresApproval";
    case HelperServiceStatus::Kind::notFound:
      return "notFound";
    case HelperServiceStatus::Kind::startedByHand:
      return "startedByHand";
    case HelperServiceStatus::Kind::noServiceManager:
      return "noServiceManager";
    case HelperServiceStatus::Kind::unknown:
      // No default case, so a compiler can warn when a new Kind is not handled. A value outside
      // the enumerators also ends at the return below.
      break;
  }
  return "unknown";
}

// The base is built before the members, so changeMessage reads the strings before they are moved
// from. Moving them any earlier would empty the message. Exit status 1 with "Access denied" reads
// "systemctl enable failed with status 1: Access denied".
HelperServiceError::HelperServiceError(std::string operation, std::int32_t exitCode, std::string standardError)
    : std::runtime_error(changeMessage(operation, exitCode, standardError)),
      operation_(std::move(operation)),
      exitCode_(exitCode),
      standardError_(std::move(standardError)) {}

SystemdHelperServiceController::SystemdHelperServiceController(std::shared_ptr<ProcessRunner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options)) {}

SystemdHelperServiceController::Options SystemdHelperServiceController::standardOptions() {
  Options options;
  options.installedUnitFile = std::filesystem::path(EnvironmentVariables::RESOURCE_DIR) / options.unit;
  return options;
}

std::vector<std::string> SystemdHelperServiceController::statusCommand() const {
  std::vector<std::string> command{options_.systemctl};
  if (options_.root) command.push_back("--root=" + options_.root->string());
  command.push_back("is-enabled");
  command.push_back(options_.unit);
  return command;
}

// The order matters: the elevator comes first because it takes the systemctl command line as its
// arguments. With the default options, enabling unit U gives pkexec, systemctl, enable, --now, U.
// With root /img and no elevator it gives systemctl, --root=/img, enable, U.
std::vector<std::string> SystemdHelperServiceController::changeCommand(std::string_view verb,
                                                                       const std::string& unitOrPath) const {
  std::vector<std::string> command;
  if (!options_.elevator.empty()) command.push_back(options_.elevator);
  command.push_back(options_.systemctl);
  if (options_.root) {
    command.push_back("--root=" + options_.root->string());
  }
  command.emplace_back(verb);
  // Enabling starts the unit too; an image's units cannot be started.
  if (!options_.root && verb == "enable") command.push_back("--now");
  command.push_back(unitOrPath);
  return command;
}

std::vector<std::string> SystemdHelperServiceController::startTimeCommand() const {
  return {options_.systemctl, "show", options_.unit, "--property=ExecMainStartTimestamp", "--timestamp=unix"};
}

std::optional<std::chrono::system_clock::time_point> SystemdHelperServiceController::startTimeFrom(
    std::string_view output) {
  static constexpr std::string_view kPrefix = "ExecMainStartTimestamp=@";
  const std::string_view line = trimmedWord(output.substr(0, output.find('\n')));
  // The '@' is part of the prefix, so the empty value of a unit that has not run
  // ("ExecMainStartTimestamp=") fails here and gives none.
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = line.substr(kPrefix.size());
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // from_chars stops at the first character it cannot use and still reports success, so the end is
  // compared too: "170x" is refused, not read as 170. Missing digits and values out of range set
  // the error, and zero or less does not count as a start time.
  if (error != std::errc() || end != digits.data() + digits.size() || seconds <= 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

HelperServiceStatus SystemdHelperServiceController::status() {
  const auto command = statusCommand();
  // The first element is the program and the rest are its arguments. The vector holds at least the
  // systemctl path, so front() is valid.
  ProcessRequest request{command.front(), {command.begin() + 1, command.end()}};
  const ProcessResult result = runner_->run(request);
  return HelperServiceStatus::fromIsEnabled(result.stdout, result.stderr);
}

void SystemdHelperServiceController::register_() {
  std::string target = options_.unit;
  // Without an installed copy there is nothing to choose, and the status query is skipped.
  // Otherwise registering runs systemctl twice: once to read, once to enable.
  if (options_.installedUnitFile && status().kind == HelperServiceStatus::Kind::notFound) {
    // Under --root systemctl reads the path inside that root.
    const auto onDisk = options_.root ? *options_.root / options_.installedUnitFile->relative_path() : *options_.installedUnitFile;
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as absent, not throw. The
    // target then stays the unit's name, and systemctl's own failure is what gets reported.
    if (std::filesystem::is_regular_file(onDisk, error)) target = options_.installedUnitFile->string();
  }
  change("enable", target);
}

void SystemdHelperServiceController::restart() {
  if (options_.root && options_.elevator.empty()) return;
  change("restart", options_.unit);
}

bool SystemdHelperServiceController::systemdRuns() const {
  // relative_path() drops the leading slash; joining an absolute path with `/` would discard the
  // root. Root /img gives /img/run/systemd/system.
  const auto marker = options_.root ? *options_.root / options_.systemdRuntimeDirectory.relative_path()
                                    : options_.systemdRuntimeDirectory;
  std::error_code error;
  return std::filesystem::is_directory(marker, error);
}

std::optional<std::chrono::system_clock::time_point> SystemdHelperServiceController::runningSince() {
  // startTimeCommand() carries no --root, so it would answer for the running system, not for the
  // image.
  if (options_.root) return std::nullopt;
  const auto command = startTimeCommand();
  const ProcessResult result = runner_->run(ProcessRequest{command.front(), {command.begin() + 1, command.end()}});
  if (result.exitCode != 0) return std::nullopt;
  return startTimeFrom(result.stdout);
}

// The one place that turns a failed run into HelperServiceError. With an elevator, the exit code
// can be the elevator's own, and HelperSetupAdvice::registrationFailed relies on it being passed
// on unchanged.
void SystemdHelperServiceController::change(std::string_view verb, const std::string& unitOrPath) {
  const auto command = changeCommand(verb, unitOrPath);
  ProcessRequest request{command.front(), {command.begin() + 1, command.end()}};
  const ProcessResult result = runner_->run(request);
  if (result.exitCode != 0) throw HelperServiceError("systemctl " + std::string(verb), result.exitCode, result.stderr);
}

}  // namespace tolvane::app
