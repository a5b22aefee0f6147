/*
 * Checks how AutoVolumeBackend picks its road to privileged work: the helper if it answers a ping,
 * otherwise sudo. Fixture joins a scripted ping, a backend that records what reaches the helper,
 * and a process runner that records commands and hands out queued results. A test sets the
 * fixture's switches and queue, builds the backend with make(), runs operations and compares the
 * counts, commands and log lines. The choice is made on first use and then kept, so the expected
 * number of pings is one however many operations follow. HelperOutage, which words the reason for
 * a failed ping, is also tested by itself with a table.
 */
#include "core/mounting/AutoVolumeBackend.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "support/RecordingProcessRunner.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A backend that records which operations reached it.
class RecordingBackend final : public VolumeBackend {
 public:
  void create(const Volume& volume) override { record("create " + volume.mountPath()); }
  void unmount(const Volume& volume) override { record("unmount " + volume.mountPath()); }
  void remount(const Volume& volume) override { record("remount " + volume.mountPath()); }
  bool probeFullDiskAccess() override {
    record("probeFullDiskAccess");
    return true;
  }
  // Returns a copy made under the lock, so a test can examine it without holding the mutex.
  std::vector<std::string> operations() const {
    std::lock_guard guard(mutex_);
    return operations_;
  }

 private:
  // Locked because the concurrency test lets two threads reach this backend at once.
  void record(std::string operation) {
    std::lock_guard guard(mutex_);
    operations_.push_back(std::move(operation));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
};

// The callbacks made in make() capture `this`, so a Fixture has to outlive the backend built from
// it. The tests declare it first, which destroys it last.
struct Fixture {
  explicit Fixture(bool helperAnswers, bool isRoot = false) : answers(helperAnswers), root(isRoot) {}

  std::unique_ptr<AutoVolumeBackend> make() {
    HelperLivenessProbe probe([this](HelperLivenessProbe::Seconds timeout) -> std::optional<HelperError> {
      // Counted before the gate and the answer, so a ping that is still held back already shows in
      // the count.
      ++pings;
      lastTimeout = timeout.count();
      // Lets a test hold the ping open while it arranges other threads.
      if (pingGate) pingGate();
      // No error means the helper is alive; an error sends the backend down the sudo road.
      if (answers) return std::nullopt;
      return HelperError::transportFailure("Helper tool unavailable.");
    });
    // Stands in for asking the user for a password: it counts the request and returns false, so
    // authentication at the prompt fails.
    PrivilegedCommandRunner runner(processes, root, [this] {
      ++prompts;
      return false;
    });
    // Whatever this machine has installed, the fixture's helper is not installed unless a test says so.
    return std::make_unique<AutoVolumeBackend>(std::move(probe), helper, std::move(runner),
                                               [this](const HelperError& failure) {
                                                 // The facts are fixed instead of being looked up on
                                                 // the machine: no socket at /x.sock, and `installed`
                                                 // as the test has set it.
                                                 return HelperOutage::classify(failure, {"/x.sock", false, false,
                                                                                         helperInstalled});
                                               });
  }

  bool answers;
  bool root;
  bool helperInstalled = false;
  // The counters are atomic because the ping may run on whichever caller thread comes first.
  std::atomic<int> pings{0};
  std::atomic<int> prompts{0};
  std::atomic<double> lastTimeout{0};
  std::function<void()> pingGate;
  // Shared with the backend, so the test can still ask which operations arrived there.
  std::shared_ptr<RecordingBackend> helper = std::make_shared<RecordingBackend>();
  std::shared_ptr<RecordingProcessRunner> processes = std::make_shared<RecordingProcessRunner>();
};

// The id is random, so two calls with one path give different volumes. The checks here go by path.
Volume volumeAt(const std::string& path) { return Volume(Uuid::random(), {16, SizeUnit::MB}, path); }

TEST(AutoVolumeBackend, AnsweringHelperTakesEveryOperationAfterOnePing) {
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    Fixture f(true);
    auto backend = f.make();
    EXPECT_EQ(f.pings, 0);  // construction contacts nothing
    backend->create(volumeAt("/home/u/A"));
    backend->unmount(volumeAt("/home/u/A"));
    backend->remount(volumeAt("/home/u/A"));
    EXPECT_TRUE(backend->probeFullDiskAccess());
    backend->prepare(true);
    // Five calls, prepare included, share the answer of the first ping.
    EXPECT_EQ(f.pings, 1);
    EXPECT_DOUBLE_EQ(f.lastTimeout, 1.0);
    // The list has four entries for five calls: prepare has nothing to pass on when the helper
    // answers.
    EXPECT_EQ(f.helper->operations(),
              (std::vector<std::string>{"create /home/u/A", "unmount /home/u/A", "remount /home/u/A", "probeFullDiskAccess"}));
    EXPECT_TRUE(f.processes->calls().empty());  // prepare with the helper never runs sudo
    EXPECT_EQ(f.prompts, 0);
  });
  // The lines are read after the swapped log has been put back. The single line shows that the
  // choice is announced once and not per operation.
  const auto lines = logger->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Privileged backend: helper");
  EXPECT_EQ(lines[0].severity, LogSeverity::info);
  EXPECT_EQ(lines[0].tag, "AutoVolumeBackend");
}

