#include "helper/ExternalUnmountDecision.h"

#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane::helper {
namespace {

const ConsoleUser kDecisionUser{"someone", 501, 20, "/home/someone"};
const ConsoleUser kRoot{"root", 0, 0, "/root"};

// The owner's list, and root's; records whose list was read.
class FakeReader final : public VolumeRepositoryReading {
 public:
  std::optional<std::vector<Volume>> volumes = std::vector<Volume>{};
  std::optional<std::vector<Volume>> rootVolumes = std::vector<Volume>{};
  std::vector<std::uint32_t> readFor;
  std::optional<std::vector<Volume>> readVolumes(const ConsoleUser& user) override {
    readFor.push_back(user.uid);
    return user.uid == 0 ? rootVolumes : volumes;
  }
};

class FakeSpawner final : public SaveJobSpawning {
 public:
  std::vector<ExternalUnmountSaveRequest> requests;
  std::vector<OnExit> exits;
  void spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) override {
    requests.push_back(request);
    exits.push_back(std::move(onExit));
  }
  void spawnFrom(int, const ExternalUnmountSaveRequest&, OnExit) override {
    ADD_FAILURE() << "the decision itself never saves from a detached volume";
  }
};

struct Fixture {
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  std::shared_ptr<FakeSpawner> spawner = std::make_shared<FakeSpawner>();
  std::optional<ConsoleUser> user = kDecisionUser;
  bool userLate = false;  // the password database does not answer in time
  std::optional<ConsoleUser> root = kRoot;
  bool rootLate = false;
  ClaimState claim = ClaimState::free();
  std::vector<std::uint32_t> claimsReadFor;
  std::optional<std::string> rclone = "/usr/bin/rclone";
  bool tmpfs = true;
  bool mountPoint = true;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<ExternalUnmountDecision> decision;

  Fixture() {
    decision = std::make_shared<ExternalUnmountDecision>(ExternalUnmountDecision::Collaborators{
        .consoleUserProvider = [this](const std::string&) { return userLate ? OwnerLookup::noAnswer() : OwnerLookup(user); },
        .rootUserProvider = [this] { return rootLate ? OwnerLookup::noAnswer() : OwnerLookup(root); },
        .volumeReader = reader,
        .claimStateProvider =
            [this](const ConsoleUser& claimant, const Uuid&) {
              claimsReadFor.push_back(claimant.uid);
              return claim;
            },
        .rclonePathProvider = [this] { return rclone; },
        .isMountPoint = [this](const std::string& path) { return mountPoint && path.rfind("/link", 0) != 0; },
        .isTmpfs = [this](const std::string&) { return tmpfs; },
        .spawner = spawner});
  }

  bool decide(const std::optional<std::string>& path) {
    return Log::withSwappedSharedLog(logger, [&] { return decision->shouldDissent(path); });
  }
  [[nodiscard]] std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : logger->lines()) out.push_back(line.message);
    return out;
  }
};

Volume volumeAt(const std::string& path, bool syncEnabled = true) {
  VolumeOptions options;
  options.syncEnabled = syncEnabled;
  return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, path, std::nullopt, options);
}

TEST(ExternalUnmountDecision, RulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setUp;
    std::optional<std::string> path;
    bool dissent;
    std::vector<std::string> log;
    std::size_t jobs;
  };
  const std::string p = "/home/someone/Work";
  const std::vector<Case> cases = {
      {.name = "no path", .setUp = [](Fixture&) {}, .path = std::nullopt, .dissent = false, .log = {}, .jobs = 0},
      {.name = "not a tmpfs",
       .setUp = [](Fixture& f) { f.tmpfs = false; },
       .path = p,
       .dissent = false,
       .log = {},
       .jobs = 0},
      {.name = "no user",
       .setUp = [](Fixture& f) { f.user.reset(); },
       .path = p,
       .dissent = false,
       .log = {"external unmount: the volume's owner has no user account with a home folder -- approving " + p},
       .jobs = 0},
      {.name = "the user's password entry not in time: refused, nothing started",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.userLate = true;
           },
       .path = p,
       .dissent = true,
       .log = {"external unmount: the owner of " + p + " could not be looked up in time -- dissenting"},
       .jobs = 0},
      {.name = "list unreadable",
       .setUp = [](Fixture& f) { f.reader->volumes.reset(); },
       .path = p,
       .dissent = true,
       .log = {"external unmount: repository unreadable -- dissenting " + p},
       .jobs = 0},
      {.name = "not registered",
       .setUp = [&](Fixture& f) { f.reader->volumes = {volumeAt("/elsewhere")}; },
       .path = p,
       .dissent = false,
       .log = {},
       .jobs = 0},
      {.name = "saving off",
       .setUp = [&](Fixture& f) { f.reader->volumes = {volumeAt(p, false)}; },
       .path = p,
       .dissent = false,
       .log = {},
       .jobs = 0},
      {.name = "not a mount point",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.mountPoint = false;
           },
       .path = p,
       .dissent = false,
       .log = {},
       .jobs = 0},
      {.name = "claimed by the app",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({ClaimRole::app, 12});
           },
       .path = p,
       .dissent = true,
       .log = {"external unmount: app owns " + p + " -- putting it back for the app to save"},
       .jobs = 0},
      {.name = "claimed by the tool",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({ClaimRole::cli, 12});
           },
       .path = p,
       .dissent = true,
       .log = {"external unmount: dissenting " + p + " (claimed by cli)"},
       .jobs = 0},
      {.name = "claimed by a job",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({ClaimRole::helperJob, 12});
           },
       .path = p,
       .dissent = true,
       .log = {"external unmount: dissenting " + p + " (claimed by helperJob)"},
       .jobs = 0},
      {.name = "claimed by someone unknown",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldByOther({});
           },
       .path = p,
       .dissent = true,
       .log = {"external unmount: dissenting " + p + " (claimed by unknown)"},
       .jobs = 0},
      {.name = "claimed by this process",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.claim = ClaimState::heldBySelf();
           },
       .path = p,
       .dissent = true,
       .log = {},
       .jobs = 0},
      {.name = "rclone missing",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volumeAt(p)};
             f.rclone.reset();
           },
       .path = p,
       .dissent = true,
       .log = {"external unmount: rclone is not installed -- dissenting " + p},
       .jobs = 0},
      {.name = "free: a job saves it",
       .setUp = [&](Fixture& f) { f.reader->volumes = {volumeAt(p)}; },
       .path = p,
       .dissent = true,
       .log = {"external unmount: dissenting to save " + p},
       .jobs = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setUp(f);
    EXPECT_EQ(f.decide(c.path), c.dissent);
    EXPECT_EQ(f.messages(), c.log);
    EXPECT_EQ(f.spawner->requests.size(), c.jobs);
  }
}

