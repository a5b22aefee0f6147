#pragma once

#include "core/mounting/PrivilegeError.h"
#include "platform/ProcessRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// One program with its arguments, as it will be run as root.
struct PrivilegedCommand {
  std::string path;
  std::vector<std::string> arguments;
};

// Runs one program as root: directly when this process is root, otherwise through "sudo -n" (it
// never prompts there), turning sudo's refusals into PrivilegeError. `authorize` makes sure sudo
// will not need a password in the middle of an operation.
class PrivilegedCommandRunner {
 public:
  static constexpr std::string_view kSudoPath = "/usr/bin/sudo";
  static constexpr std::string_view kPasswordPrompt = "tolvane needs administrator privileges. Password for %u: ";

  // Blocks while the user answers; true when sudo accepted the password. Safe from any thread.
  using PasswordPrompt = std::function<bool()>;

  PrivilegedCommandRunner(std::shared_ptr<ProcessRunner> processRunner, bool isRoot, PasswordPrompt promptForPassword)
      : processRunner_(std::move(processRunner)), isRoot_(isRoot), promptForPassword_(std::move(promptForPassword)) {}

  // The program's result, whatever its exit status (the caller decides). Throws PrivilegeError when
  // sudo refused, and what the process runner throws.
  [[nodiscard]] ProcessResult run(const std::string& path, const std::vector<std::string>& arguments) const;
  // The same in a process that is root, with descriptors of the caller passed to the program (sudo
  // would close them): throws std::logic_error in any other.
  [[nodiscard]] ProcessResult runAsRoot(const std::string& path, const std::vector<std::string>& arguments,
                                        const std::vector<platform::PassedDescriptor>& passed) const;

  // Root: nothing. Otherwise "sudo -n -v". When sudo refuses the user outright ("Sorry, user U may
  // not run sudo on H.", "... is not in the sudoers file") that refusal is thrown as it is, in
  // either mode and without a prompt. Otherwise, when it fails and `interactive`, the password
  // prompt, whose refusal throws PrivilegeError "sudo authentication failed" (a wrong password).
  // Not interactive, a failed validation is left to the commands that follow.
  void authorize(bool interactive) const;

  // Decides before any side effect whether `commands` can run: root, nothing; otherwise asks sudo,
  // without a password, whether it would run each exact command ("sudo -n -l <path> <arguments>";
  // a rule for some programs only can let "sudo -n -v" pass). When one is refused and
  // `interactive`, the password prompt once (its refusal throws "sudo authentication failed"), then
  // the same question again. A refusal that remains throws PrivilegeError: sudo's own sentence, or
  // "sudo does not allow <command> without a password" when sudo says nothing.
  void authorizeCommands(bool interactive, const std::vector<PrivilegedCommand>& commands) const;

  // "sudo -v -p <prompt>" on the process's own terminal (standard input, output and error are
  // inherited). True when sudo accepted; false when it did not or could not be started.
  [[nodiscard]] static bool interactiveSudoValidate();

  // The refusal rule applied after a run through sudo: a non-zero status whose standard error is
  // one of sudo's refusals ("sudo: " and a password, terminal or sudoers phrase; or the sudoers
  // sentences "Sorry, user ...", "... may not run sudo ..." and "... is not in the sudoers file"
  // that carry no prefix). The reason is the text without "sudo: " and without a final full stop.
  [[nodiscard]] static std::optional<PrivilegeError> sudoRefusal(const ProcessResult& result);

  [[nodiscard]] bool isRoot() const { return isRoot_; }
  [[nodiscard]] const std::shared_ptr<ProcessRunner>& processRunner() const { return processRunner_; }

 private:
  std::shared_ptr<ProcessRunner> processRunner_;
  bool isRoot_;
  PasswordPrompt promptForPassword_;
};

}  // namespace tolvane
