/*
 * Drives the prompt that asks what to do with processes still using a volume. lsof is replaced by
 * scripted listings, written as its field output and parsed by VolumeUsageInspector; keys come
 * from a script, while the terminal modes are real ones on a pseudo-terminal. The prompt works in
 * rounds: list the holders, print the block if it changed, read one key or time out, then act on
 * it. The fixture records printed text, signals and read timeouts for the tests to compare.
 * Listings must be set up before resolve runs.
 */
#include "cli/BusyVolumePrompt.h"

#include "async/ManualExecutor.h"
#include "async/Task.h"
#include "support/RecordingProcessRunner.h"
#include "core/mounting/VolumeUsageInspector.h"
#include "support/TerminalMode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace tolvane::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kMountPath = "/tmp/busy-prompt/Work";

VolumeProcess holder(std::int32_t pid, std::string command, std::vector<std::string> openFiles,
                     std::vector<std::string> workingDirectories = {}) {
  return VolumeProcess{pid, std::move(command), std::move(openFiles), std::move(workingDirectories)};
}

// lsof's field output for a list of holders, as the inspector parses it.
std::string lsofOutput(const std::vector<VolumeProcess>& holders) {
  std::string out;
  for (const auto& h : holders) {
    // Holder 4242 with one open file gives the lines p4242, cvim, f3 and n followed by the path.
    // The first letter names the field, and cwd in place of a number marks a working directory.
    out += "p" + std::to_string(h.pid) + "\nc" + h.command + "\n";
    for (const auto& dir : h.workingDirectories) out += "fcwd\nn" + dir + "\n";
    int fd = 3;
    for (const auto& file : h.openFiles) out += "f" + std::to_string(fd++) + "\nn" + file + "\n";
  }
  return out;
}

