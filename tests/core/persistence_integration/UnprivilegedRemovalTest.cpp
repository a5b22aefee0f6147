#include "core/persistence/SupportContainerCleanup.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child that has dropped root for the nobody user; returns the child's
// exit status and what it wrote to the pipe it was given.
std::pair<int, std::string> runAsNobody(const std::function<int(int out)>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
    int status = 91;
    try {
      status = body(pipeFds[1]);
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

void say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

int runArgv(const std::vector<std::string>& argv) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A container owned by root cannot be removed by its user; the privileged fallback is asked to
// remove it, and the argument vector it is given removes it without touching what symlinks in
// it point to.
TEST(UnprivilegedRemoval, APermissionRefusalGoesToThePrivilegedRemover) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path container = dir / "sync/Work-3F2504E0-4F89-41D3-9A0C-0305E82C3301.noindex";
  writeFile(container / "snapshot/notes.txt", "content");
  writeFile(dir / "outside/keep.txt", "precious");
  fs::create_directory_symlink(dir / "outside", container / "snapshot/link");
  const Timestamp now = nowTimestamp();

  const auto [status, output] = runAsNobody([&](int out) {
    try {
      (void)SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "recovered", "Work", now);
      return 10;  // removed without privileges: the test set-up is wrong
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::permission_denied) return 11;
    }
    std::string asked;
    const auto outcome = SupportContainerCleanup::cleanUpOrQuarantine(
        container, dir / "recovered", "Work", now, ContainerFileOperations::live(),
        [&](const fs::path& folder) { asked = folder.string(); });
    if (outcome != SupportContainerCleanup::Outcome::removed()) return 12;
    say(out, asked);
    return 0;
  });
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, container.string());
  ASSERT_TRUE(fs::exists(container));  // the unprivileged attempt removed nothing it could not

  EXPECT_EQ(runArgv(SupportContainerCleanup::privilegedRemovalCommand(container.string() + "/")), 0);
  EXPECT_FALSE(fs::exists(container));
  EXPECT_EQ(test::readFile(dir / "outside/keep.txt"), "precious");
}

}  // namespace
}  // namespace tolvane
