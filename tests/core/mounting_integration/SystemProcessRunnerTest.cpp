/*
 * Starts real child processes and checks what comes back: output, exit status, signals,
 * environment and open descriptors. Most tests go through `sh`, which gives a script to a new
 * SystemProcessRunner; those that need another program or their own reader build the runner
 * themselves. The last two drive ChildProcess directly, to see a child killed by a stop request
 * and by the end of its owner's scope.
 */
#include "core/mounting/ProcessRunnerError.h"
#include "core/mounting/SystemProcessRunner.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tolvane {
namespace {

const std::string kShell = "/bin/sh";

// Without an overlay the child gets the parent's environment as it is; an overlay adds to it or
// replaces single names.
ProcessResult sh(const std::string& script, const std::optional<EnvironmentOverlay>& environment = std::nullopt) {
  SystemProcessRunner runner;
  return runner.run({.executable = kShell, .arguments = {"-c", script}, .environment = environment});
}

// Both amounts are far above what a Linux pipe holds by default (64 KiB), so the child blocks in
// its writes until the runner reads.
TEST(SystemProcessRunner, SeveralMegabytesOnBothPipesArriveWhole) {
  // Standard error is filled first: a runner that read standard output to its end before touching
  // standard error would stall with the child.
  const auto result = sh("head -c 4000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o");
  EXPECT_EQ(result.exitCode, 0);
  // Sizes come first, because the searches below would also find no wrong character in an empty
  // text.
  ASSERT_EQ(result.stdout.size(), 5'000'000u);
  ASSERT_EQ(result.stderr.size(), 4'000'000u);
  EXPECT_EQ(result.stdout.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result.stderr.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(result.stdoutData, result.stdout);
}

TEST(SystemProcessRunner, ExitStatusWithoutOutputIsNoFailure) {
  const auto result = sh("exit 3");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.stdout, "");
  EXPECT_EQ(result.stderr, "");
  // No signal here is what tells a plain exit with 3 from a child that was killed.
  EXPECT_EQ(result.terminationSignal, std::nullopt);
}

TEST(SystemProcessRunner, TextIsTrimmedAndInvalidUtf8GivesEmptyTextButKeepsTheBytes) {
  // The octal escapes \303\251 are the bytes C3 A9, one "é". Only white space at the two ends
  // goes; the inner spaces stay, and `stdoutData` is not trimmed.
  const auto trimmed = sh("printf '  caf\\303\\251 au lait\\n\\n'; printf '\\tnote \\n' >&2");
  EXPECT_EQ(trimmed.stdout, "caf\xC3\xA9 au lait");
  EXPECT_EQ(trimmed.stderr, "note");
  EXPECT_EQ(trimmed.stdoutData, "  caf\xC3\xA9 au lait\n\n");

  // \377 is the byte FF, which never occurs in UTF-8. It empties the whole text of its own stream,
  // while standard error is decoded separately and keeps "fine".
  const auto invalid = sh("printf 'bad\\377name\\n'; printf 'fine' >&2");
  EXPECT_EQ(invalid.stdout, "");
  EXPECT_EQ(invalid.stdoutData, "bad\xFFname\n");
  EXPECT_EQ(invalid.stderr, "fine");
}

TEST(SystemProcessRunner, EnvironmentOverlayAddsAndReplacesAndNoneInherits) {
  ::setenv("TOLVANE_RUNNER_INHERITED", "from-parent", 1);
  ::setenv("TOLVANE_RUNNER_REPLACED", "old", 1);
  // An unset variable expands to nothing, so the bars show which of the three is missing:
  // "from-parent|old|" has no third value.
  const std::string script =
      "printf '%s|%s|%s' \"$TOLVANE_RUNNER_INHERITED\" \"$TOLVANE_RUNNER_REPLACED\" \"$TOLVANE_RUNNER_NEW\"";
  EXPECT_EQ(sh(script).stdout, "from-parent|old|");
  EXPECT_EQ(sh(script, EnvironmentOverlay{{"TOLVANE_RUNNER_NEW", "added"}, {"TOLVANE_RUNNER_REPLACED", "new"}}).stdout,
            "from-parent|new|added");
  // The replaced name appears once, not twice.
  EXPECT_EQ(sh("env | grep -c '^TOLVANE_RUNNER_REPLACED='", EnvironmentOverlay{{"TOLVANE_RUNNER_REPLACED", "new"}})
                .stdout,
            "1");
  ::unsetenv("TOLVANE_RUNNER_INHERITED");
  ::unsetenv("TOLVANE_RUNNER_REPLACED");
}

TEST(SystemProcessRunner, MissingProgramFailsWithTheLaunchError) {
  SystemProcessRunner runner;
  try {
    (void)runner.run({.executable = "/nonexistent/tolvane-no-such-program"});
    FAIL() << "expected a launch error";
  } catch (const ProcessRunnerError&) {
    // This handler stands before the one for `std::system_error`, so a read failure cannot pass as
    // a launch failure, even if its type derives from that class.
    FAIL() << "a launch failure is not a read failure";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(SystemProcessRunner, ChildEndedBySignalReportsTheSignalAndNeverSuccess) {
  // `$$` is the shell's own process id, so it ends itself before the last echo.
  const auto result = sh("echo before; kill -TERM $$; echo after");
  EXPECT_EQ(result.terminationSignal, SIGTERM);
  // Follows the shells' convention of 128 plus the signal number: SIGTERM is 15, which gives 143.
  EXPECT_EQ(result.exitCode, 128 + SIGTERM);
  EXPECT_EQ(result.stdout, "before");
}

TEST(SystemProcessRunner, FailingReaderOnStandardErrorFailsAfterTheChildEnded) {
  const auto marker = std::filesystem::temp_directory_path() / ("tolvane-runner-marker-" + std::to_string(::getpid()));
  // A marker left by an earlier run would make the final check pass without any waiting.
  std::filesystem::remove(marker);
  // Standard error fails at its first read, while standard output is read normally in chunks of up
  // to 64 KiB, with an empty chunk at its end. The child still has to sleep, write "more" and
  // create the marker after that failure.
  SystemProcessRunner runner([](int fd, ProcessOutputStream stream) -> std::optional<std::string> {
    if (stream == ProcessOutputStream::stderr_) throw std::system_error(EIO, std::generic_category(), "read");
    std::string chunk(0x10000, '\0');
    const auto n = ::read(fd, chunk.data(), chunk.size());
    chunk.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return chunk;
  });
  try {
    (void)runner.run({.executable = kShell,
                      .arguments = {"-c", "echo out; echo err >&2; sleep 0.2; echo more; : > '" + marker.string() + "'"}});
    FAIL() << "expected a read failure";
  } catch (const ProcessRunnerError& error) {
    EXPECT_EQ(error.stream(), ProcessOutputStream::stderr_);
    EXPECT_EQ(error.errorDescription(), "Could not read the command's stderr: " + std::error_code(EIO, std::generic_category()).message());
  }
  // The call came back only once the child had finished its work.
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

TEST(SystemProcessRunner, NoDescriptorButTheStandardOnesReachesTheChild) {
  const auto probe = std::filesystem::temp_directory_path() / ("tolvane-leak-probe-" + std::to_string(::getpid()));
  // Opened without close-on-exec on purpose, as a careless library might.
  const int leaky = ::open(probe.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(leaky, 0);
  // /proc/self is here the `ls` process, and its long listing shows the file behind each
  // descriptor. One that passed through both fork and exec would show up by the probe's name.
  const auto result = sh("ls -l /proc/self/fd/");
  ::close(leaky);
  std::filesystem::remove(probe);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdout.find("tolvane-leak-probe"), std::string::npos) << result.stdout;
}

TEST(SystemProcessRunner, ConcurrentCallsAreIndependent) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes an element of its own without a lock and
  // nothing moves in memory.
  std::vector<ProcessResult> results(4);
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&results, i] {
      results[i] = sh("head -c 300000 /dev/zero | tr '\\0' x >&2; echo " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].stdout, std::to_string(i));
    EXPECT_EQ(results[i].stderr.size(), 300000u);
  }
}

TEST(ChildProcess, StopKillsTheChildAndReapsIt) {
  auto child = platform::ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"30"}});
  std::stop_source stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  // The callback reports the end of the stream without reading, so only waiting for the child
  // remains. The sleep would last 30 seconds; the stop request after 100 ms cuts it short.
  const auto status = child.drainAndWait([](platform::OutputPipe, int) { return platform::PipeRead::endOfStream; },
                                         stop.get_token());
  stopper.join();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(child.hasEnded());
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // has waited for would still be found, so a failing call shows that it was reaped.
  EXPECT_NE(::kill(child.pid(), 0), 0);
}

TEST(ChildProcess, LettingGoOfARunningChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    auto child = platform::ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"30"},
                                                .standardOutput = platform::StreamMode::inherited,
                                                .standardError = platform::StreamMode::inherited});
    // The id is copied because `child` is gone after the block, where its destructor has to do the
    // work.
    pid = child.pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0);
  // ESRCH means that no such process exists, which rules out a call that failed for lack of
  // permission.
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tolvane