// Scripted keys, one per read; a read past the script records it and cancels, so a faulty loop
// ends instead of spinning. Each read also notes the terminal's local flags at that moment.
class ScriptedInput final : public TerminalInputProviding {
 public:
  ScriptedInput(int fd, std::vector<std::optional<std::string>> keys) : fd_(fd), keys_(keys.begin(), keys.end()) {}
  [[nodiscard]] int fileDescriptor() const override { return fd_; }
  [[nodiscard]] std::optional<std::string> readKey(std::chrono::milliseconds timeout) const override {
    std::lock_guard lock(mutex_);
    timeouts_.push_back(timeout);
    termios now{};
    // Zero stands for a descriptor whose attributes cannot be read, such as one that is no
    // terminal.
    flagsDuringRead_.push_back(::tcgetattr(fd_, &now) == 0 ? now.c_lflag : 0);
    if (keys_.empty()) {
      overrun_ = true;
      return "c";
    }
    // A scripted nullopt plays a read that timed out without a key; the timeout is recorded but
    // not waited for.
    auto key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void restoreTerminalAttributes(const termios& saved) const override { ::tcsetattr(fd_, TCSANOW, &saved); }

  [[nodiscard]] std::vector<std::chrono::milliseconds> timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  [[nodiscard]] std::vector<tcflag_t> flagsDuringRead() const {
    std::lock_guard lock(mutex_);
    return flagsDuringRead_;
  }
  [[nodiscard]] bool overrun() const {
    std::lock_guard lock(mutex_);
    return overrun_;
  }

 private:
  int fd_;
  // readKey is const in the interface, so the script and the records are mutable, and the mutex
  // guards them if reads and checks happen on different threads.
  mutable std::mutex mutex_;
  mutable std::deque<std::optional<std::string>> keys_;
  mutable std::vector<std::chrono::milliseconds> timeouts_;
  mutable std::vector<tcflag_t> flagsDuringRead_;
  mutable bool overrun_ = false;
};

class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::system_error(errno, std::generic_category());
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  [[nodiscard]] int slave() const { return slave_; }
  [[nodiscard]] tcflag_t localFlags() const { return test::localFlagsOf(slave_); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

struct SignalCall {
  std::vector<std::int32_t> pids;
  int signal = 0;
  bool operator==(const SignalCall&) const = default;
};

// One resolver over a scripted input, holder lists that follow one another listing by listing
// (the last repeats), a recording signal sender and a recording emitter.
class BusyPrompt : public ::testing::Test {
 protected:
  void script(std::vector<std::vector<VolumeProcess>> listings) {
    runner_->respondWith([listings = std::move(listings), this](const RecordingProcessRunner::Call&) {
      std::lock_guard lock(mutex_);
      // With four listings the calls use entries 0, 1, 2, 3 and then 3 again. At least one listing
      // is needed, as size() - 1 wraps around for an empty list. The count carries on over a later
      // script call, so a case that replays several listings resets listingCount_ first.
      const auto index = std::min(listingCount_++, listings.size() - 1);
      ProcessResult result;
      result.stdoutData = lsofOutput(listings[index]);
      // lsof exits with 1 when it finds nothing, so an empty listing has to look like that and not
      // like a success.
      result.exitCode = listings[index].empty() ? 1 : 0;
      return result;
    });
  }

  // lsof through the recording runner, as the tool's listing runs it.
  frontend::HolderListing lsofListing() const {
    return [inspector = VolumeUsageInspector(runner_, ::getpid())](const std::string& mountPath) {
      return inspector.processesUsing(mountPath);
    };
  }

  BusyVolumeOutcome resolve(bool force, int fd, std::vector<std::optional<std::string>> keys, bool canRedraw = true) {
    input_ = std::make_shared<ScriptedInput>(fd, std::move(keys));
    CLIBusyResolver resolver(
        force, lsofListing(), input_,
        [this](const std::vector<std::int32_t>& pids, int signal) {
          signals_.push_back({pids, signal});
          return std::vector<std::int32_t>{};
        },
        std::chrono::milliseconds(1000), [this](std::string_view text) { emitted_.emplace_back(text); }, canRedraw);
    const Volume volume(Uuid::random(), VolumeSize{64}, kMountPath, std::string("Work"));
    // The callable holds resolver and volume by reference; both are still alive while runUntilIdle
    // runs the prompt.
    auto task = async::start(executor_, [&] { return resolver.resolve(volume); });
    // No clock is advanced: the poll interval is passed to readKey as its timeout, and the
    // scripted input answers at once.
    executor_.runUntilIdle();
    if (!task.isReady()) throw std::logic_error("the prompt did not finish");
    EXPECT_FALSE(input_->overrun()) << "the prompt read more keys than scripted";
    return task.result();
  }

  [[nodiscard]] std::size_t listings() const { return runner_->calls().size(); }

  async::ManualExecutor executor_;
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  std::shared_ptr<ScriptedInput> input_;
  std::vector<SignalCall> signals_;
  std::vector<std::string> emitted_;
  std::mutex mutex_;
  std::size_t listingCount_ = 0;
};

const std::vector<VolumeProcess> kTwo = {holder(4242, "vim", {"/tmp/busy-prompt/Work/a.txt"}),
                                         holder(4343, "bash", {}, {"/tmp/busy-prompt/Work"})};
const std::vector<VolumeProcess> kOne = {holder(4343, "bash", {}, {"/tmp/busy-prompt/Work"})};

std::string block(const std::vector<VolumeProcess>& holders) {
  std::string text;
  // Lines are joined without a newline at the end, because the prompt emits the block as one text
  // in that form.
  for (const auto& line : CLIBusyResolver::renderHolders(holders, "Work")) text += (text.empty() ? "" : "\n") + line;
  return text;
}

TEST(BusyPromptText, HolderBlockListsOpenFilesOrTheWorkingDirectory) {
  // vim has open files as well as a working directory, and only the files are shown; bash has just
  // the directory, which is shown without its path.
  const auto lines = CLIBusyResolver::renderHolders(
      {holder(12, "vim", {"/v/a.txt", "/v/b.txt"}, {"/v"}), holder(7, "bash", {}, {"/v/sub"})}, "Caf\u00E9");
  EXPECT_THAT(lines, ElementsAre("2 process(es) are using \u201CCaf\u00E9\u201D:", "\u2022 vim (12):",
                                 "    - Opened file: /v/a.txt", "    - Opened file: /v/b.txt", "\u2022 bash (7):",
                                 "    - Current directory in volume", "[q]uit all / [i]gnore / [c]ancel"));
}

TEST(BusyPromptText, OtherLines) {
  EXPECT_EQ(CLIBusyResolver::ignoringLine(3, "Work"),
            "Ignoring 3 process(es) holding \u201CWork\u201D (stdin is not a terminal).");
  // Moves the cursor up 12 lines, returns to the first column and clears to the end of the screen,
  // so the argument must be the line count of the block being replaced.
  EXPECT_EQ(CLIBusyResolver::redrawPrefix(12), "\x1b[12A\r\x1b[J");
  EXPECT_EQ(CLIBusyResolver::kIdleLine, "All files are now idle, proceeding to save the snapshot...");
}

TEST_F(BusyPrompt, ForceListsAndPrintsNothing) {
  script({kTwo});
  Pty pty;
  EXPECT_EQ(resolve(true, pty.slave(), {}), BusyVolumeOutcome::clear);
  // Force returns before the first listing, so the two scripted holders change nothing.
  EXPECT_EQ(listings(), 0u);
  EXPECT_THAT(emitted_, IsEmpty());
  EXPECT_THAT(input_->timeouts(), IsEmpty());
}

TEST_F(BusyPrompt, WithoutATerminalHoldersAreIgnoredWithOneLineAndNoKeyIsRead) {
  struct Case {
    const char* what;
    std::vector<VolumeProcess> holders;
    bool listingFails;
    std::vector<std::string> expected;
  };
  // Without a terminal nobody can answer, so each case ends as clear after a single listing. A
  // failed listing names no holders and prints nothing, just like an empty one.
  const std::vector<Case> cases = {
      {.what = "two holders",
       .holders = kTwo,
       .listingFails = false,
       .expected = {"Ignoring 2 process(es) holding \u201CWork\u201D (stdin is not a terminal)."}},
      {.what = "nobody", .holders = {}, .listingFails = false, .expected = {}},
      {.what = "lsof cannot start", .holders = kTwo, .listingFails = true, .expected = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emitted_.clear();
    runner_ = std::make_shared<RecordingProcessRunner>();
    if (c.listingFails) {
      runner_->enqueueError(std::system_error(ENOENT, std::generic_category(), "lsof"));
    } else {
      script({c.holders});
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(resolve(false, devNull, {}), BusyVolumeOutcome::clear);
    ::close(devNull);
    EXPECT_EQ(emitted_, c.expected);
    EXPECT_EQ(listings(), 1u);
    EXPECT_THAT(input_->timeouts(), IsEmpty());
    ASSERT_EQ(runner_->calls().size(), 1u);
    EXPECT_EQ(runner_->calls()[0].executable, "/usr/bin/lsof");
    EXPECT_EQ(runner_->calls()[0].arguments, VolumeUsageInspector::arguments(std::string(kMountPath)));
  }
}

TEST_F(BusyPrompt, InATerminalWithNobodyHoldingItSaysIdleOnceAndGoesOn) {
  script({{}});
  Pty pty;
  EXPECT_EQ(resolve(false, pty.slave(), {}), BusyVolumeOutcome::clear);
  EXPECT_THAT(emitted_, ElementsAre(std::string(CLIBusyResolver::kIdleLine)));
  EXPECT_THAT(input_->timeouts(), IsEmpty());
  // Line mode and echo are both on again, so whatever uses the terminal next finds it as it was.
  EXPECT_EQ(pty.localFlags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPrompt, AFailedListingInATerminalCountsAsNobody) {
  runner_->enqueueError(std::system_error(ENOENT, std::generic_category(), "lsof"));
  Pty pty;
  EXPECT_EQ(resolve(false, pty.slave(), {}), BusyVolumeOutcome::clear);
  EXPECT_THAT(emitted_, ElementsAre(std::string(CLIBusyResolver::kIdleLine)));
}

TEST_F(BusyPrompt, AnUnchangedListIsPrintedOnceAndKeysAreReadKeyByKeyWithThePollInterval) {
  script({kTwo});
  Pty pty;
  EXPECT_EQ(resolve(false, pty.slave(), {std::nullopt, std::nullopt, "x", "i"}), BusyVolumeOutcome::clear);
  EXPECT_THAT(emitted_, ElementsAre(block(kTwo)));
  // Four keys take four rounds, each with a fresh listing: two timeouts, the unknown x, then i.
  // The block is printed in the first round only, since the list stays the same.
  EXPECT_EQ(listings(), 4u);
  EXPECT_THAT(input_->timeouts(), ElementsAre(std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                                              std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)));
  // While a key is read, line buffering and echo are off, so a key arrives without Enter and is
  // not shown.
  for (const auto flags : input_->flagsDuringRead()) EXPECT_EQ(flags & (ICANON | ECHO), 0u);
  EXPECT_EQ(pty.localFlags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPrompt, AChangedListReplacesTheOldBlockInPlaceOnlyWhenOutputIsATerminal) {
  // Six lines: the heading, two for each holder and the key line. The prefix uses the size of the
  // old block, not the four lines of the new one.
  const auto twoLines = CLIBusyResolver::renderHolders(kTwo, "Work").size();
  for (const bool canRedraw : {true, false}) {
    SCOPED_TRACE(canRedraw ? "redraw" : "append");
    emitted_.clear();
    // Restarts the listings at kTwo for the second pass; otherwise the count would go on at 3 and
    // repeat kOne.
    listingCount_ = 0;
    runner_ = std::make_shared<RecordingProcessRunner>();
    script({kTwo, kTwo, kOne});
    Pty pty;
    // The second round repeats the list and prints nothing; the third finds bash alone and prints
    // the new block before c is read.
    EXPECT_EQ(resolve(false, pty.slave(), {std::nullopt, std::nullopt, "c"}, canRedraw), BusyVolumeOutcome::cancelled);
    const std::string second = (canRedraw ? CLIBusyResolver::redrawPrefix(twoLines) : std::string()) + block(kOne);
    EXPECT_THAT(emitted_, ElementsAre(block(kTwo), second));
  }
}

TEST_F(BusyPrompt, QuitSignalsEveryHolderOfThatListingAndKeepsWaitingForThoseThatStay) {
  // After q, vim is gone and bash ignored the signal; a second q goes to bash alone, and then it
  // is gone too.
  script({kTwo, kOne, kOne, {}});
  Pty pty;
  // Round 1 lists both and q signals both; round 2 lists bash and times out; round 3 lists bash
  // again and Q signals it; round 4 finds nobody, so the idle line ends the prompt without a
  // further key.
  EXPECT_EQ(resolve(false, pty.slave(), {"q", std::nullopt, "Q"}), BusyVolumeOutcome::clear);
  EXPECT_THAT(signals_, ElementsAre(SignalCall{{4242, 4343}, SIGTERM}, SignalCall{{4343}, SIGTERM}));
  EXPECT_THAT(emitted_, ElementsAre(block(kTwo),
                                    CLIBusyResolver::redrawPrefix(CLIBusyResolver::renderHolders(kTwo, "Work").size()) +
                                        block(kOne),
                                    std::string(CLIBusyResolver::kIdleLine)));
  EXPECT_EQ(pty.localFlags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(BusyPrompt, IgnoreAndCancelInEitherCaseRestoreTheTerminal) {
  const std::vector<std::pair<std::string, BusyVolumeOutcome>> cases = {
      {"i", BusyVolumeOutcome::clear},
      {"I", BusyVolumeOutcome::clear},
      {"c", BusyVolumeOutcome::cancelled},
      {"C", BusyVolumeOutcome::cancelled},
  };
  for (const auto& [key, outcome] : cases) {
    SCOPED_TRACE(key);
    emitted_.clear();
    signals_.clear();
    script({kTwo});
    Pty pty;
    // The whole flag word is compared later, so local modes restored only in part would fail the
    // test.
    const tcflag_t before = pty.localFlags();
    EXPECT_EQ(resolve(false, pty.slave(), {key}), outcome);
    EXPECT_THAT(emitted_, ElementsAre(block(kTwo)));
    EXPECT_THAT(signals_, IsEmpty());
    ASSERT_EQ(input_->flagsDuringRead().size(), 1u);
    EXPECT_EQ(input_->flagsDuringRead()[0] & (ICANON | ECHO), 0u);
    EXPECT_EQ(pty.localFlags(), before);
  }
}

TEST_F(BusyPrompt, AKeyOfSeveralBytesIsReadOneByteAListing) {
  // An arrow key arrives as ESC [ A over three rounds; the final byte of the right arrow, "C",
  // counts as cancel.
  struct Case {
    std::vector<std::optional<std::string>> keys;
    BusyVolumeOutcome outcome;
    std::size_t rounds;
  };
  const std::vector<Case> cases = {
      {.keys = {"\x1b", "[", "A", "i"}, .outcome = BusyVolumeOutcome::clear, .rounds = 4},
      {.keys = {"\x1b", "[", "C"}, .outcome = BusyVolumeOutcome::cancelled, .rounds = 3},
  };
  for (const auto& c : cases) {
    emitted_.clear();
    listingCount_ = 0;
    runner_ = std::make_shared<RecordingProcessRunner>();
    script({kTwo});
    Pty pty;
    EXPECT_EQ(resolve(false, pty.slave(), c.keys), c.outcome);
    // One byte costs one round. ESC, [ and A match no choice and are passed over, so i acts in
    // round 4, while the right arrow ends the prompt in round 3.
    EXPECT_EQ(listings(), c.rounds);
    EXPECT_EQ(input_->timeouts().size(), c.rounds);
    EXPECT_THAT(emitted_, ElementsAre(block(kTwo)));
  }
}

TEST_F(BusyPrompt, AStoppedPromptLeavesTheVolumeMountedAndRestoresTheTerminal) {
  script({kTwo});
  Pty pty;
  const tcflag_t before = pty.localFlags();
  // A single timeout is scripted. A second read would overrun and return c, which also gives
  // cancelled, so the overrun check below shows that the stop ended the prompt and not the key.
  input_ = std::make_shared<ScriptedInput>(pty.slave(), std::vector<std::optional<std::string>>{std::nullopt});
  CLIBusyResolver resolver(
      false, lsofListing(), input_,
      [](const std::vector<std::int32_t>&, int) { return std::vector<std::int32_t>{}; },
      std::chrono::milliseconds(1000), [this](std::string_view text) { emitted_.emplace_back(text); }, true);
  const Volume volume(Uuid::random(), VolumeSize{64}, kMountPath, std::string("Work"));
  auto task = async::start(executor_, [&] { return resolver.resolve(volume); });
  // The first listing and key read are on their way; stop the command under them.
  task.requestStop();
  executor_.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(task.result(), BusyVolumeOutcome::cancelled);
  EXPECT_FALSE(input_->overrun());
  EXPECT_LE(input_->timeouts().size(), 1u);
  EXPECT_EQ(pty.localFlags(), before);
}

TEST_F(BusyPrompt, ThePromptMayOutliveItsResolver) {
  script({kTwo});
  Pty pty;
  input_ = std::make_shared<ScriptedInput>(pty.slave(), std::vector<std::optional<std::string>>{"c"});
  // Declared outside the block and filled inside it, so that the task outlives the resolver.
  std::optional<async::Task<BusyVolumeOutcome>> task;
  {
    CLIBusyResolver resolver(
        false, lsofListing(), input_,
        [](const std::vector<std::int32_t>&, int) { return std::vector<std::int32_t>{}; },
        std::chrono::milliseconds(5), [this](std::string_view text) { emitted_.emplace_back(text); }, true);
    const Volume volume(Uuid::random(), VolumeSize{64}, kMountPath, std::string("Work"));
    task.emplace(async::start(executor_, [&] { return resolver.resolve(volume); }));
  }
  // Resolver and volume are destroyed by now, so the task may use only what resolve kept for
  // itself; input_ and emitted_ live on in the fixture.
  executor_.runUntilIdle();
  ASSERT_TRUE(task->isReady());
  EXPECT_EQ(task->result(), BusyVolumeOutcome::cancelled);
  // The 5 ms interval given to the destroyed resolver still reaches the read.
  EXPECT_THAT(input_->timeouts(), ElementsAre(std::chrono::milliseconds(5)));
}

}  // namespace
}  // namespace tolvane::cli
