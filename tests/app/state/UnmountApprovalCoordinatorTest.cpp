/*
 * Tests how an unmount started outside the app is approved or refused. A session hands the
 * coordinator a path; the coordinator looks up the volume, lets its own unmounts through, asks the
 * policy for an action and checks whether another flow holds the volume before it starts a save.
 * Lookup, policy, claims, save and notice are replaceable hooks, which the fixture fills with real
 * stores or with lists that record the calls. Sessions come from a factory at start and are closed
 * at stop or when the coordinator is destroyed.
 */
#include "app/state/UnmountApprovalCoordinator.h"
#include "app/state/VolumeStore.h"
#include "core/model/ExternalUnmountApprovalPolicy.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Action = ExternalUnmountApprovalPolicy::Action;

Volume approvalVolumeAt(const std::string& path, bool sync = true) {
  VolumeOptions options;
  options.syncEnabled = sync;
  return Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, path, std::nullopt, options);
}

// Sync switched off comes first and approves even during a sync, as there is nothing to save.
// Next, work in progress is refused without a new save whatever its percentage, including -1. Only
// then does a mounted volume ask for a save, and an unmounted one is approved.
TEST(ExternalUnmountApprovalPolicyTest, TheRuleFirstMatchWins) {
  struct Case {
    bool sync;
    MountState state;
    Action expected;
  };
  const std::vector<Case> cases = {
      {false, MountState::mounted(), Action::approve},
      {false, MountState::syncing(40), Action::approve},
      {true, MountState::mountingFromDisk(0), Action::dissentAlreadyInFlight},
      {true, MountState::unmountingToDisk(-1), Action::dissentAlreadyInFlight},
      {true, MountState::syncing(99), Action::dissentAlreadyInFlight},
      {true, MountState::mounted(), Action::dissentAndStartSave},
      {true, MountState::unmounted(), Action::approve},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExternalUnmountApprovalPolicy::action(approvalVolumeAt("/tmp/v", c.sync), c.state), c.expected)
        << c.sync << " " << c.state.stateName();
  }
}

// A session that delivers what the test asks and refuses when the answer is not `approve`.
class FakeSession final : public ApprovalSession {
 public:
  // The counter is a reference because it has to add up over several sessions. The failure flag is
  // copied, so a session made to fail keeps failing and a later start needs a new one.
  explicit FakeSession(int& opened, bool failToOpen) : opened_(opened), failToOpen_(failToOpen) {}
  bool open(RequestHandler handler) override {
    if (failToOpen_) return false;
    ++opened_;
    handler_ = std::move(handler);
    return true;
  }
  // Once closed, the session has no handler and a request counts as not refused.
  void close() override { handler_ = nullptr; }
  // True when the unmount was refused.
  bool request(const std::optional<std::string>& path) { return handler_ && handler_(path) != Action::approve; }

 private:
  int& opened_;
  bool failToOpen_;
  RequestHandler handler_;
};

