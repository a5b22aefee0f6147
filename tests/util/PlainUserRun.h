#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

namespace tolvane::test {

// The user a root test run becomes so that file permissions apply (root passes every check).
inline constexpr uid_t kPlainUser = 65534;
inline constexpr gid_t kPlainGroup = 65534;

// Hands `path` and what is below it to the plain user when the test runs as root.
inline void giveToPlainUser(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  (void)::lchown(path.c_str(), kPlainUser, kPlainGroup);
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    (void)::lchown(entry.path().c_str(), kPlainUser, kPlainGroup);
  }
}

// Runs `body` in a child process, as the plain user when the test runs as root (else as the user
// it runs as), and returns the two numbers it gave back; none when the child died or could not
// drop its privileges.
inline std::optional<std::array<int, 2>> runAsPlainUser(const std::function<std::array<int, 2>()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kPlainGroup, kPlainGroup, kPlainGroup) != 0 ||
                             ::setresuid(kPlainUser, kPlainUser, kPlainUser) != 0)) {
      ::_exit(2);
    }
    const std::array<int, 2> result = body();
    const bool sent = ::write(channel[1], result.data(), sizeof result) == static_cast<ssize_t>(sizeof result);
    ::_exit(sent ? 0 : 3);
  }
  ::close(channel[1]);
  std::array<int, 2> result{};
  const bool received = ::read(channel[0], result.data(), sizeof result) == static_cast<ssize_t>(sizeof result);
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

}  // namespace tolvane::test
