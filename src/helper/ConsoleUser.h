#pragma once

#include "util/Environment.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tolvane::helper {

// A process environment as names and values.
using Environment = EnvironmentMap;

// The user the helper's children act for. On this system that is the owner of the volume in
// question (the `uid=` option of its tmpfs, or the owner of its root), with name and home from
// the password database.
struct ConsoleUser {
  std::string name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string homeDirectory;

  // The user's data directory, by the same rule the user's own programs use.
  [[nodiscard]] std::string dataDirectory() const;

  // The password entry of `uid`; none without one or without a home directory.
  [[nodiscard]] static std::optional<ConsoleUser> forUid(uid_t uid);
  // The owner of a mount: `uidOption` (the tmpfs's "uid=" value) when it parses, else the owner
  // of the mount root open at `rootFd`.
  [[nodiscard]] static std::optional<ConsoleUser> ownerOfMount(const std::optional<std::string>& uidOption, int rootFd);

  // TOLVANE_HELPER_USER, _UID, _GID and _HOME all present, the ids unsigned 32-bit decimals.
  [[nodiscard]] static std::optional<ConsoleUser> fromEnvironment(const Environment& environment);
  // Writes the user variables: TOLVANE_HELPER_USER, _UID, _GID, _HOME, TOLVANE_APP_SUPPORT_DIR,
  // HOME, USER and LOGNAME.
  void addToEnvironment(Environment& environment) const;

  friend bool operator==(const ConsoleUser&, const ConsoleUser&) = default;
};

// An unsigned 32-bit decimal ("+" allowed, no other sign, nothing else); none otherwise.
[[nodiscard]] std::optional<std::uint32_t> parseUnsigned32(const std::string& text);

}  // namespace tolvane::helper
