// The one spawner's options against real children: stream modes, process groups and sessions,
// passed descriptors, environments, the working directory, setup errors and termination.
#include "platform/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::OutputPipe;
using platform::PipeRead;
using platform::ProcessGrouping;
using platform::SpawnRequest;
using platform::StreamMode;

const std::string kShell = "/bin/sh";

// Returns an empty string when the link can't be read, so a descriptor that is not there shows up
// as a failed comparison and not as an exception.
std::string linkOf(const std::string& path) {
  std::error_code error;
  const auto target = fs::read_symlink(path, error);
  return error ? std::string() : target.string();
}

// Reads both pipes to their end and reaps the child: standard output and error as written.
struct Output {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// drainAndWait decides which pipe to read and when, and the callback does one read per call and
// reports how it went. stop and options are passed on unchanged, so tests of early stops and group
// kills can share this reader.
Output drain(ChildProcess& child, std::stop_token stop = {}, platform::DrainOptions options = {}) {
  Output output;
  output.status = child.drainAndWait(
      [&](OutputPipe pipe, int fd) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read counts as data although nothing was appended: it only asks to be
        // called again. Reporting failed here would lose the rest of the output to a stray signal.
        if (n < 0 && errno == EINTR) return PipeRead::data;
        if (n <= 0) return n == 0 ? PipeRead::endOfStream : PipeRead::failed;
        (pipe == OutputPipe::standardOutput ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
        return PipeRead::data;
      },
      stop, options);
  return output;
}

// Leaves the request's stream modes alone. Callers that look at out, such as environmentOf, rely
// on standard output being a pipe by default.
Output run(SpawnRequest request) {
  auto child = ChildProcess::spawn(request);
  return drain(child);
}

// The fields of /proc/<pid>/stat after the command name: state, parent, group, session.
struct ProcessIds {
  char state = '?';
  pid_t group = 0;
  pid_t session = 0;
};

std::optional<ProcessIds> idsOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so only the last
  // ')' surely ends it. From "42 (a) b) S 1 42 40" this leaves "S 1 42 40": state S, parent 1,
  // group 42, session 40.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  ProcessIds ids;
  // Read only to step over the field between the state and the group.
  pid_t parent = 0;
  fields >> ids.state >> parent >> ids.group >> ids.session;
  return ids;
}

