/*
 * Connects the process context to the real system. `current()` stores the lookup functions
 * themselves, so environment, directory and home are read when asked for, while the uid and the
 * temporary directory are fixed at that call. Both password lookups share one buffer-growing
 * helper.
 */
#include "core/model/ProcessContext.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tolvane {
namespace {

std::optional<std::string> homeOf(const passwd* entry) {
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return std::nullopt;
  return std::string(entry->pw_dir);
}

// Runs a getpw*_r style lookup, whose strings live in `buffer`; the home is copied out before that
// buffer is freed.
template <typename Lookup>
std::optional<std::string> withPasswdBuffer(Lookup lookup) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The system may give no size hint (-1), hence the 4096 fallback.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &result);
    // From 4096 the buffer doubles at most eight times, to 1048576 bytes; a further ERANGE then
    // counts as an error and gives none.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return std::nullopt;
    // A missing entry is reported as success with a null `result`, which `homeOf` turns into none.
    return homeOf(result);
  }
}

std::string realCurrentDirectory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  if (error) throw std::system_error(error, "cannot read the current directory");
  return path.string();
}

}  // namespace

std::optional<std::string> processEnvironmentValue(std::string_view name) {
  // getenv needs a terminated string, which a view does not guarantee.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwdHomeOfUid(uid_t uid) {
  return withPasswdBuffer([uid](passwd* entry, char* buffer, std::size_t size, passwd** result) {
    return getpwuid_r(uid, entry, buffer, size, result);
  });
}

std::optional<std::string> passwdHomeOfUser(std::string_view userName) {
  const std::string name(userName);
  return withPasswdBuffer([&name](passwd* entry, char* buffer, std::size_t size, passwd** result) {
    return getpwnam_r(name.c_str(), entry, buffer, size, result);
  });
}

ProcessContext ProcessContext::current() {
  ProcessContext context;
  context.environment = processEnvironmentValue;
  context.uid = getuid();
  context.currentDirectory = realCurrentDirectory;
  context.homeOfUid = passwdHomeOfUid;
  context.homeOfUser = passwdHomeOfUser;
  const auto tmpdir = processEnvironmentValue("TMPDIR");
  // A relative or empty TMPDIR is ignored: "tmp" gives "/tmp".
  context.temporaryDirectory = tmpdir && tmpdir->starts_with('/') ? *tmpdir : "/tmp";
  return context;
}

std::optional<std::string> ProcessContext::home() const {
  // An unset, empty or relative HOME falls through to the password entry.
  if (auto home = environment("HOME"); home && home->starts_with('/')) return home;
  return homeOfUid(uid);
}

}  // namespace tolvane
