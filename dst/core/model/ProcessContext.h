#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A variable of the process environment at the moment it is asked; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// What path rules need to know about the running process: its environment, user, current and
// temporary directories, and the password database. `current()` reads the real process on every
// call; tests build one by hand.
struct ProcessContext {
  EnvironmentLookup environment;
  uid_t uid = 0;
  std::function<std::string()> currentDirectory;
  std::function<std::optional<std::string>(uid_t)> homeOfUid;
  std::function<std::optional<std::string>(std::string_view userName)> homeOfUser;
  // Where a per-user temporary folder may go: $TMPDIR when absolute, else /tmp.
  std::string temporaryDirectory;

  [[nodiscard]] static ProcessContext current();

  // The user's home: $HOME when it is an absolute path, else the password entry of `uid`.
  [[nodiscard]] std::optional<std::string> home() const;
};

// getenv, copied.
[[nodiscard]] std::optional<std::string> processEnvironmentValue(std::string_view name);
// The home folder in the password database; none when there is no entry or it has no home.
[[nodiscard]] std::optional<std::string> passwdHomeOfUid(uid_t uid);
[[nodiscard]] std::optional<std::string> passwdHomeOfUser(std::string_view userName);

}  // namespace tolvane