TEST(AutoVolumeBackend, SilentHelperSendsEverythingThroughSudo) {
  // The commands are only recorded, but the sudo road may still touch the folder itself, so the
  // volume lies in a temporary directory that is removed at the end.
  char pattern[] = "/tmp/tolvane-auto-backend.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    Fixture f(false);
    auto backend = f.make();
    backend->create(volumeAt(dir + "/V"));
    backend->unmount(volumeAt(dir + "/V"));
    EXPECT_EQ(f.pings, 1);
    EXPECT_TRUE(f.helper->operations().empty());
    const auto calls = f.processes->calls();
    ASSERT_EQ(calls.size(), 3u);  // mount, chown, umount, each through sudo
    for (const auto& call : calls) EXPECT_EQ(call.executable, "/usr/bin/sudo");
    // Index 1 holds the program that sudo is to run, after one argument meant for sudo itself.
    EXPECT_EQ(calls[0].arguments.at(1), "/usr/bin/mount");
    EXPECT_EQ(calls[1].arguments.at(1), "/usr/bin/chown");
    EXPECT_EQ(calls[2].arguments.at(1), "/usr/bin/umount");
  });
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].message, "Privileged backend: sudo");
  fs::remove_all(dir);
}

TEST(AutoVolumeBackend, PrepareOnTheSudoRoad) {
  {
    SCOPED_TRACE("not interactive, password needed: no prompt, no error");
    Fixture f(false);
    // The first command run gets this result, as if sudo had no cached credentials.
    f.processes->enqueue({.exitCode = 1, .stderr = "sudo: a password is required"});
    auto backend = f.make();
    backend->prepare(false);
    EXPECT_EQ(f.prompts, 0);
    // The one call is the check that found the password missing. Without permission to interact,
    // prepare stops there quietly.
    EXPECT_EQ(f.processes->calls().size(), 1u);
  }
  {
    SCOPED_TRACE("interactive, password refused at the prompt");
    Fixture f(false);
    f.processes->enqueue({.exitCode = 1, .stderr = "sudo: a password is required"});
    auto backend = f.make();
    try {
      backend->prepare(true);
      // ADD_FAILURE records a failure without throwing, so the catch below is not entered by
      // mistake when prepare returns normally.
      ADD_FAILURE() << "expected a refusal";
    } catch (const PrivilegeError& error) {
      EXPECT_EQ(error.reason(), "sudo authentication failed");
    }
    EXPECT_EQ(f.prompts, 1);
  }
  {
    SCOPED_TRACE("root: nothing to ask");
    // The second argument makes the command runner believe it is root, so prepare neither checks
    // sudo nor prompts.
    Fixture f(false, true);
    auto backend = f.make();
    backend->prepare(true);
    EXPECT_TRUE(f.processes->calls().empty());
  }
}

TEST(AutoVolumeBackend, ConcurrentFirstCallersShareOneProbe) {
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    Fixture f(true);
    // The probe cannot finish before both callers have started.
    std::barrier bothStarted(3);
    // Atomic because the main thread opens the gate while a caller thread spins on it inside the
    // ping.
    std::atomic<bool> gateOpen{false};
    f.pingGate = [&] {
      while (!gateOpen) std::this_thread::yield();
    };
    auto backend = f.make();
    std::vector<std::thread> callers;
    // Two callers and the main thread make up the three parties of the barrier.
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back([&, i] {
        bothStarted.arrive_and_wait();
        backend->remount(volumeAt("/home/u/" + std::to_string(i)));
      });
    }
    // The gate opens only after all three have arrived. Opened earlier, it could let one caller
    // finish the whole probe before the other had started, and the test would no longer show that
    // they share it.
    bothStarted.arrive_and_wait();
    gateOpen = true;
    for (auto& caller : callers) caller.join();
    // The second caller must wait for the first one's ping or use its result. A second ping, or a
    // missing remount below, would mean that the choice was made twice or an operation was lost.
    EXPECT_EQ(f.pings, 1);
    EXPECT_EQ(f.helper->operations().size(), 2u);
  });
  EXPECT_EQ(logger->lines().size(), 1u);
}

