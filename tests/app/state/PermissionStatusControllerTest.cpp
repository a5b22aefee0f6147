/*
 * These tests drive a PermissionStatusController through a fake service and a fake backend and
 * compare its published state with what the fakes were told to answer. A test sets up the fakes,
 * starts a task on the manual executor, drains it with runUntilIdle and only then reads the
 * controller's values and the fakes' call counters. The counters matter as much as the values,
 * since several tests prove that a status read or a probe did not happen. The fakes are shared
 * with the controller, so a test can change their answers between two refreshes.
 */
#include "app/state/PermissionStatusController.h"
#include "app/state/HelperSetupAdvice.h"
#include "async/Cancelled.h"
#include "async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;

// Answers `current` (or throws `statusError`) and counts calls; runs on worker threads.
class FakeServiceController final : public HelperServiceController {
 public:
  HelperServiceStatus status() override {
    // Counted before the possible throw, so a failed read shows up in statusReads as well.
    ++statusReads;
    std::lock_guard guard(mutex);
    if (statusError) throw std::runtime_error(*statusError);
    return current;
  }
  void register_() override {
    // A refused attempt is counted too; it throws before `current` is touched, so the unit keeps
    // its earlier state.
    ++registrations;
    std::lock_guard guard(mutex);
    if (registerError) throw HelperServiceError("systemctl enable", 126, "Not authorized");
    current = HelperServiceStatus::of(Kind::enabled);
  }
  void restart() override {}
  bool systemdRuns() const override { return systemd; }
  void set(Kind kind) {
    std::lock_guard guard(mutex);
    current = HelperServiceStatus::of(kind);
  }

  // Guards `current` between the test thread, which changes it through set(), and the workers that
  // call status() and register_().
  std::mutex mutex;
  HelperServiceStatus current = HelperServiceStatus::of(Kind::notRegistered);
  std::optional<std::string> statusError;
  bool registerError = false;
  // Atomic because these are used without the mutex, on the worker side and by the test thread.
  std::atomic<bool> systemd{true};
  std::atomic<int> statusReads{0};
  std::atomic<int> registrations{0};
};

// The backend's probe, able to throw.
class ProbeBackend final : public frontend::VolumeMounting {
 public:
  void create(const Volume&) override {}
  void unmount(const Volume&) override {}
  void remount(const Volume&) override {}
  bool probeFullDiskAccess() override {
    // Incremented ahead of the throw, so tests can count probes that failed.
    ++probes;
    if (fails) throw std::runtime_error("helper went away");
    return granted;
  }
  std::atomic<bool> granted{true};
  std::atomic<bool> fails{false};
  std::atomic<int> probes{0};
};

// GoogleTest builds a new fixture for each test, so counters start at zero and the unit starts as
// notRegistered. Within one test the fakes outlive any single controller made from them.
struct Fixture : ::testing::Test {
  std::shared_ptr<PermissionStatusController> make(bool bypass = false) {
    return PermissionStatusController::make(executor, service, backend, bypass);
  }
  // Runs one refresh to its end. The lambda holds the controller by reference, which works because
  // the executor is drained before this returns. ASSERT_TRUE needs a void function and leaves only
  // this helper on failure, not the calling test.
  void refresh(PermissionStatusController& controller) {
    auto task = async::start(executor, [&] { return controller.refresh(); });
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
  }

  async::ManualExecutor executor;
  std::shared_ptr<FakeServiceController> service = std::make_shared<FakeServiceController>();
  std::shared_ptr<ProbeBackend> backend = std::make_shared<ProbeBackend>();
};

using PermissionStatusControllerTest = Fixture;

