#pragma once

#include "helper/LookupDeadline.h"
#include "util/Environment.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
  // The uid `ownerOfMount` looks up; none when neither tells.
  [[nodiscard]] static std::optional<uid_t> ownerUidOfMount(const std::optional<std::string>& uidOption, int rootFd);

  // TOLVANE_HELPER_USER, _UID, _GID and _HOME all present, the ids unsigned 32-bit decimals.
  [[nodiscard]] static std::optional<ConsoleUser> fromEnvironment(const Environment& environment);
  // Writes the user variables: TOLVANE_HELPER_USER, _UID, _GID, _HOME, TOLVANE_APP_SUPPORT_DIR,
  // HOME, USER and LOGNAME.
  void addToEnvironment(Environment& environment) const;

  friend bool operator==(const ConsoleUser&, const ConsoleUser&) = default;
};

// What the password database said about a user, if it said it in time. Behind NSS it may be
// LDAP or sssd over the network: a lookup on the guard's watch thread must not wait for it.
struct OwnerLookup {
  std::optional<ConsoleUser> user;  // none: the database has no such user (with a home)
  bool late = false;                // no answer in time: nothing is known

  OwnerLookup() = default;
  OwnerLookup(std::optional<ConsoleUser> found) : user(std::move(found)) {}  // NOLINT: an answer
  [[nodiscard]] static OwnerLookup noAnswer() {
    OwnerLookup lookup;
    lookup.late = true;
    return lookup;
  }
};

using PasswordLookup = std::function<std::optional<ConsoleUser>(uid_t uid)>;

// `lookup` (the password database when empty) of `uid` under the watch thread's look-up deadline
// (LookupDeadline): late when it does not answer within `timeout`.
[[nodiscard]] OwnerLookup lookUpOwnerInTime(uid_t uid, const PasswordLookup& lookup = {},
                                            std::chrono::milliseconds timeout = LookupDeadline::kDefaultTimeout);

// An unsigned 32-bit decimal ("+" allowed, no other sign, nothing else); none otherwise.
[[nodiscard]] std::optional<std::uint32_t> parseUnsigned32(const std::string& text);

}  // namespace tolvane::helper
