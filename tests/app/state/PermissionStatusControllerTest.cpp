#include "app/state/PermissionStatusController.h"
#include "async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;

// Answers `current` (or throws `statusError`) and counts calls; runs on worker threads.
class FakeServiceController final : public HelperServiceController {
 public:
  HelperServiceStatus status() override {
    ++statusReads;
    std::lock_guard guard(mutex);
    if (statusError) throw std::runtime_error(*statusError);
    return current;
  }
  void register_() override {
    ++registrations;
    std::lock_guard guard(mutex);
    if (registerError) throw HelperServiceError("systemctl enable", 126, "Not authorized");
    current = HelperServiceStatus::of(Kind::enabled);
  }
  void unregister() override {
    std::lock_guard guard(mutex);
    current = HelperServiceStatus::of(Kind::notRegistered);
  }
  void set(Kind kind) {
    std::lock_guard guard(mutex);
    current = HelperServiceStatus::of(kind);
  }

  std::mutex mutex;
  HelperServiceStatus current = HelperServiceStatus::of(Kind::notRegistered);
  std::optional<std::string> statusError;
  bool registerError = false;
  std::atomic<int> statusReads{0};
  std::atomic<int> registrations{0};
};

// The backend's probe, able to throw.
class ProbeBackend final : public VolumeBackend {
 public:
  void create(const Volume&) override {}
  void unmount(const Volume&) override {}
  void remount(const Volume&) override {}
  bool probeFullDiskAccess() override {
    ++probes;
    if (fails) throw std::runtime_error("helper went away");
    return granted;
  }
  std::atomic<bool> granted{true};
  std::atomic<bool> fails{false};
  std::atomic<int> probes{0};
};

struct Fixture : ::testing::Test {
  std::shared_ptr<PermissionStatusController> make(bool bypass = false) {
    return PermissionStatusController::make(executor, service, backend, bypass);
  }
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
  for (const Case& c : {Case{Kind::enabled, true, false, true}, Case{Kind::enabled, false, false, false},
                        Case{Kind::enabled, false, true, true}, Case{Kind::requiresApproval, true, true, false},
                        Case{Kind::notFound, true, true, false}, Case{Kind::notRegistered, true, false, false}}) {
    SCOPED_TRACE(std::string(describe(c.unit)) + " probe " + std::to_string(c.probe) + " override " +
                 std::to_string(c.overridden));
    auto controller = make();
    service->set(c.unit);
    backend->granted = c.probe;
    controller->userOverrodeFDA.set(c.overridden);
    refresh(*controller);
    EXPECT_EQ(controller->allGranted(), c.granted);
  }
}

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
  EXPECT_EQ(backend->probes, 2);
  EXPECT_TRUE(controller->fdaGranted.get());
  EXPECT_FALSE(controller->isRefreshing.get());
}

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
  controller->installActivationObserver(subscribe);
  ASSERT_EQ(observers.size(), 1u);
  EXPECT_TRUE(controller->activationObserverInstalled.get());

  service->set(Kind::enabled);
  observers.front()();
  executor.runUntilIdle();
  EXPECT_EQ(service->statusReads, 1);
  ASSERT_TRUE(controller->allGranted());

  observers.front()();
  executor.runUntilIdle();
  EXPECT_EQ(service->statusReads, 1);

  // Gone before the activation: nothing runs.
  std::weak_ptr<PermissionStatusController> weak = controller;
  controller.reset();
  ASSERT_TRUE(weak.expired());
  observers.front()();
  executor.runUntilIdle();
  EXPECT_EQ(service->statusReads, 1);
}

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
  controller->setRegistrationFailureHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const HelperServiceError& failure) {
      reported = failure.what();
    }
  });
  auto task = async::start(executor, [&] { return controller->openLoginItemsSettings(); });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(reported, "systemctl enable failed with status 126: Not authorized");
  EXPECT_EQ(service->statusReads, 1);
  EXPECT_TRUE(controller->didInitialProbe.get());
  EXPECT_FALSE(controller->allGranted());
}

}  // namespace
}  // namespace tolvane::app