TEST_F(PermissionStatusControllerTest, BypassGrantsEverythingAndChecksNothing) {
  auto controller = make(/*bypass=*/true);
  EXPECT_TRUE(controller->allGranted());
  EXPECT_TRUE(controller->didInitialProbe.get());
  refresh(*controller);
  int subscriptions = 0;
  // The subscriber ignores the callback and just counts, so zero shows that under bypass the
  // controller never asks to be told about activations.
  controller->installActivationObserver([&](std::function<void()>) { ++subscriptions; });
  EXPECT_EQ(service->statusReads, 0);
  EXPECT_EQ(backend->probes, 0);
  EXPECT_EQ(subscriptions, 0);
  EXPECT_FALSE(controller->activationObserverInstalled.get());
}

TEST_F(PermissionStatusControllerTest, StartsUngrantedUntilTheFirstRefresh) {
  auto controller = make();
  EXPECT_FALSE(controller->allGranted());
  EXPECT_FALSE(controller->didInitialProbe.get());
  EXPECT_EQ(controller->helperStatus.get().kind, Kind::notRegistered);
  service->set(Kind::enabled);
  std::vector<bool> refreshing;
  // The observer hears changes only, not the value present when it is attached; that is why one
  // refresh gives exactly true, then false.
  auto connection = controller->isRefreshing.observe([&](bool value) { refreshing.push_back(value); });
  refresh(*controller);
  EXPECT_EQ(refreshing, (std::vector<bool>{true, false}));
  EXPECT_TRUE(controller->didInitialProbe.get());
  EXPECT_TRUE(controller->fdaGranted.get());
  EXPECT_TRUE(controller->allGranted());
}

// The grant table: the unit's state, the probe and the override.
TEST_F(PermissionStatusControllerTest, AllGrantedNeedsAnEnabledUnitAndTheProbeOrTheOverride) {
  struct Case {
    Kind unit;
    bool probe;
    bool overridden;
    bool granted;
  };
  // The unit must be enabled, and then either the probe or the override is enough: enabled with
  // probe 0 and override 1 is granted, while requiresApproval with both at 1 is not.
  for (const Case& c : {Case{Kind::enabled, true, false, true}, Case{Kind::enabled, false, false, false},
                        Case{Kind::enabled, false, true, true}, Case{Kind::requiresApproval, true, true, false},
                        Case{Kind::notFound, true, true, false}, Case{Kind::notRegistered, true, false, false}}) {
    SCOPED_TRACE(std::string(describe(c.unit)) + " probe " + std::to_string(c.probe) + " override " +
                 std::to_string(c.overridden));
    auto controller = make();
    service->set(c.unit);
    // The fakes carry over from row to row, so both answers are set anew for each case; only the
    // controller is fresh.
    backend->granted = c.probe;
    controller->userOverrodeFDA.set(c.overridden);
    refresh(*controller);
    EXPECT_EQ(controller->allGranted(), c.granted);
  }
}

// The unit's state is read first and decides whether the probe runs at all. didInitialProbe still
// turns true without a probe, so it marks a finished first refresh rather than an answer from the
// backend.
TEST_F(PermissionStatusControllerTest, ProbesOnlyAnEnabledUnit) {
  auto controller = make();
  service->set(Kind::requiresApproval);
  refresh(*controller);
  EXPECT_EQ(backend->probes, 0);
  EXPECT_EQ(controller->helperStatus.get().kind, Kind::requiresApproval);
  EXPECT_TRUE(controller->didInitialProbe.get());
}

TEST_F(PermissionStatusControllerTest, AThrowingProbeKeepsTheLastAnswer) {
  auto controller = make();
  service->set(Kind::enabled);
  refresh(*controller);
  ASSERT_TRUE(controller->fdaGranted.get());
  backend->fails = true;
  refresh(*controller);
  // One probe that answered true and one that threw. The second leaves fdaGranted alone, and
  // isRefreshing still falls back to false.
  EXPECT_EQ(backend->probes, 2);
  EXPECT_TRUE(controller->fdaGranted.get());
  EXPECT_FALSE(controller->isRefreshing.get());
}

