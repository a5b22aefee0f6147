// The revealer's child against a real stand-in opener: the caller does not wait for it, and once
// it ends no zombie of ours is left.
#include "cli/CLIFileRevealer.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether this process has no child left, not even an unreaped one; waits a while for it.
bool noChildLeft() {
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(CLIFileRevealerChild, CallerDoesNotWaitAndTheOpenerIsReaped) {
  const TempDir temp("spawner-reveal");
  const fs::path gate = temp / "gate";
  const fs::path seen = temp / "seen";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The opener notes its folder, then waits until the test lets it end.
  const fs::path opener = temp / "opener";
  writeFile(opener, "#!/bin/sh\necho \"$1\" > '" + seen.string() + "'\nread line < '" + gate.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);

  cli::CLIFileRevealer revealer(RunEnvironment([](std::string_view) { return std::nullopt; }), opener.string());
  revealer.reveal((temp / "Work").string());

  // reveal came back while the opener waits on the gate; now let it end.
  for (int i = 0; i < 1000 && !fs::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readFile(seen), temp.path().string() + "\n");
  { std::ofstream(gate) << "go\n"; }
  EXPECT_TRUE(noChildLeft()) << "the opener was left a zombie";
}

TEST(CLIFileRevealerChild, NothingStartsInACommandLineTestRunAndAMissingOpenerIsIgnored) {
  cli::CLIFileRevealer testing(RunEnvironment([](std::string_view name) -> std::optional<std::string> {
                                 if (name == "CLI_TESTING") return "1";
                                 return std::nullopt;
                               }),
                               "/bin/false");
  testing.reveal("/tmp/x");
  cli::CLIFileRevealer missing(RunEnvironment([](std::string_view) { return std::nullopt; }),
                               "/nonexistent/tolvane-no-opener");
  missing.reveal("/tmp/x");
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tolvane::test