// Root may make a volume over a folder of someone else; its root in RAM takes the folder's owner,
// but the volume is in root's list, so that list is read as well, and the volume decided and saved
// as root.
TEST(ExternalUnmountDecision, AVolumeNotInItsOwnersListIsLookedForInRootsAndSavedAsRoot) {
  const std::string p = "/home/someone/Work";
  const auto volume = volumeAt(p);
  const auto elsewhere = volumeAt("/home/someone/Other");
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setUp;
    bool dissent;
    std::vector<std::uint32_t> listsRead;
    std::optional<ConsoleUser> jobFor;  // none: no job
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {.name = "in root's list only: saved as root",
       .setUp = [&](Fixture& f) { f.reader->rootVolumes = {volume}; },
       .dissent = true,
       .listsRead = {501, 0},
       .jobFor = kRoot,
       .log = {"external unmount: dissenting to save " + p}},
      {.name = "the owner has no account, root's list has it: saved as root",
       .setUp =
           [&](Fixture& f) {
             f.user.reset();
             f.reader->rootVolumes = {volume};
           },
       .dissent = true,
       .listsRead = {0},
       .jobFor = kRoot,
       .log = {"external unmount: dissenting to save " + p}},
      {.name = "root's list unreadable: refused, nothing started",
       .setUp = [&](Fixture& f) { f.reader->rootVolumes.reset(); },
       .dissent = true,
       .listsRead = {501, 0},
       .jobFor = std::nullopt,
       .log = {"external unmount: root's repository unreadable -- dissenting " + p}},
      {.name = "root's password entry not in time: refused, nothing read",
       .setUp = [&](Fixture& f) { f.rootLate = true; },
       .dissent = true,
       .listsRead = {501},
       .jobFor = std::nullopt,
       .log = {"external unmount: root could not be looked up in time -- dissenting " + p}},
      {.name = "in neither list: approved",
       .setUp = [&](Fixture& f) { f.reader->rootVolumes = {elsewhere}; },
       .dissent = false,
       .listsRead = {501, 0},
       .jobFor = std::nullopt,
       .log = {}},
      {.name = "no root account: approved",
       .setUp = [&](Fixture& f) { f.root.reset(); },
       .dissent = false,
       .listsRead = {501},
       .jobFor = std::nullopt,
       .log = {}},
      {.name = "in the owner's list: root's is not read",
       .setUp =
           [&](Fixture& f) {
             f.reader->volumes = {volume};
             f.reader->rootVolumes.reset();
           },
       .dissent = true,
       .listsRead = {501},
       .jobFor = kDecisionUser,
       .log = {"external unmount: dissenting to save " + p}},
      {.name = "the owner is root: one read only",
       .setUp =
           [&](Fixture& f) {
             f.user = kRoot;
             f.rootLate = true;
             f.reader->rootVolumes = {elsewhere};
           },
       .dissent = false,
       .listsRead = {0},
       .jobFor = std::nullopt,
       .log = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setUp(f);
    EXPECT_EQ(f.decide(p), c.dissent);
    EXPECT_EQ(f.reader->readFor, c.listsRead);
    EXPECT_EQ(f.messages(), c.log);
    if (!c.jobFor) {
      EXPECT_TRUE(f.spawner->requests.empty());
      continue;
    }
    ASSERT_EQ(f.spawner->requests.size(), 1u);
    EXPECT_EQ(f.spawner->requests[0], (ExternalUnmountSaveRequest{*c.jobFor, volume.id(), "/usr/bin/rclone"}));
    // The claim is the one in the data directory of the user the volume is saved for.
    EXPECT_EQ(f.claimsReadFor, std::vector<std::uint32_t>{c.jobFor->uid});
  }
}