// The second refresh finds the unit not enabled and skips the probe, so fdaGranted keeps its true
// from the first. allGranted also looks at the unit and therefore drops to false.
TEST_F(PermissionStatusControllerTest, EnabledBackToNotRegisteredKeepsTheProbeButRevokesTheGrant) {
  auto controller = make();
  service->set(Kind::enabled);
  refresh(*controller);
  ASSERT_TRUE(controller->allGranted());
  service->set(Kind::notRegistered);
  refresh(*controller);
  EXPECT_TRUE(controller->fdaGranted.get());
  EXPECT_FALSE(controller->allGranted());
}

// The exception from status() becomes a value: its text is stored beside Kind::unknown in
// helperStatus.
TEST_F(PermissionStatusControllerTest, AStatusThatCannotBeReadIsUnknownWithItsReason) {
  auto controller = make();
  service->statusError = "No such file or directory";
  refresh(*controller);
  EXPECT_EQ(controller->helperStatus.get(), (HelperServiceStatus{Kind::unknown, "No such file or directory"}));
  EXPECT_FALSE(controller->allGranted());
}

TEST_F(PermissionStatusControllerTest, ActivationRefreshesOnlyWhileSomethingIsMissing) {
  auto controller = make();
  std::vector<std::function<void()>> observers;
  const auto subscribe = [&](std::function<void()> observer) { observers.push_back(std::move(observer)); };
  controller->installActivationObserver(subscribe);
  // A repeated install must not subscribe again, or each activation would start two refreshes.
  controller->installActivationObserver(subscribe);
  ASSERT_EQ(observers.size(), 1u);
  EXPECT_TRUE(controller->activationObserverInstalled.get());

  service->set(Kind::enabled);
  // Calling the stored callback plays the part of an activation; the refresh it starts runs on the
  // executor, so it has to be drained.
  observers.front()();
  executor.runUntilIdle();
  EXPECT_EQ(service->statusReads, 1);
  ASSERT_TRUE(controller->allGranted());

  // Everything is granted by now, so this activation reads nothing and the count stays at 1.
  observers.front()();
  executor.runUntilIdle();
  EXPECT_EQ(service->statusReads, 1);

  // Gone before the activation: nothing runs.
  std::weak_ptr<PermissionStatusController> weak = controller;
  controller.reset();
  // Expiry proves that the callback still held in `observers` does not keep the controller alive.
  ASSERT_TRUE(weak.expired());
  observers.front()();
  executor.runUntilIdle();
  EXPECT_EQ(service->statusReads, 1);
}

// The unit starts as notRegistered; register_() turns it to enabled, and the refresh that follows
// reads that state and probes, which opens the grant without a second call.
TEST_F(PermissionStatusControllerTest, TheHelperButtonRegistersThenRefreshes) {
  auto controller = make();
  auto task = async::start(executor, [&] { return controller->openLoginItemsSettings(); });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(service->registrations, 1);
  EXPECT_EQ(controller->helperStatus.get().kind, Kind::enabled);
  EXPECT_TRUE(controller->allGranted());
}

TEST_F(PermissionStatusControllerTest, ARefusedRegistrationIsHandedOnAndStillRefreshes) {
  auto controller = make();
  service->registerError = true;
  std::string reported;
  std::optional<HelperServiceStatus> before;
  int succeeded = 0;
  controller->setRegistrationFailureHandler([&](std::exception_ptr error, HelperServiceStatus status) {
    before = status;
    try {
      // An exception_ptr can't be inspected directly, so it is rethrown to reach the message.
      std::rethrow_exception(error);
    } catch (const HelperServiceError& failure) {
      reported = failure.what();
    }
  });
  controller->setRegistrationSuccessHandler([&] { ++succeeded; });
  auto task = async::start(executor, [&] { return controller->openLoginItemsSettings(); });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(reported, "systemctl enable failed with status 126: Not authorized");
  EXPECT_EQ(before, HelperServiceStatus::of(Kind::notRegistered));
  EXPECT_EQ(succeeded, 0);
  // The whole refused attempt costs a single status read; the status given to the failure handler
  // does not add another.
  EXPECT_EQ(service->statusReads, 1);
  EXPECT_TRUE(controller->didInitialProbe.get());
  EXPECT_FALSE(controller->allGranted());
  // The window reads what it means and what to do.
  EXPECT_EQ(controller->registrationProblem.get(),
            HelperSetupAdvice::registrationFailed(std::make_exception_ptr(
                HelperServiceError("systemctl enable", 126, "Not authorized"))));

  // The next attempt clears it, and a success is handed on.
  service->registerError = false;
  auto again = async::start(executor, [&] { return controller->openLoginItemsSettings(); });
  executor.runUntilIdle();
  ASSERT_TRUE(again.isReady());
  // The count covers both attempts, so 1 means that only the second reached the success handler.
  EXPECT_EQ(succeeded, 1);
  EXPECT_TRUE(controller->registrationProblem.get().empty());
  EXPECT_TRUE(controller->allGranted());
}

