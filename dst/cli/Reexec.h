#pragma once

#include "core/model/ProcessContext.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli {

// The user behind sudo.
struct InvokingUserIds {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool operator==(const InvokingUserIds&) const = default;
};

// The ids only when the real user id is 0, SUDO_UID is a decimal unsigned 32-bit number other
// than 0 and SUDO_GID a decimal unsigned 32-bit number; otherwise none.
[[nodiscard]] std::optional<InvokingUserIds> sudoInvokingUser(uid_t realUid, const EnvironmentLookup& environment);

// The running executable from /proc/self/exe (symbolic links resolved); none when unreadable.
[[nodiscard]] std::optional<std::string> currentExecutablePath();

// "/usr/bin/sudo" "-E" "-H" "-u" "#<uid>" "-g" "#<gid>" "--" <executable> <arguments...>
[[nodiscard]] std::vector<std::string> sudoReexecArguments(const InvokingUserIds& user, const std::string& executable,
                                                           const std::vector<std::string>& arguments);

inline constexpr const char* kSudoPath = "/usr/bin/sudo";

// Started as root through sudo: replaces the process with itself run as the invoking user, so
// the data directory and the mounted folders belong to that user. Returns only when the process
// goes on unchanged (not under sudo, or after printing why the re-run failed).
void reexecAsInvokingUser(int argc, char** argv);

}  // namespace tolvane::cli
