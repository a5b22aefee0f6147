/*
 * Lets the tool, when started through sudo, carry on as the user who called sudo, so new files do
 * not end up owned by root. reexecAsInvokingUser reads that user's ids from the environment and
 * replaces the process with a sudo call of the same executable and arguments. If it returns, the
 * process goes on under its present ids.
 */
#include "cli/Reexec.h"

#include "cli/Terminal.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tolvane::cli {
namespace {

// Takes digits only, and only what fits 32 bits: "501" gives 501, while "", "-1", "12x" and
// "4294967296" give nothing.
std::optional<std::uint32_t> decimalUInt32(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<InvokingUserIds> sudoInvokingUser(uid_t realUid, const EnvironmentLookup& environment) {
  // The re-run process has a non-zero real uid and stops here, which keeps it from re-running
  // again.
  if (realUid != 0 || !environment) return std::nullopt;
  const auto uid = decimalUInt32(environment("SUDO_UID"));
  const auto gid = decimalUInt32(environment("SUDO_GID"));
  // With uid 0 the re-run would be root again and repeat itself.
  if (!uid || *uid == 0 || !gid) return std::nullopt;
  return InvokingUserIds{*uid, *gid};
}

std::optional<std::string> currentExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path.string();
}

std::vector<std::string> sudoReexecArguments(const InvokingUserIds& user, const std::string& executable,
                                             const std::vector<std::string>& arguments) {
  // "#" marks a numeric id for sudo, and "--" keeps the tool's own arguments from being read as
  // sudo options.
  std::vector<std::string> vector{kSudoPath, "-E", "-H", "-u", "#" + std::to_string(user.uid),
                                  "-g",      "#" + std::to_string(user.gid), "--", executable};
  vector.insert(vector.end(), arguments.begin(), arguments.end());
  return vector;
}

void reexecAsInvokingUser(int argc, char** argv) {
  const auto user = sudoInvokingUser(::getuid(), tolvane::processEnvironmentValue);
  if (!user) return;
  const auto executable = currentExecutablePath();
  if (!executable) {
    printError("warning: could not resolve the tolvane executable path; continuing as root, files will be owned by root");
    return;
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::vector<std::string> vector = sudoReexecArguments(*user, *executable, arguments);
  std::vector<char*> pointers;
  pointers.reserve(vector.size() + 1);
  // These pointers lead into the strings of `vector`, which must stay unchanged until execv.
  for (auto& argument : vector) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  ::execv(kSudoPath, pointers.data());
  // execv returns only on failure; errno is saved before building the message can change it.
  const int failure = errno;
  printError(std::string("warning: could not re-run as the invoking user (") + std::strerror(failure) +
             "); continuing as root, files will be owned by root");
}

}  // namespace tolvane::cli