TEST_F(PermissionStatusControllerTest, AControllerThatGoesWhileItWaitsIsNotResumed) {
  service->set(Kind::enabled);
  for (const bool helperButton : {false, true}) {
    SCOPED_TRACE(helperButton ? "the helper button" : "a refresh");
    auto controller = make();
    int handed = 0;
    controller->setRegistrationFailureHandler([&](std::exception_ptr, HelperServiceStatus) { ++handed; });
    controller->setRegistrationSuccessHandler([&] { ++handed; });
    // The lambda reaches the controller by reference, so it must already have been called inside
    // start before the reset below empties the pointer.
    auto task = async::start(
        executor, [&] { return helperButton ? controller->openLoginItemsSettings() : controller->refresh(); });
    // Gone while the unit's state (or its enabling) is read on a worker.
    controller.reset();
    executor.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    // The task does finish, but with Cancelled instead of a value, and neither handler is called
    // on either path.
    EXPECT_THROW(task.result(), async::Cancelled);
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(backend->probes, 0);
  }
}

// Where systemd is not the init system there is no unit: a helper started by hand that answers as
// root opens the gate; one that does not answer leaves the setup saying how to start it.
TEST_F(PermissionStatusControllerTest, WithoutSystemdTheHelpersAnswerAloneDecides) {
  service->systemd = false;
  auto controller = make();
  refresh(*controller);
  EXPECT_EQ(service->statusReads, 0) << "no systemctl without systemd";
  EXPECT_EQ(controller->helperStatus.get().kind, Kind::startedByHand);
  EXPECT_TRUE(controller->fdaGranted.get());
  EXPECT_TRUE(controller->allGranted());

  backend->granted = false;
  refresh(*controller);
  EXPECT_EQ(controller->helperStatus.get().kind, Kind::startedByHand);
  EXPECT_FALSE(controller->allGranted()) << "it answers, but not as root";

  // The fake checks `fails` before `granted`, so this probe throws instead of answering false.
  backend->fails = true;
  refresh(*controller);
  EXPECT_EQ(controller->helperStatus.get().kind, Kind::noServiceManager);
  EXPECT_FALSE(controller->allGranted());
  // One probe per refresh, three in all: without systemd the probe does not wait for an enabled
  // unit.
  EXPECT_EQ(backend->probes, 3);
}

TEST_F(PermissionStatusControllerTest, AQuietRefreshReadsEverythingButShowsNoSpinner) {
  auto controller = make();
  service->set(Kind::enabled);
  std::vector<bool> refreshing;
  auto connection = controller->isRefreshing.observe([&](bool value) { refreshing.push_back(value); });
  auto task = async::start(executor, [&] { return controller->refreshQuietly(); });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  // Empty, not {true, false}: isRefreshing never changes during a quiet refresh, though the status
  // and the probe are still read.
  EXPECT_TRUE(refreshing.empty());
  EXPECT_TRUE(controller->allGranted());
  EXPECT_TRUE(controller->didInitialProbe.get());
}

}  // namespace
}  // namespace tolvane::app