struct CoordinatorFixture : ::testing::Test {
  void SetUp() override {
    runtime = std::make_shared<VolumeRuntimeStore>();
    // The coordinator owns the session; the fixture keeps a plain pointer to deliver requests
    // through it. That pointer is null until the first start and is only good while the
    // coordinator keeps the session.
    coordinator = UnmountApprovalCoordinator::make([this]() -> std::unique_ptr<ApprovalSession> {
      auto made = std::make_unique<FakeSession>(opened, failToOpen);
      session = made.get();
      return made;
    });
  }
  // Replaces the store and the hooks, and can be called again within a test. The resolver takes a
  // weak pointer, so the fixture has to keep the store alive; without it each lookup would find
  // nothing and the unmount would be approved.
  void wire(std::vector<Volume> volumes) {
    store = std::make_shared<VolumeStore>(std::move(volumes), nullptr);
    coordinator->resolveVolume = UnmountApprovalCoordinator::volumeAtCanonicalPath(store);
    coordinator->decideAction = UnmountApprovalCoordinator::policyOver(runtime);
    // A volume missing from the map is free, so tests list only the claimed ones. The role decides
    // whether the user gets a notice.
    coordinator->claimState = [this](const Uuid& id) {
      const auto found = claimed.find(id);
      return found != claimed.end() ? ClaimState::heldByOther({found->second, 4242})
                                    : ClaimState::free();
    };
    coordinator->onStartSave = [this](const Volume& v) { saves.push_back(v.id()); };
    coordinator->onDissentNotice = [this](const Volume&, std::string_view text) { notices.emplace_back(text); };
  }
  void setState(const Volume& v, MountState state) {
    runtime->update(v.id(), [state](VolumeRuntime& r) { r.mountState = state; });
  }
  // Keeps only severity and message, so the expected lists compare the order and wording of the
  // log.
  std::vector<std::pair<LogSeverity, std::string>> lines() const {
    std::vector<std::pair<LogSeverity, std::string>> found;
    for (const auto& line : logger->lines()) found.emplace_back(line.severity, line.message);
    return found;
  }

