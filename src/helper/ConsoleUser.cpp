/*
 * Finds the user that helper processes act for, from a mount's owner or from environment
 * variables. A mount's uid option is preferred to the owner of its root, and the uid is then
 * looked up in the password database, under a deadline where the calling thread must not wait.
 * `addToEnvironment` passes the user on to a child process, and `fromEnvironment` reads the same
 * four TOLVANE_HELPER variables back.
 */
#include "helper/ConsoleUser.h"

#include "core/persistence/AppSupportLocator.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <vector>

namespace tolvane::helper {

std::string ConsoleUser::dataDirectory() const { return AppSupportLocator::dataDirectoryForHome(homeDirectory); }

std::optional<ConsoleUser> ConsoleUser::forUid(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit. Starting from 16384 bytes, six doublings reach the 1 MiB
  // limit; if that is still too small, `found` stays null and the user counts as missing.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  // The entry's strings point into `buffer`, so they are copied into the result before it goes.
  return ConsoleUser{found->pw_name ? found->pw_name : "", found->pw_uid, found->pw_gid, found->pw_dir};
}

std::optional<ConsoleUser> ConsoleUser::ownerOfMount(const std::optional<std::string>& uidOption, int rootFd) {
  const auto uid = ownerUidOfMount(uidOption, rootFd);
  return uid ? forUid(*uid) : std::nullopt;
}

std::optional<uid_t> ConsoleUser::ownerUidOfMount(const std::optional<std::string>& uidOption, int rootFd) {
  if (uidOption) {
    if (auto uid = parseUnsigned32(*uidOption)) return static_cast<uid_t>(*uid);
  }
  struct stat st {};
  if (rootFd < 0 || ::fstat(rootFd, &st) != 0) return std::nullopt;
  return st.st_uid;
}

OwnerLookup lookUpOwnerInTime(uid_t uid, const PasswordLookup& lookup, std::chrono::milliseconds timeout) {
  PasswordLookup ask = lookup ? lookup : PasswordLookup(&ConsoleUser::forUid);
  auto answer = LookupDeadline::run<std::optional<ConsoleUser>>([ask, uid] { return ask(uid); }, timeout);
  // The outer optional is empty when time ran out, the inner one when the database has no such
  // user; callers need the two kept apart.
  if (!answer) return OwnerLookup::noAnswer();
  return OwnerLookup(std::move(*answer));
}

std::optional<std::uint32_t> parseUnsigned32(const std::string& text) {
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A second sign is refused: "+42" gives 42, "++42" and "+-42" give none.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both checks are needed: "4294967296" overflows and sets the error, while "12a" parses as 12
  // but stops before the end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<ConsoleUser> ConsoleUser::fromEnvironment(const Environment& environment) {
  const auto name = environment.find("TOLVANE_HELPER_USER");
  const auto uid = environment.find("TOLVANE_HELPER_UID");
  const auto gid = environment.find("TOLVANE_HELPER_GID");
  const auto home = environment.find("TOLVANE_HELPER_HOME");
  if (name == environment.end() || uid == environment.end() || gid == environment.end() ||
      home == environment.end()) {
    return std::nullopt;
  }
  const auto uidValue = parseUnsigned32(uid->second);
  const auto gidValue = parseUnsigned32(gid->second);
  if (!uidValue || !gidValue) return std::nullopt;
  return ConsoleUser{name->second, *uidValue, *gidValue, home->second};
}

void ConsoleUser::addToEnvironment(Environment& environment) const {
  environment["TOLVANE_HELPER_USER"] = name;
  environment["TOLVANE_HELPER_UID"] = std::to_string(uid);
  environment["TOLVANE_HELPER_GID"] = std::to_string(gid);
  environment["TOLVANE_HELPER_HOME"] = homeDirectory;
  environment[std::string(AppSupportLocator::rootDirectoryOverrideKey)] = dataDirectory();
  environment["HOME"] = homeDirectory;
  environment["USER"] = name;
  environment["LOGNAME"] = name;
}

}  // namespace tolvane::helper