// Gone, or a zombie no one has reaped yet (ours are reaped; a grandchild's reaper is not ours).
bool isGoneOrDead(pid_t pid) {
  // Polls for up to 500 times 10 ms, about five seconds: a kill takes effect a little after it is
  // sent, and a grandchild can't be waited for from here.
  for (int i = 0; i < 500; ++i) {
    const auto ids = idsOf(pid);
    if (!ids || ids->state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcessStreams, EachStandardStreamIsInheritedTheNullDeviceOrAPipe) {
  const TempDir temp("spawner-streams");
  for (const int number : {0, 1, 2}) {
    for (const StreamMode mode : {StreamMode::inherited, StreamMode::nullDevice, StreamMode::pipe}) {
      // The three modes of a stream share one report file; the shell's > empties it first, so what
      // is read below comes from the current child.
      const fs::path report = temp / ("fd" + std::to_string(number));
      // The shell's own descriptor, read by a child of it: the pipeline leaves the shell's as they are.
      SpawnRequest request{.executable = kShell,
                           .arguments = {"-c", "readlink /proc/$$/fd/" + std::to_string(number) + " | cat > '" +
                                                   report.string() + "'"},
                           .standardInput = StreamMode::nullDevice,
                           .standardOutput = StreamMode::nullDevice,
                           .standardError = StreamMode::nullDevice};
      (number == 0 ? request.standardInput : number == 1 ? request.standardOutput : request.standardError) = mode;
      auto child = ChildProcess::spawn(request);
      // The parent gets an end of its own only for the stream under test and only in pipe mode; in
      // the other eight of nine combinations each accessor must be negative.
      EXPECT_EQ(child.standardInput() >= 0, number == 0 && mode == StreamMode::pipe);
      EXPECT_EQ(child.pipe(OutputPipe::standardOutput) >= 0, number == 1 && mode == StreamMode::pipe);
      EXPECT_EQ(child.pipe(OutputPipe::standardError) >= 0, number == 2 && mode == StreamMode::pipe);
      // Called in every mode, so closing must also be accepted when there is no input pipe.
      child.closeStandardInput();
      EXPECT_EQ(drain(child).status.exitCode, 0);

      // Read only after the drain has reaped the shell, which waits for its pipeline, so the
      // report is complete by now.
      const std::string seen = readFile(report);
      const std::string ours = linkOf("/proc/self/fd/" + std::to_string(number));
      SCOPED_TRACE("stream " + std::to_string(number) + " mode " + std::to_string(static_cast<int>(mode)));
      switch (mode) {
        case StreamMode::inherited:
          EXPECT_EQ(seen, ours + "\n");
          break;
        case StreamMode::nullDevice:
          EXPECT_EQ(seen, "/dev/null\n");
          break;
        case StreamMode::pipe:
          EXPECT_TRUE(seen.starts_with("pipe:")) << seen;
          // A pipe's link text carries its own number, so the child's differs from ours even when
          // the tests themselves run with a pipe on this stream.
          EXPECT_NE(seen, ours + "\n");
          break;
      }
    }
  }
}

TEST(ChildProcessStreams, StandardInputPipeCarriesDataAndItsEnd) {
  auto child = ChildProcess::spawn({.executable = "/bin/cat", .standardInput = StreamMode::pipe});
  const std::string text = "through the pipe\n";
  // The text is 17 bytes, far below what a pipe holds, so a single write takes it whole and can't
  // block before anyone reads the output.
  ASSERT_EQ(::write(child.standardInput(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // cat ends only when it sees the end of its input. Without this close, drain would wait forever.
  child.closeStandardInput();
  const auto output = drain(child);
  EXPECT_EQ(output.status.exitCode, 0);
  EXPECT_EQ(output.out, text);
}

TEST(ChildProcessGrouping, ChildLeadsAGroupOrASessionOnlyWhenAsked) {
  const pid_t ourGroup = ::getpgrp();
  const pid_t ourSession = ::getsid(0);
  for (const auto grouping : {ProcessGrouping::callersGroup, ProcessGrouping::ownGroup, ProcessGrouping::ownSession}) {
    auto child = ChildProcess::spawn({.executable = "/bin/sleep",
                                      .arguments = {"30"},
                                      .standardOutput = StreamMode::nullDevice,
                                      .standardError = StreamMode::nullDevice,
                                      .grouping = grouping});
    // Read straight after spawn with no retry, so the group or session must already be in place
    // when spawn returns. The long sleep keeps the child alive for the look.
    const auto ids = idsOf(child.pid());
    ASSERT_TRUE(ids);
    switch (grouping) {
      case ProcessGrouping::callersGroup:
        EXPECT_EQ(ids->group, ourGroup);
        EXPECT_EQ(ids->session, ourSession);
        EXPECT_FALSE(child.hasGroup());
        // The child shares the test's own group here, so a signal that really went out would kill
        // the test runner too. signalGroup has to refuse and return false.
        EXPECT_FALSE(child.signalGroup(SIGKILL));
        break;
      case ProcessGrouping::ownGroup:
        EXPECT_EQ(ids->group, child.pid());
        EXPECT_EQ(ids->session, ourSession);
        break;
      case ProcessGrouping::ownSession:
        // A new session also brings a new group, so the child's pid shows up as both ids; with
        // ownGroup the session stays ours.
        EXPECT_EQ(ids->group, child.pid());
        EXPECT_EQ(ids->session, child.pid());
        break;
    }
    EXPECT_EQ(child.terminate(5s).signal, SIGTERM);
  }
}

TEST(ChildProcessGrouping, SignallingTheGroupReachesWhatTheChildStarted) {
  for (const auto grouping : {ProcessGrouping::ownGroup, ProcessGrouping::ownSession}) {
    // The shell prints the pid of its background sleep and then waits, so parent and grandchild
    // are both alive, and in one group, when the signal is sent.
    auto child = ChildProcess::spawn({.executable = kShell,
                                      .arguments = {"-c", "sleep 30 & echo $!; wait"},
                                      .standardError = StreamMode::nullDevice,
                                      .grouping = grouping});
    // Read byte by byte up to the newline, not to the end of the stream: the sleep holds the
    // pipe's other end too, so the end would not come for 30 seconds.
    std::string line;
    char c = 0;
    while (::read(child.pipe(OutputPipe::standardOutput), &c, 1) == 1 && c != '\n') line += c;
    const pid_t grandchild = std::stoi(line);
    ASSERT_TRUE(child.signalGroup(SIGKILL));
    EXPECT_EQ(child.wait().signal, SIGKILL);
    EXPECT_FALSE(child.signalGroup(SIGKILL)) << "no signal after the reap: the group's id may be reused";
    EXPECT_TRUE(isGoneOrDead(grandchild));
  }
}

TEST(ChildProcessDescriptors, PassedDescriptorsArriveAtTheirNumbersAndNothingElse) {
  const TempDir temp("spawner-passed");
  const fs::path first = temp / "first";
  const fs::path second = temp / "second";
  // Opened without close-on-exec, as a careless library might: only the passed ones may arrive.
  platform::UniqueFd a(::open(first.c_str(), O_RDWR | O_CREAT, 0600));
  platform::UniqueFd b(::open(second.c_str(), O_RDWR | O_CREAT, 0600));
  platform::UniqueFd stray(::open((temp / "stray").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(a && b && stray);
  // A source that already sits at its number in the child (a dup2 onto itself would keep
  // close-on-exec set).
  platform::UniqueFd sameNumber(::fcntl(b.get(), F_DUPFD, 40));
  ASSERT_TRUE(sameNumber);
  const int number = sameNumber.get();

  auto child = ChildProcess::spawn({.executable = "/bin/sleep",
                                    .arguments = {"30"},
                                    .standardOutput = StreamMode::nullDevice,
                                    .standardError = StreamMode::nullDevice,
                                    .passedDescriptors = {{.descriptor = a.get(), .childNumber = 3},
                                                          {.descriptor = sameNumber.get(), .childNumber = number}}});
  // The new program holds files open for a moment while it starts (the dynamic loader reads its
  // cache and the C library): look again until that has passed. A leaked descriptor stays.
  const std::set<int> expected{0, 1, 2, 3, number};
  std::set<int> open;
  // Looks up to 100 times, 20 ms apart, about two seconds. If the sets never match, the last one
  // seen is what the check below reports.
  for (int look = 0; look < 100; ++look) {
    open.clear();
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
      open.insert(std::stoi(entry.path().filename().string()));
    }
    if (open == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(open, expected);
  const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd/";
  // The right numbers alone don't prove the right files, so the links are compared with the paths
  // opened above.
  EXPECT_EQ(linkOf(fds + "3"), first.string());
  EXPECT_EQ(linkOf(fds + std::to_string(number)), second.string());
  // The caller keeps its own descriptors.
  EXPECT_GE(::fcntl(a.get(), F_GETFD), 0);
  EXPECT_GE(::fcntl(sameNumber.get(), F_GETFD), 0);
  (void)child.terminate(5s);
}

TEST(ChildProcessDescriptors, BadPassedDescriptorsAreRefusedBeforeAnythingStarts) {
  platform::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  struct Case {
    std::vector<platform::PassedDescriptor> passed;
    int error;
  };
  // Child number 2 belongs to the standard streams, two descriptors can't both become number 4,
  // and -1 is no open descriptor. The first two are faults of the request (EINVAL), the third one
  // of the descriptor (EBADF).
  for (const auto& c : std::vector<Case>{
           {{{.descriptor = fd.get(), .childNumber = 2}}, EINVAL},
           {{{.descriptor = fd.get(), .childNumber = 4}, {.descriptor = fd.get(), .childNumber = 4}}, EINVAL},
           {{{.descriptor = -1, .childNumber = 3}}, EBADF},
       }) {
    try {
      (void)ChildProcess::spawn({.executable = "/bin/true", .passedDescriptors = c.passed});
      ADD_FAILURE() << "expected a refusal";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
    }
  }
}

std::vector<std::string> environmentOf(platform::ChildEnvironment environment) {
  // Named by its full path so that it can be found even when the child gets an empty environment.
  // It prints one variable per line.
  const auto output = run({.executable = "/usr/bin/env", .environment = std::move(environment)});
  std::vector<std::string> lines;
  std::istringstream in(output.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A count and not a yes or no, so that a variable handed over twice is noticed as well.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(ChildProcessEnvironment, InheritedOverlaidOrWhole) {
  ::setenv("TOLVANE_SPAWNER_KEPT", "parent", 1);
  ::setenv("TOLVANE_SPAWNER_REPLACED", "old", 1);

  const auto inherited = environmentOf({});
  EXPECT_EQ(countOf(inherited, "TOLVANE_SPAWNER_KEPT=parent"), 1u);
  EXPECT_EQ(countOf(inherited, "TOLVANE_SPAWNER_REPLACED=old"), 1u);

  // The overlay has to replace, not append: one line with the new value, none with the old, and
  // variables it doesn't mention stay as they were.
  const auto overlaid =
      environmentOf(platform::EnvironmentOverlay{{"TOLVANE_SPAWNER_REPLACED", "new"}, {"TOLVANE_SPAWNER_ADDED", "1"}});
  EXPECT_EQ(countOf(overlaid, "TOLVANE_SPAWNER_KEPT=parent"), 1u);
  EXPECT_EQ(countOf(overlaid, "TOLVANE_SPAWNER_REPLACED=new"), 1u);
  EXPECT_EQ(countOf(overlaid, "TOLVANE_SPAWNER_REPLACED=old"), 0u);
  EXPECT_EQ(countOf(overlaid, "TOLVANE_SPAWNER_ADDED=1"), 1u);

  // Compares the full list, so the spawner may neither add a variable nor change the order.
  EXPECT_EQ(environmentOf(platform::ChildEnvironment::whole({"ONLY=this", "AND=that"})),
            (std::vector<std::string>{"ONLY=this", "AND=that"}));
  // An empty whole environment means no variables at all, unlike the default {} above, which
  // inherits the parent's.
  EXPECT_EQ(environmentOf(platform::ChildEnvironment::whole({})), std::vector<std::string>{});

  ::unsetenv("TOLVANE_SPAWNER_KEPT");
  ::unsetenv("TOLVANE_SPAWNER_REPLACED");
}

TEST(ChildProcessSetup, ChildStartsInTheRootUnlessToldOtherwise) {
  const TempDir temp("spawner-cwd");
  EXPECT_EQ(run({.executable = "/bin/pwd"}).out, "/\n");
  EXPECT_EQ(run({.executable = "/bin/pwd", .workingDirectory = temp.path().string()}).out,
            temp.path().string() + "\n");
  // None keeps the caller's own.
  const auto ours = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked and before later tests run.
  fs::current_path(temp.path());
  // std::nullopt is not the same as leaving the field out: left out, the child starts in "/", as
  // the first check shows.
  const auto kept = run({.executable = "/bin/pwd", .workingDirectory = std::nullopt}).out;
  fs::current_path(ours);
  EXPECT_EQ(kept, temp.path().string() + "\n");
}

TEST(ChildProcessSetup, AFailingSetupStepSurfacesAndLeavesNoChild) {
  struct Case {
    SpawnRequest request;
    int error;
  };
  // A missing directory, a plain file used as a directory, and a missing program. Each must reach
  // the caller as a std::system_error with the step's own errno, even though the program was never
  // started.
  for (const auto& c : std::vector<Case>{
           {{.executable = "/bin/true", .workingDirectory = "/nonexistent/tolvane-spawner"}, ENOENT},
           {{.executable = "/bin/true", .workingDirectory = "/etc/hostname"}, ENOTDIR},
           {{.executable = "/nonexistent/tolvane-no-such-program"}, ENOENT},
       }) {
    try {
      (void)ChildProcess::spawn(c.request);
      ADD_FAILURE() << "expected a spawn failure for " << c.request.executable;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error) << error.what();
    }
    // Nothing was left behind to reap.
    siginfo_t info{};
    errno = 0;
    // With P_ALL, -1 and ECHILD mean that this process has no children, neither running nor
    // waiting to be reaped; a live child would give 0. That covers children of earlier tests too,
    // so each test has to reap its own.
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(ChildProcessTermination, TerminateGivesTheChildItsGraceThenKills) {
  // One that ends on SIGTERM by itself within the grace.
  auto polite = ChildProcess::spawn(
      {.executable = kShell, .arguments = {"-c", "trap 'exit 7' TERM; echo ready; while :; do sleep 0.05; done"}});
  char c = 0;
  // The first byte of "ready" arrives only after the trap is set. A SIGTERM sent earlier would end
  // the shell by signal and not with exit code 7.
  ASSERT_EQ(::read(polite.pipe(OutputPipe::standardOutput), &c, 1), 1);
  EXPECT_EQ(polite.terminate(30s), (platform::ExitStatus{7, std::nullopt}));

  // One that ignores it is killed once the grace has passed; its group goes with it.
  auto stubborn = ChildProcess::spawn(
      {.executable = kShell,
       .arguments = {"-c", "trap '' TERM; sleep 30 & echo $!; while :; do sleep 0.05; done"},
       .grouping = ProcessGrouping::ownGroup});
  // The pid is printed after the trap line, so having read it also proves that SIGTERM is already
  // being ignored. The sleep inherits that, which leaves SIGKILL to the group as the way to end
  // both.
  std::string line;
  while (::read(stubborn.pipe(OutputPipe::standardOutput), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  EXPECT_EQ(stubborn.terminate(200ms).signal, SIGKILL);
  EXPECT_TRUE(isGoneOrDead(grandchild));

  // One that has ended already is only reaped.
  auto done = ChildProcess::spawn({.executable = "/bin/true"});
  pollfd exit{done.exitDescriptor(), POLLIN, 0};
  // Waits until the child has ended without reaping it, so terminate meets a finished child and
  // must return its own exit code 0.
  ASSERT_EQ(::poll(&exit, 1, 30000), 1);
  EXPECT_EQ(done.terminate(30s).exitCode, 0);
}

TEST(ChildProcessTermination, StopWithGraceStillDrainsWhatTheChildSaysOnItsWayOut) {
  auto child = ChildProcess::spawn(
      {.executable = kShell,
       .arguments = {"-c", "trap 'echo bye; exit 3' TERM; echo ready; while :; do sleep 0.05; done"},
       .grouping = ProcessGrouping::ownGroup});
  std::stop_source stop;
  std::string seen;
  const auto status = child.drainAndWait(
      [&](OutputPipe pipe, int fd) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return PipeRead::endOfStream;
        // Standard error carries the shell's note on the sleep the group's SIGTERM ended.
        if (pipe == OutputPipe::standardError) return PipeRead::data;
        seen.append(buffer, static_cast<std::size_t>(n));
        // Compares all the text so far, so it works even if "ready" arrives in pieces. The stop is
        // requested from inside the callback, and drainAndWait has to keep calling it afterwards
        // or "bye" would be lost.
        if (seen == "ready\n") stop.request_stop();
        return PipeRead::data;
      },
      stop.get_token(), {.stopGrace = 30s});
  // Exit code 3 comes from the trap, which shows the child ended by itself within the grace and
  // was not killed.
  EXPECT_EQ(status, (platform::ExitStatus{3, std::nullopt}));
  EXPECT_EQ(seen, "ready\nbye\n");
}

TEST(ChildProcessTermination, KillingTheGroupOnExitFreesPipesAGrandchildHolds) {
  auto child = ChildProcess::spawn({.executable = kShell,
                                    .arguments = {"-c", "sleep 30 & echo $!"},
                                    .grouping = ProcessGrouping::ownGroup});
  // The shell exits at once while its sleep still holds the output pipe. Without killGroupOnExit
  // the drain would wait for the end of that pipe for about 30 seconds.
  const auto output = drain(child, {}, {.killGroupOnExit = true});
  EXPECT_EQ(output.status.exitCode, 0);
  // std::stoi throws on an empty string, so this must hold first; it stops by itself at the
  // newline after the pid.
  ASSERT_FALSE(output.out.empty());
  EXPECT_TRUE(isGoneOrDead(std::stoi(output.out)));
}

}  // namespace
}  // namespace tolvane::test
