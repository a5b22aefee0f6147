#include "app/state/HelperServiceController.h"

#include "core/model/BuildSettings.h"

#include <utility>

namespace tolvane::app {
namespace {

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
  word = trimmedWord(word.substr(0, word.find('\n')));
  if (word == "enabled" || word == "enabled-runtime") return of(Kind::enabled);
  if (word == "disabled") return of(Kind::notRegistered);
  if (word == "masked" || word == "masked-runtime") return of(Kind::requiresApproval);
  if (word.empty() || word == "not-found") {
    // "Failed to get unit file state for <unit>: No such file or directory."
    if (word == "not-found" || standardError.find("No such file or directory") != std::string_view::npos) {
      return of(Kind::notFound);
    }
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
    case HelperServiceStatus::Kind::unknown:
      break;
  }
  return "unknown";
}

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

std::vector<std::string> SystemdHelperServiceController::changeCommand(std::string_view verb,
                                                                       const std::string& unitOrPath) const {
  std::vector<std::string> command;
  if (!options_.elevator.empty()) command.push_back(options_.elevator);
  command.push_back(options_.systemctl);
  if (options_.root) {
    command.push_back("--root=" + options_.root->string());
  }
  command.emplace_back(verb);
  if (!options_.root) command.push_back("--now");
  command.push_back(unitOrPath);
  return command;
}

HelperServiceStatus SystemdHelperServiceController::status() {
  const auto command = statusCommand();
  ProcessRequest request{command.front(), {command.begin() + 1, command.end()}};
  const ProcessResult result = runner_->run(request);
  return HelperServiceStatus::fromIsEnabled(result.stdout, result.stderr);
}

void SystemdHelperServiceController::register_() {
  std::string target = options_.unit;
  if (options_.installedUnitFile && status().kind == HelperServiceStatus::Kind::notFound) {
    // Under --root systemctl reads the path inside that root.
    const auto onDisk = options_.root ? *options_.root / options_.installedUnitFile->relative_path() : *options_.installedUnitFile;
    std::error_code error;
    if (std::filesystem::is_regular_file(onDisk, error)) target = options_.installedUnitFile->string();
  }
  change("enable", target);
}

void SystemdHelperServiceController::unregister() { change("disable", options_.unit); }

void SystemdHelperServiceController::change(std::string_view verb, const std::string& unitOrPath) {
  const auto command = changeCommand(verb, unitOrPath);
  ProcessRequest request{command.front(), {command.begin() + 1, command.end()}};
  const ProcessResult result = runner_->run(request);
  if (result.exitCode != 0) throw HelperServiceError("systemctl " + std::string(verb), result.exitCode, result.stderr);
}

}  // namespace tolvane::app
