#include "core/mounting/PrivilegedCommandRunner.h"

#include "platform/ChildProcess.h"

#include <array>
#include <stdexcept>

namespace tolvane {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

constexpr std::string_view kSudoPrefix = "sudo: ";

// sudo's answers that no password changes: the user may not run sudo, or not this command.
bool isUserRefusal(const ProcessResult& result) {
  if (result.exitCode == 0) return false;
  const std::string_view text = result.stderr;
  return contains(text, "may not run sudo") || contains(text, "is not in the sudoers file") ||
         contains(text, "is not allowed to execute");
}

}  // namespace

std::optional<PrivilegeError> PrivilegedCommandRunner::sudoRefusal(const ProcessResult& result) {
  if (result.exitCode == 0) return std::nullopt;
  std::string_view text = result.stderr;
  constexpr std::array<std::string_view, 4> kPrefixedPhrases = {"a password is required", "a terminal is required",
                                                                "is not in the sudoers file", "is not allowed to execute"};
  bool refused = false;
  if (startsWith(text, kSudoPrefix)) {
    for (auto phrase : kPrefixedPhrases) refused = refused || contains(text, phrase);
  }
  // sudo writes its sudoers refusals without the prefix: "Sorry, user U may not run sudo on H.",
  // "Sorry, user U is not allowed to execute '...' as root on H." and "U is not in the sudoers file."
  refused = refused || startsWith(text, "Sorry, user ") || contains(text, "may not run sudo") ||
            contains(text, "is not in the sudoers file");
  if (!refused) return std::nullopt;
  if (startsWith(text, kSudoPrefix)) text.remove_prefix(kSudoPrefix.size());
  // The user text adds its own full stop after the reason.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return PrivilegeError::unavailable(std::string(text));
}

ProcessResult PrivilegedCommandRunner::run(const std::string& path, const std::vector<std::string>& arguments) const {
  if (isRoot_) return processRunner_->run({.executable = path, .arguments = arguments});
  std::vector<std::string> sudoArguments = {"-n", path};
  sudoArguments.insert(sudoArguments.end(), arguments.begin(), arguments.end());
  ProcessResult result = processRunner_->run({.executable = std::string(kSudoPath), .arguments = sudoArguments});
  if (auto refusal = sudoRefusal(result)) throw *refusal;
  return result;
}

ProcessResult PrivilegedCommandRunner::runAsRoot(const std::string& path, const std::vector<std::string>& arguments,
                                                 const std::vector<platform::PassedDescriptor>& passed) const {
  if (!isRoot_) throw std::logic_error("passing descriptors to a program needs a process that is root");
  return processRunner_->run({.executable = path, .arguments = arguments, .passedDescriptors = passed});
}

void PrivilegedCommandRunner::authorize(bool interactive) const {
  if (isRoot_) return;
  const ProcessResult result = processRunner_->run({.executable = std::string(kSudoPath), .arguments = {"-n", "-v"}});
  if (result.exitCode == 0) return;
  // A user sudo refuses outright is told so now, with sudo's own sentence: asking for a password
  // would not help, and the later "sudo -n <command>" would only say that a password is required.
  if (isUserRefusal(result)) throw *sudoRefusal(result);
  if (!interactive) return;
  if (promptForPassword_ && promptForPassword_()) return;
  throw PrivilegeError::unavailable("sudo authentication failed");
}

namespace {

// The first command sudo would not run without a password, as the refusal to throw.
std::optional<PrivilegeError> firstRefusal(ProcessRunner& runner, const std::vector<PrivilegedCommand>& commands) {
  for (const PrivilegedCommand& command : commands) {
    std::vector<std::string> arguments = {"-n", "-l", command.path};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    const ProcessResult result =
        runner.run({.executable = std::string(PrivilegedCommandRunner::kSudoPath), .arguments = arguments});
    if (result.exitCode == 0) continue;
    if (auto refusal = PrivilegedCommandRunner::sudoRefusal(result)) return refusal;
    std::string line = command.path;
    for (const std::string& argument : command.arguments) line += " " + argument;
    return PrivilegeError::unavailable("sudo does not allow " + line + " without a password");
  }
  return std::nullopt;
}

}  // namespace

void PrivilegedCommandRunner::authorizeCommands(bool interactive, const std::vector<PrivilegedCommand>& commands) const {
  if (isRoot_) return;
  auto refusal = firstRefusal(*processRunner_, commands);
  if (!refusal) return;
  if (!interactive) throw *refusal;
  if (!promptForPassword_ || !promptForPassword_()) throw PrivilegeError::unavailable("sudo authentication failed");
  refusal = firstRefusal(*processRunner_, commands);
  if (refusal) throw *refusal;
}

bool PrivilegedCommandRunner::interactiveSudoValidate() {
  try {
    platform::SpawnRequest request;
    request.executable = std::string(kSudoPath);
    request.arguments = {"-v", "-p", std::string(kPasswordPrompt)};
    request.standardOutput = platform::StreamMode::inherited;
    request.standardError = platform::StreamMode::inherited;
    auto child = platform::ChildProcess::spawn(request);
    return child.wait().exitCode == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tolvane