// Mounting through sudo works, and the user is told once that the helper is down and how to start it.
TEST(AutoVolumeBackend, SudoThatWorksStillTellsOnceThatTheHelperIsDown) {
  char pattern[] = "/tmp/h8-auto-warn.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  struct Case {
    bool installed;
    bool root;
    bool warns;
  };
  // A warning needs both an installed helper that is silent and a user who needs sudo. A machine
  // without a helper has nothing to repair, and root does not use sudo.
  for (const auto& [installed, root, warns] :
       {Case{.installed = false, .root = false, .warns = false}, Case{.installed = true, .root = false, .warns = true},
        Case{.installed = true, .root = true, .warns = false}}) {
    SCOPED_TRACE(std::string(installed ? "installed" : "not installed") + (root ? ", root" : ""));
    auto logger = std::make_shared<RecordingLogger>();
    Log::withSwappedSharedLog(logger, [&] {
      Fixture f(false, root);
      f.helperInstalled = installed;
      f.processes->enqueue({});  // sudo -n -v: cached credentials
      auto backend = f.make();
      backend->prepare(true);
      if (root) {
        // Root asks sudo nothing (and mounts onto a folder it holds: the real backend's tests).
        EXPECT_TRUE(f.processes->calls().empty());
      } else {
        backend->create(volumeAt(dir + "/V"));
        backend->unmount(volumeAt(dir + "/V"));
        // One credential check from prepare, mount and chown from create, and umount from unmount
        // make four.
        EXPECT_EQ(f.processes->calls().size(), 4u);
      }
    });
    // Keeps the warnings apart from the info line that names the chosen backend.
    std::vector<std::string> warnings;
    for (const auto& line : logger->lines()) {
      if (line.severity == LogSeverity::warning) warnings.push_back(line.message);
    }
    if (warns) {
      // One entry although prepare, create and unmount all took the sudo road. The fixture's
      // failure text gets the general notice; with unavailableMessage() the same facts lead to the
      // "installed but not running" text, as the table below shows.
      EXPECT_EQ(warnings, std::vector<std::string>{"The Tolvane helper did not answer on its socket /x.sock: Helper tool "
                                                   "unavailable. Check it with `systemctl status "
                                                   "com.marbleth.tolvane.helper`. Using sudo instead."});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
  fs::remove_all(dir);
}

// Which helper text a failed ping leads to: each way of being down has its own, and a machine
// without a helper keeps the plain sudo texts.
TEST(HelperOutage, EachWayOfBeingDownHasItsOwnText) {
  const std::string socket = "/run/tolvane/helper.sock";
  // One failure serves the first four cases, so what separates them is the facts alone. The last
  // three share their facts and differ by the failure message.
  const auto unavailable = HelperError::transportFailure(LiveXPCTransport::unavailableMessage());
  struct Case {
    const char* what;
    HelperError failure;
    // In the cases below the flags after the path tell, in order, whether the socket exists,
    // whether this user may connect to it, and whether the helper is installed.
    HelperOutage::Facts facts;
    HelperOutage::Kind kind;
    // Empty when no helper is installed, since there is then no outage to report.
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {.what = "no socket, nothing installed",
       .failure = unavailable,
       .facts = {socket, false, false, false},
       .kind = HelperOutage::Kind::notInstalled,
       .notice = std::nullopt},
      {.what = "no socket, installed",
       .failure = unavailable,
       .facts = {socket, false, false, true},
       .kind = HelperOutage::Kind::notRunning,
       .notice = "The Tolvane helper is installed but not running: its socket /run/tolvane/helper.sock does not exist. "
                 "Start it with `sudo systemctl start com.marbleth.tolvane.helper`."},
      {.what = "a socket nobody accepts on",
       .failure = unavailable,
       .facts = {socket, true, true, false},
       .kind = HelperOutage::Kind::refusing,
       .notice =
           "The Tolvane helper is installed but not running: nothing accepts connections on its socket "
           "/run/tolvane/helper.sock (it has stopped or crashed; see `journalctl -u com.marbleth.tolvane.helper`). "
           "Start it with `sudo systemctl start com.marbleth.tolvane.helper`."},
      {.what = "a socket this user may not reach",
       .failure = unavailable,
       .facts = {socket, true, false, true},
       .kind = HelperOutage::Kind::unreachable,
       .notice =
           "The Tolvane helper cannot be reached: you may not connect to its socket /run/tolvane/helper.sock. Check it "
           "with `systemctl status com.marbleth.tolvane.helper`."},
      {.what = "no reply in time",
       .failure = HelperError::transportFailure(LiveXPCTransport::timeoutMessage(std::chrono::seconds(1))),
       .facts = {socket, true, true, true},
       .kind = HelperOutage::Kind::hung,
       .notice =
           "The Tolvane helper is running but not answering: its socket /run/tolvane/helper.sock gave no reply within "
           "1s (it may be hung; see `journalctl -u com.marbleth.tolvane.helper`). Restart it with `sudo systemctl "
           "restart com.marbleth.tolvane.helper`."},
      {.what = "connection closed without a reply",
       .failure = HelperError::transportFailure(LiveXPCTransport::notRespondingMessage()),
       .facts = {socket, true, true, true},
       .kind = HelperOutage::Kind::closedConnection,
       .notice =
           "The Tolvane helper closed the connection on its socket /run/tolvane/helper.sock without answering (it may "
           "have crashed; see `journalctl -u com.marbleth.tolvane.helper`). Restart it with `sudo systemctl restart "
           "com.marbleth.tolvane.helper`."},
      {.what = "anything else",
       .failure = HelperError::transportFailure(LiveXPCTransport::connectionFailedMessage("Broken pipe")),
       .facts = {socket, true, true, true},
       .kind = HelperOutage::Kind::otherFailure,
       .notice =
           "The Tolvane helper did not answer on its socket /run/tolvane/helper.sock: Connection to the helper "
           "failed: Broken pipe. Check it with `systemctl status com.marbleth.tolvane.helper`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outage = HelperOutage::classify(c.failure, c.facts);
    EXPECT_EQ(outage.kind(), c.kind);
    EXPECT_EQ(outage.notice(), c.notice);
  }
}

// A sudo refusal on the way the helper was passed over for says what is wrong with the helper
// first; the error stays a PrivilegeError (its exit status) with sudo's reason.
TEST(AutoVolumeBackend, SudoRefusalTellsWhyTheHelperWasPassedOver) {
  // Both rounds meet the same two refusals from sudo, so the difference in the texts comes from
  // `installed` alone.
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "helper installed" : "no helper");
    Fixture f(false);
    // Results are handed out in order: this one answers the check in prepare, the next one the
    // first command of create.
    f.processes->enqueue({.exitCode = 1, .stderr = "Sorry, user alice may not run sudo on vm."});
    f.processes->enqueue({.exitCode = 1, .stderr = "sudo: a password is required"});
    // Built by hand instead of with make(), because the failure must carry the transport's own
    // message to be classified as "not running".
    HelperLivenessProbe probe([](HelperLivenessProbe::Seconds) -> std::optional<HelperError> {
      return HelperError::transportFailure(LiveXPCTransport::unavailableMessage());
    });
    PrivilegedCommandRunner runner(f.processes, false, [] { return false; });
    AutoVolumeBackend backend(std::move(probe), f.helper, std::move(runner),
                              [installed](const HelperError& failure) {
                                return HelperOutage::classify(failure, {"/tmp/h.sock", false, false, installed});
                              });
    std::vector<std::string> texts;
    try {
      // Even without interaction this refusal is thrown, unlike the missing password in
      // PrepareOnTheSudoRoad: a password could still be given later, but this user may not use
      // sudo at all.
      backend.prepare(false);
    } catch (const PrivilegeError& error) {
      // The reason drops the full stop at the end of sudo's output, so the sentences built around
      // it can set their own.
      EXPECT_EQ(error.reason(), "Sorry, user alice may not run sudo on vm");
      texts.emplace_back(error.what());
    }
    try {
      backend.create(volumeAt("/tmp/h8-auto-notice-never-created/V"));
    } catch (const PrivilegeError& error) {
      texts.emplace_back(error.what());
    } catch (const std::exception& error) {
      // The prefix makes an exception of the wrong type fail the text comparison, with its message
      // shown.
      texts.emplace_back(std::string("other: ") + error.what());
    }
    // Both calls must have thrown; otherwise the indexes below would reach past the end.
    ASSERT_EQ(texts.size(), 2u);
    if (installed) {
      EXPECT_EQ(backend.helperNotice(), HelperOutage::classify(HelperError::transportFailure(
                                                                   LiveXPCTransport::unavailableMessage()),
                                                               {"/tmp/h.sock", false, false, true})
                                            .notice());
      EXPECT_EQ(texts[0], *backend.helperNotice() +
                              " Without it, tolvane needs administrator privileges through sudo, and sudo refused: "
                              "Sorry, user alice may not run sudo on vm.");
      // The "sudo: " in front of the queued output is removed, leaving "a password is required"
      // inside the sentence.
      EXPECT_EQ(texts[1], *backend.helperNotice() +
                              " Without it, tolvane needs administrator privileges through sudo, and sudo refused: "
                              "a password is required.");
    } else {
      // Without an installed helper there is no notice to put in front, so the text explains how
      // to obtain privileges instead.
      EXPECT_EQ(backend.helperNotice(), std::nullopt);
      EXPECT_EQ(texts[0],
                "Administrator privileges are required: Sorry, user alice may not run sudo on vm. Ask an administrator "
                "to install the helper (`sudo ./scripts/install.sh` in Tolvane's source folder) or to let you use "
                "sudo.");
    }
    std::filesystem::remove_all("/tmp/h8-auto-notice-never-created");
  }
}

}  // namespace
}  // namespace tolvane