TEST(ExternalUnmountDecision, TheJobCarriesUserVolumeAndRclone) {
  Fixture f;
  const auto volume = volumeAt("/home/someone/Work");
  f.reader->volumes = {volumeAt("/home/someone/Other"), volume};
  EXPECT_TRUE(f.decide("/home/someone/Work"));
  ASSERT_EQ(f.spawner->requests.size(), 1u);
  EXPECT_EQ(f.spawner->requests[0], (ExternalUnmountSaveRequest{kDecisionUser, volume.id(), "/usr/bin/rclone"}));
}

TEST(ExternalUnmountDecision, InFlightVolumeIsRefusedWithoutASecondJobUntilItsJobEnds) {
  // In its owner's list, or in root's (root's volume over the owner's folder).
  for (const bool inRootsList : {false, true}) {
    SCOPED_TRACE(inRootsList ? "in root's list" : "in its owner's list");
    Fixture f;
    const auto volume = volumeAt("/home/someone/Work");
    (inRootsList ? f.reader->rootVolumes : f.reader->volumes) = {volume};
    ASSERT_TRUE(f.decide(volume.mountPath()));
    EXPECT_TRUE(f.decide(volume.mountPath()));
    EXPECT_EQ(f.spawner->requests.size(), 1u);
    EXPECT_EQ(f.messages().back(), "external unmount: dissenting in-flight attempt on " + volume.mountPath());
    EXPECT_TRUE(f.decision->isInFlight(volume.id()));

    Log::withSwappedSharedLog(f.logger, [&] { f.spawner->exits[0](1); });
    EXPECT_FALSE(f.decision->isInFlight(volume.id()));
    EXPECT_EQ(f.messages().back(), "external-unmount-save: job exited 1 for " + volume.mountPath());
    EXPECT_TRUE(f.decide(volume.mountPath()));
    EXPECT_EQ(f.spawner->requests.size(), 2u);

    // A job that could not start (-1) clears its entry the same way.
    Log::withSwappedSharedLog(f.logger, [&] { f.spawner->exits[1](-1); });
    EXPECT_FALSE(f.decision->isInFlight(volume.id()));
  }
}

TEST(ExternalUnmountDecision, InFlightVolumeWhoseSavingWasTurnedOffIsApproved) {
  Fixture f;
  auto volume = volumeAt("/home/someone/Work");
  f.reader->volumes = {volume};
  EXPECT_TRUE(f.decide(volume.mountPath()));
  volume.options.syncEnabled = false;
  f.reader->volumes = {volume};
  EXPECT_FALSE(f.decide(volume.mountPath()));
}

TEST(ExternalUnmountDecision, AnEndedDecisionIgnoresItsJobsExit) {
  Fixture f;
  f.reader->volumes = {volumeAt("/home/someone/Work")};
  EXPECT_TRUE(f.decide("/home/someone/Work"));
  auto onExit = f.spawner->exits[0];
  f.decision.reset();
  const auto before = f.logger->lines().size();
  Log::withSwappedSharedLog(f.logger, [&] { onExit(0); });
  EXPECT_EQ(f.logger->lines().size(), before);
}

TEST(ExternalUnmountDecision, RegisteredPathsAreMatchedThroughSymbolicLinks) {
  char pattern[] = "/tmp/tolvane-decision.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directory(dir + "/real");
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/alias");
  // Registered under the link: matched, but the link itself is no mount point, so approved.
  Fixture g;
  g.reader->volumes = {volumeAt(dir + "/alias")};
  int probes = 0;
  {
    g.decision = std::make_shared<ExternalUnmountDecision>(ExternalUnmountDecision::Collaborators{
        .consoleUserProvider = [](const std::string&) { return std::optional<ConsoleUser>(kDecisionUser); },
        .rootUserProvider = [] { return std::optional<ConsoleUser>(kRoot); },
        .volumeReader = g.reader,
        .claimStateProvider = [](const ConsoleUser&, const Uuid&) { return ClaimState::free(); },
        .rclonePathProvider = [] { return std::optional<std::string>("/usr/bin/rclone"); },
        .isMountPoint =
            [&](const std::string& path) {
              ++probes;
              return path == dir + "/real";
            },
        .isTmpfs = [](const std::string&) { return true; },
        .spawner = g.spawner});
  }
  EXPECT_FALSE(g.decide(dir + "/real"));
  EXPECT_EQ(probes, 1);
  g.reader->volumes = {volumeAt(dir + "/real")};
  EXPECT_TRUE(g.decide(dir + "/alias"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::helper