  test::TempDir temp;
  std::shared_ptr<VolumeRuntimeStore> runtime;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<UnmountApprovalCoordinator> coordinator;
  FakeSession* session = nullptr;
  int opened = 0;
  bool failToOpen = false;
  std::map<Uuid, ClaimRole> claimed;
  std::vector<Uuid> saves;
  std::vector<std::string> notices;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(CoordinatorFixture, HandlesTheCasesOfAnOutsideUnmount) {
  const auto folder = [&](const std::string& name) {
    std::filesystem::create_directories(temp.path() / name);
    return (temp.path() / name).string();
  };
  const Volume mounted = approvalVolumeAt(folder("mounted"));
  const Volume noSync = approvalVolumeAt(folder("nosync"), false);
  const Volume idle = approvalVolumeAt(folder("idle"));
  const Volume saving = approvalVolumeAt(folder("saving"));
  const Volume claimedByTool = approvalVolumeAt(folder("claimed"));
  const Volume claimedByHelper = approvalVolumeAt(folder("helper"));
  std::filesystem::create_directory_symlink(temp.path() / "mounted", temp.path() / "link");
  const Volume throughLink = approvalVolumeAt((temp.path() / "link").string());
  wire({mounted, noSync, idle, saving, claimedByTool, claimedByHelper});
  // A volume without a runtime state counts as unmounted, which is why the idle one is left out
  // here.
  for (const Volume& v : {mounted, noSync, claimedByTool, claimedByHelper}) setState(v, MountState::mounted());
  setState(saving, MountState::syncing(20));
  claimed[claimedByTool.id()] = ClaimRole::cli;
  claimed[claimedByHelper.id()] = ClaimRole::helperJob;

  // The coordinator writes to the shared log, so the recorder has to be in place before start for
  // the first line to be caught.
  Log::withSwappedSharedLog(logger, [&] {
    coordinator->start();
    EXPECT_FALSE(session->request(std::nullopt)) << "no path";
    EXPECT_FALSE(session->request("/media/usb-stick")) << "not one of ours";
    // The reported path is compared as it comes; it is not tidied first.
    EXPECT_FALSE(session->request(mounted.mountPath() + "/")) << "a trailing slash finds no volume";
    EXPECT_FALSE(session->request(noSync.mountPath()));
    EXPECT_FALSE(session->request(idle.mountPath()));
    // A save is already running here, so the unmount is refused without a second save or a notice.
    EXPECT_TRUE(session->request(saving.mountPath()));
    EXPECT_TRUE(session->request(claimedByTool.mountPath()));
    EXPECT_TRUE(notices.empty()) << "the tool unmounts it itself";
    // The helper's guard took it first: its save job holds the claim, and the user hears of it.
    EXPECT_TRUE(session->request(claimedByHelper.mountPath()));
    // The one request that starts a save: mounted, sync on and claimed by nobody. It adds the
    // second notice, after the helper's.
    EXPECT_TRUE(session->request(mounted.mountPath()));
    EXPECT_EQ(saves, std::vector<Uuid>{mounted.id()});
    EXPECT_EQ(notices, std::vector<std::string>(2, "Tolvane is saving the volume's contents to disk."));

    // The volume is still mounted and would be refused as above; only the open bypass lets it
    // through.
    coordinator->beginSelfBypass(mounted.id());
    EXPECT_FALSE(session->request(mounted.mountPath())) << "our own unmount";
    coordinator->endSelfBypass(mounted.id());
  });
  const std::string m = mounted.id().string();
  // Approvals leave no line, except for the bypass. The first five requests are therefore absent,
  // and the list goes from the start straight to the running save.
  EXPECT_EQ(lines(), (std::vector<std::pair<LogSeverity, std::string>>{
                         {LogSeverity::info, "Mount-table watch unmount-approval session started"},
                         {LogSeverity::debug, "Dissent already in flight for " + saving.id().string()},
                         {LogSeverity::warning, "Dissenting external unmount of " + claimedByTool.id().string() +
                                                    " -- volume already claimed by another flow"},
                         {LogSeverity::warning, "Dissenting external unmount of " + claimedByHelper.id().string() +
                                                    " -- volume already claimed by another flow"},
                         {LogSeverity::warning, "Dissenting external unmount of " + m + " to save contents to disk"},
                         {LogSeverity::debug, "Skipping approval for self-initiated unmount of " + m},
                     }));

  // A volume stored through a symbolic link: the kernel reports the resolved path.
  wire({throughLink});
  // The stored path goes through the link, but the lookup resolves it before comparing, so the
  // resolved path finds the volume. The new volume has its own id, so the earlier claims do not
  // touch it.
  setState(throughLink, MountState::mounted());
  saves.clear();
  EXPECT_EQ(coordinator->handleUnmountRequest(std::filesystem::canonical(temp.path() / "mounted").string()),
            Action::dissentAndStartSave);
  EXPECT_EQ(saves, std::vector<Uuid>{throughLink.id()});
}

TEST_F(CoordinatorFixture, MissingHooksApproveOrOnlySkipTheirEffect) {
  const Volume mounted = approvalVolumeAt("/tmp/coordinator-mounted");
  // The hooks are added one at a time in the order they are needed. Without a volume or a decision
  // the answer is to approve, so a half-wired coordinator does not block an unmount.
  EXPECT_EQ(coordinator->handleUnmountRequest(mounted.mountPath()), Action::approve) << "no resolver";
  coordinator->resolveVolume = [&](const std::string&) { return mounted; };
  EXPECT_EQ(coordinator->handleUnmountRequest(mounted.mountPath()), Action::approve) << "no decision";
  coordinator->decideAction = [](const Volume&) { return Action::dissentAndStartSave; };
  EXPECT_EQ(coordinator->handleUnmountRequest(mounted.mountPath()), Action::dissentAndStartSave)
      << "no claim hook is a free claim; no save hook keeps the refusal";
  store.reset();
  // The decision hook from above still refuses, so this approval can only come from the resolver
  // finding no store.
  coordinator->resolveVolume = UnmountApprovalCoordinator::volumeAtCanonicalPath(std::weak_ptr<VolumeStore>());
  EXPECT_EQ(coordinator->handleUnmountRequest(mounted.mountPath()), Action::approve) << "the store is gone";
  // The same volume has sync on, but with the runtime store gone its state is unknown and the
  // policy approves. Claims that are gone read as free in the same way.
  EXPECT_EQ(UnmountApprovalCoordinator::policyOver(std::weak_ptr<VolumeRuntimeStore>())(mounted),
            Action::approve);
  EXPECT_EQ(UnmountApprovalCoordinator::claimsIn(std::weak_ptr<const frontend::VolumeClaims>())(mounted.id()),
            ClaimState::free());
}

TEST_F(CoordinatorFixture, StartTwiceKeepsOneSessionAndAFailedStartRefusesNothing) {
  Log::withSwappedSharedLog(logger, [&] {
    // A session that does not open leaves the coordinator stopped, so start can be tried again,
    // and the next try works.
    failToOpen = true;
    coordinator->start();
    EXPECT_FALSE(coordinator->isRunning());
    failToOpen = false;
    coordinator->start();
    coordinator->start();
    EXPECT_EQ(opened, 1);
    coordinator->stop();
    coordinator->stop();
    EXPECT_FALSE(coordinator->isRunning());
    coordinator->start();
    EXPECT_EQ(opened, 2);
  });
  // The second start and the second stop add no line, which shows that they return without doing
  // anything.
  EXPECT_EQ(lines(), (std::vector<std::pair<LogSeverity, std::string>>{
                         {LogSeverity::error, "Failed to create mount-table watch approval session"},
                         {LogSeverity::info, "Mount-table watch unmount-approval session started"},
                         {LogSeverity::info, "Mount-table watch unmount-approval session stopped"},
                         {LogSeverity::info, "Mount-table watch unmount-approval session started"},
                     }));
}

TEST_F(CoordinatorFixture, TheBypassCountsPerVolumeAndSurvivesARestart) {
  const Volume v = approvalVolumeAt("/tmp/coordinator-bypass");
  const Volume other = approvalVolumeAt("/tmp/coordinator-other");
  // Begins are counted, so two overlapping unmounts of one volume need two ends. A simple flag
  // would be cleared by the first end, and the second unmount would be refused as if it came from
  // outside.
  coordinator->beginSelfBypass(v.id());
  coordinator->beginSelfBypass(v.id());
  coordinator->endSelfBypass(v.id());
  EXPECT_TRUE(coordinator->isBypassing(v.id())) << "the second unmount is still under way";
  // Ending a bypass that was never begun, for another volume, leaves this count at 1.
  coordinator->endSelfBypass(other.id());
  coordinator->start();
  coordinator->stop();
  EXPECT_TRUE(coordinator->isBypassing(v.id()));
  coordinator->endSelfBypass(v.id());
  EXPECT_FALSE(coordinator->isBypassing(v.id()));
  // If this end took the count to -1, the next begin would only bring it back to 0 and the bypass
  // would be lost.
  coordinator->endSelfBypass(v.id());
  coordinator->beginSelfBypass(v.id());
  EXPECT_TRUE(coordinator->isBypassing(v.id())) << "an extra end does not go below zero";
}

// The coordinator's handler uses it directly, so a coordinator that goes closes its session first:
// a session that keeps delivering could otherwise call into it.
TEST_F(CoordinatorFixture, ACoordinatorThatGoesClosesItsSession) {
  struct KeptHandler final : ApprovalSession {
    // The handler lives in a pointer shared with the test, so it can still be looked at after the
    // session and its owner are gone.
    explicit KeptHandler(std::shared_ptr<RequestHandler> kept) : kept_(std::move(kept)) {}
    bool open(RequestHandler handler) override {
      *kept_ = std::move(handler);
      return true;
    }
    void close() override { *kept_ = nullptr; }
    std::shared_ptr<RequestHandler> kept_;
  };
  const auto handler = std::make_shared<ApprovalSession::RequestHandler>();
  auto owner = UnmountApprovalCoordinator::make([handler] { return std::make_unique<KeptHandler>(handler); });
  owner->start();
  // Calling an empty handler would throw, so the test stops here if start did not pass one on.
  ASSERT_TRUE(*handler);
  EXPECT_EQ((*handler)(std::nullopt), Action::approve);
  // This is the last reference, so the coordinator is destroyed here, without a stop before it.
  owner.reset();
  EXPECT_FALSE(*handler) << "the session was closed before the coordinator went";
}

}  // namespace
}  // namespace tolvane::app
