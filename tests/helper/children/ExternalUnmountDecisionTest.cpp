#include "helper/ExternalUnmountDecision.h"

#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane::helper {
namespace {

const ConsoleUser kUser{"someone", 501, 20, "/home/someone"};

class FakeReader final : public VolumeRepositoryReading {
 public:
  std::optional<std::vector<Volume>> volumes = std::vector<Volume>{};
  int reads = 0;
  std::optional<std::vector<Volume>> readVolumes(const ConsoleUser&) override {
    ++reads;
    return volumes;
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
  std::optional<ConsoleUser> user = kUser;
  ClaimState claim = ClaimState::free();
  std::optional<std::string> rclone = "/usr/bin/rclone";
  bool tmpfs = true;
  bool mountPoint = true;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<ExternalUnmountDecision> decision;

  Fixture() {
    ExternalUnmountDecision::Collaborators c;
    c.consoleUserProvider = [this](const std::string&) { return user; };
    c.volumeReader = reader;
    c.claimStateProvider = [this](const ConsoleUser&, const Uuid&) { return claim; };
    c.rclonePathProvider = [this] { return rclone; };
    c.isMountPoint = [this](const std::string& path) { return mountPoint && path.rfind("/link", 0) != 0; };
    c.isTmpfs = [this](const std::string&) { return tmpfs; };
    c.spawner = spawner;
    decision = std::make_shared<ExternalUnmountDecision>(std::move(c));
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
      {"no path", [](Fixture&) {}, std::nullopt, false, {}, 0},
      {"not a tmpfs", [](Fixture& f) { f.tmpfs = false; }, p, false, {}, 0},
      {"no user", [](Fixture& f) { f.user.reset(); }, p, false, {"external unmount: no console user -- approving " + p}, 0},
      {"list unreadable", [](Fixture& f) { f.reader->volumes.reset(); }, p, true,
       {"external unmount: repository unreadable -- dissenting " + p}, 0},
      {"not registered", [&](Fixture& f) { f.reader->volumes = {volumeAt("/elsewhere")}; }, p, false, {}, 0},
      {"saving off", [&](Fixture& f) { f.reader->volumes = {volumeAt(p, false)}; }, p, false, {}, 0},
      {"not a mount point", [&](Fixture& f) { f.reader->volumes = {volumeAt(p)}; f.mountPoint = false; }, p, false, {}, 0},
      {"claimed by the app", [&](Fixture& f) {
         f.reader->volumes = {volumeAt(p)};
         f.claim = ClaimState::heldByOther({ClaimRole::app, 12});
       }, p, true, {"external unmount: app owns " + p + " -- putting it back for the app to save"}, 0},
      {"claimed by the tool", [&](Fixture& f) {
         f.reader->volumes = {volumeAt(p)};
         f.claim = ClaimState::heldByOther({ClaimRole::cli, 12});
       }, p, true, {"external unmount: dissenting " + p + " (claimed by cli)"}, 0},
      {"claimed by a job", [&](Fixture& f) {
         f.reader->volumes = {volumeAt(p)};
         f.claim = ClaimState::heldByOther({ClaimRole::helperJob, 12});
       }, p, true, {"external unmount: dissenting " + p + " (claimed by helperJob)"}, 0},
      {"claimed by someone unknown", [&](Fixture& f) {
         f.reader->volumes = {volumeAt(p)};
         f.claim = ClaimState::heldByOther({});
       }, p, true, {"external unmount: dissenting " + p + " (claimed by unknown)"}, 0},
      {"claimed by this process", [&](Fixture& f) {
         f.reader->volumes = {volumeAt(p)};
         f.claim = ClaimState::heldBySelf();
       }, p, true, {}, 0},
      {"rclone missing", [&](Fixture& f) { f.reader->volumes = {volumeAt(p)}; f.rclone.reset(); }, p, true,
       {"external unmount: bundled rclone missing -- dissenting " + p}, 0},
      {"free: a job saves it", [&](Fixture& f) { f.reader->volumes = {volumeAt(p)}; }, p, true,
       {"external unmount: dissenting to save " + p}, 1},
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

TEST(ExternalUnmountDecision, TheJobCarriesUserVolumeAndRclone) {
  Fixture f;
  const auto volume = volumeAt("/home/someone/Work");
  f.reader->volumes = {volumeAt("/home/someone/Other"), volume};
  EXPECT_TRUE(f.decide("/home/someone/Work"));
  ASSERT_EQ(f.spawner->requests.size(), 1u);
  EXPECT_EQ(f.spawner->requests[0], (ExternalUnmountSaveRequest{kUser, volume.id(), "/usr/bin/rclone"}));
}

TEST(ExternalUnmountDecision, InFlightVolumeIsRefusedWithoutASecondJobUntilItsJobEnds) {
  Fixture f;
  const auto volume = volumeAt("/home/someone/Work");
  f.reader->volumes = {volume};
  EXPECT_TRUE(f.decide(volume.mountPath()));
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
    ExternalUnmountDecision::Collaborators c;
    c.consoleUserProvider = [](const std::string&) { return std::optional<ConsoleUser>(kUser); };
    c.volumeReader = g.reader;
    c.claimStateProvider = [](const ConsoleUser&, const Uuid&) { return ClaimState::free(); };
    c.rclonePathProvider = [] { return std::optional<std::string>("/usr/bin/rclone"); };
    c.isMountPoint = [&](const std::string& path) {
      ++probes;
      return path == dir + "/real";
    };
    c.isTmpfs = [](const std::string&) { return true; };
    c.spawner = g.spawner;
    g.decision = std::make_shared<ExternalUnmountDecision>(std::move(c));
  }
  EXPECT_FALSE(g.decide(dir + "/real"));
  EXPECT_EQ(probes, 1);
  g.reader->volumes = {volumeAt(dir + "/real")};
  EXPECT_TRUE(g.decide(dir + "/alias"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::helper
