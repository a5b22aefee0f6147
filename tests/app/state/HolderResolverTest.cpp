/*
 * Checks how processes that hold a volume are grouped into holders, how a running application is
 * named, and how holders are asked or forced to quit. A fake system answers the resolver's
 * questions from maps keyed by pid and unit name, so the grouping tests need no real processes.
 * Handles are numbered by lookup, which shows which one a holder kept. The quit tests join two
 * resolved lists and use a recording terminator that notes pids, signals and timeouts instead of
 * sending anything.
 */
#include "app/state/HolderResolver.h"
#include "app/state/SystemRunningAppHandle.h"
#include "app/state/VolumeHolderResolver.h"
#include "async/ManualExecutor.h"
#include "support/TempDir.h"
#include "support/doubles/VirtualTime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// Must stay above the two paths built from it, since globals in one source file are initialized in
// the order they are defined.
const std::string kAppSlice = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
const std::string kEditor = kAppSlice + "app-gnome-org.example.Editor-11.scope";
const std::string kViewer = kAppSlice + "app-org.example.Viewer@2.service";
// Lies outside app.slice, so a process here belongs to no application unit and is not looked up.
const std::string kSession = "/user.slice/user-1000.slice/session-2.scope";

// An application whose quit requests are counted.
class RecordingApp final : public RunningAppHandle {
 public:
  explicit RecordingApp(std::string name) : name_(std::move(name)) {}
  std::string displayName() const override { return name_; }
  std::optional<std::string> icon() const override { return "icon-" + name_; }
  void terminate() const override { ++terminated; }
  void forceTerminate() const override { ++forceTerminated; }
  mutable int terminated = 0;
  mutable int forceTerminated = 0;

 private:
  std::string name_;
};

// The system seen by the resolver: which pids have an executable and which cgroup, and which
// units have a running application. Each lookup of an application is recorded.
struct FakeSystem {
  std::set<std::int32_t> unreadable;                  // no executable path (another user's)
  std::map<std::int32_t, std::string> cgroups;        // pid -> cgroup path
  std::map<std::string, std::string> applications;    // unit name -> display name
  std::vector<std::pair<std::string, std::int32_t>> lookups;
  // Holds the first handle made for each unit, as try_emplace leaves an existing entry alone. A
  // test can therefore check that a holder kept that very handle and not a later one.
  std::map<std::string, std::shared_ptr<RecordingApp>> handles;

  // The lambdas capture this, so the fake must outlive the resolver and stay at the same address.
  // In return, a test may change the maps after building the resolver and the next call sees it.
  HolderResolver resolver() {
    return {
        .executablePath = [this](std::int32_t pid) -> std::optional<std::string> {
          if (unreadable.contains(pid)) return std::nullopt;
          return "/usr/bin/program";
        },
        .cgroupPath = [this](std::int32_t pid) -> std::optional<std::string> {
          const auto found = cgroups.find(pid);
          if (found == cgroups.end()) return std::nullopt;
          return found->second;
        },
        .runningApp = [this](const ApplicationUnit& unit, std::int32_t pid) -> std::shared_ptr<const RunningAppHandle> {
          // Recorded before the handle is named, so numbering starts at 1: lookups for pids 40, 10
          // and 41 give Viewer#1, Editor#2 and Viewer#3.
          lookups.emplace_back(unit.name, pid);
          const auto found = applications.find(unit.name);
          if (found == applications.end()) return nullptr;
          // A fresh handle each time, named after the lookup, so the test sees which one is kept.
          auto handle = std::make_shared<RecordingApp>(found->second + "#" + std::to_string(lookups.size()));
          handles.try_emplace(unit.name, handle);
          return handle;
        },
        // Held without a descriptor: these pids are not real processes.
        .holdProcess = [](std::int32_t pid) { return std::make_shared<const platform::HeldProcess>(pid, UniqueFd{}); },
    };
  }
};

// A working directory is given as a list with the one entry /mnt/v, otherwise as an empty list;
// holders are compared only on whether there was one.
VolumeProcess process(std::int32_t pid, std::string command, std::vector<std::string> files, bool cwd = false) {
  return {.pid = pid,
          .command = std::move(command),
          .openFiles = std::move(files),
          .workingDirectories = cwd ? std::vector<std::string>{"/mnt/v"} : std::vector<std::string>{}};
}

struct Expected {
  std::string id;
  std::string displayName;
  std::vector<std::int32_t> pids;
  std::vector<std::string> files;
  bool hasWorkingDirectory;
  ProcessType::Kind kind;
};

// An ASSERT here ends only this function, not the calling test. The size check comes first so that
// both lists can be indexed together. Application holders must have a handle and an icon and plain
// processes neither, so a case states just the kind.
void expectHolders(const std::vector<ResolvedHolder>& holders, const std::vector<Expected>& expected) {
  ASSERT_EQ(holders.size(), expected.size());
  for (std::size_t i = 0; i < holders.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(holders[i].id, expected[i].id);
    EXPECT_EQ(holders[i].displayName, expected[i].displayName);
    EXPECT_EQ(holders[i].holderPIDs, expected[i].pids);
    EXPECT_EQ(holders[i].openFiles, expected[i].files);
    EXPECT_EQ(holders[i].hasWorkingDirectory, expected[i].hasWorkingDirectory);
    EXPECT_EQ(holders[i].processType.kind, expected[i].kind);
    const bool isApp = expected[i].kind == ProcessType::Kind::app;
    EXPECT_EQ(holders[i].processType.handle != nullptr, isApp);
    EXPECT_EQ(holders[i].icon.has_value(), isApp);
    // One held process is expected for each listed pid, in the same order and with the same
    // repeats, so {10, 10} needs two.
    std::vector<std::int32_t> held;
    for (const auto& process : holders[i].heldProcesses) held.push_back(process->pid());
    EXPECT_EQ(held, expected[i].pids);
  }
}

constexpr auto kApp = ProcessType::Kind::app;
constexpr auto kProcess = ProcessType::Kind::process;

// In the mixed case the list runs 30, 40, 10, 41, 31. Pid 41 joins the Viewer holder that 40
// opened, so the result is 30, Viewer, Editor, 31. The names are Viewer#1 and Editor#2 because the
// plain process 30 causes no lookup and 40 is looked up before 10.
TEST(HolderResolverTest, GroupsProcessesIntoApplicationsAndKeepsTheOrderOfFirstAppearance) {
  struct Case {
    std::string name;
    std::vector<VolumeProcess> processes;
    std::vector<Expected> holders;
  };
  // A repeated pid is treated by kind: outside an application the second record is dropped along
  // with its files and working directory, while in an application the pid is appended again and
  // only the files are merged.
  const std::vector<Case> cases = {
      {"nothing holds the volume", {}, {}},
      {"two processes of one launch are one holder: pids appended, files merged in first-seen order, "
       "either working directory counts",
       {process(10, "editor", {"/mnt/v/a", "/mnt/v/b"}), process(11, "editor-helper", {"/mnt/v/b", "/mnt/v/c"}, true)},
       {{"app-gnome-org.example.Editor-11.scope", "Editor#1", {10, 11}, {"/mnt/v/a", "/mnt/v/b", "/mnt/v/c"}, true,
         kApp}}},
      {"a pid listed twice outside an application keeps its first record only",
       {process(20, "sh", {"/mnt/v/x"}), process(20, "sh-again", {"/mnt/v/y"}, true)},
       {{"pid:20", "sh", {20}, {"/mnt/v/x"}, false, kProcess}}},
      {"a pid listed twice in an application is appended twice, its files once",
       {process(10, "editor", {"/mnt/v/a"}), process(10, "editor", {"/mnt/v/a"})},
       {{"app-gnome-org.example.Editor-11.scope", "Editor#1", {10, 10}, {"/mnt/v/a"}, false, kApp}}},
      {"holders follow the first appearance of each unit or pid",
       {process(30, "cat", {"/mnt/v/1"}), process(40, "viewer", {"/mnt/v/2"}), process(10, "editor", {}, true),
        process(41, "viewer", {"/mnt/v/3"}), process(31, "less", {})},
       {{"pid:30", "cat", {30}, {"/mnt/v/1"}, false, kProcess},
        {"app-org.example.Viewer@2.service", "Viewer#1", {40, 41}, {"/mnt/v/2", "/mnt/v/3"}, false, kApp},
        {"app-gnome-org.example.Editor-11.scope", "Editor#2", {10}, {}, true, kApp},
        {"pid:31", "less", {31}, {}, false, kProcess}}},
      {"a process whose executable may not be read is a plain process, even in an application",
       {process(12, "editor", {"/mnt/v/a"})},
       {{"pid:12", "editor", {12}, {"/mnt/v/a"}, false, kProcess}}},
      {"a login session's process, one at the cgroup root and one without a cgroup are plain",
       {process(50, "bash", {}, true), process(51, "init-child", {"/mnt/v/r"}), process(52, "gone", {"/mnt/v/g"})},
       {{"pid:50", "bash", {50}, {}, true, kProcess},
        {"pid:51", "init-child", {51}, {"/mnt/v/r"}, false, kProcess},
        {"pid:52", "gone", {52}, {"/mnt/v/g"}, false, kProcess}}},
      {"a unit without a running application gives plain processes",
       {process(60, "tool", {"/mnt/v/t"}), process(61, "tool", {})},
       {{"pid:60", "tool", {60}, {"/mnt/v/t"}, false, kProcess}, {"pid:61", "tool", {61}, {}, false, kProcess}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case restarts the lookup count, which expected names such as Editor#1
    // depend on.
    FakeSystem system;
    // Pid 12 has the Editor's cgroup below, so only the missing executable path makes it a plain
    // process.
    system.unreadable = {12};
    // Pid 52 is left out and so has no cgroup, and pid 51 sits at the root. Pids 60 and 61 share
    // an application unit that has no entry in applications, so they stay two separate holders
    // instead of one.
    system.cgroups = {{10, kEditor}, {11, kEditor}, {12, kEditor}, {40, kViewer}, {41, kViewer},
                      {50, kSession}, {51, "/"}, {60, kAppSlice + "app-gnome-org.example.Tool-5.scope"},
                      {61, kAppSlice + "app-gnome-org.example.Tool-5.scope"}, {20, kSession}, {30, kSession}, {31, kSession}};
    system.applications = {{"app-gnome-org.example.Editor-11.scope", "Editor"},
                           {"app-org.example.Viewer@2.service", "Viewer"}};
    expectHolders(system.resolver().resolve(c.processes), c.holders);
  }
}

// The second lookup makes a handle named Editor#2, which the resolver must drop. Pid 70 lies
// between the two Editor processes but is in a login session, so it appears in no lookup and does
// not split the unit into two holders.
TEST(HolderResolverTest, EveryProcessOfAUnitIsLookedUpAndTheFirstHandleIsKept) {
  FakeSystem system;
  system.cgroups = {{10, kEditor}, {11, kEditor}, {70, kSession}};
  system.applications = {{"app-gnome-org.example.Editor-11.scope", "Editor"}};
  const auto holders = system.resolver().resolve(
      {process(10, "editor", {}), process(70, "bash", {}), process(11, "editor", {})});
  EXPECT_EQ(system.lookups,
            (std::vector<std::pair<std::string, std::int32_t>>{{"app-gnome-org.example.Editor-11.scope", 10},
                                                                {"app-gnome-org.example.Editor-11.scope", 11}}));
  ASSERT_EQ(holders.size(), 2u);
  EXPECT_EQ(holders[0].displayName, "Editor#1");
  EXPECT_EQ(holders[0].icon, "icon-Editor#1");
  EXPECT_EQ(holders[0].processType.handle, system.handles.at("app-gnome-org.example.Editor-11.scope"));
}

// The name is tried in four steps: the desktop entry found by the id, the entry the process was
// launched from, the id itself, and the word Application. The test reaches each step by changing
// the unit's leaf name and the launched path between lookups.
TEST(HolderResolverTest, ApplicationNameFromItsEntryTheLaunchedEntryItsIdOrApplication) {
  const test::TempDir temp("holders-names");
  std::filesystem::create_directories(temp / "share/applications");
  std::ofstream(temp / "share/applications/org.example.Editor.desktop")
      << "[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nIcon=org.example.Editor\n";
  std::ofstream(temp / "launched.desktop") << "[Desktop Entry]\nName=Launched Tool\nIcon=tool\n";
  const std::int32_t ownPid = ::getpid();
  const std::int32_t parentPid = ::getppid();

  // The source lambda reads this through a reference, so assigning it between calls changes what
  // the next lookup finds. Empty means that the environment names no entry.
  std::optional<std::string> launched;
  const RunningAppSources sources{
      .cgroupProcesses = [&](const std::string&) { return std::vector<std::int32_t>{parentPid, ownPid}; },
      .cgroupPath = {},
      .launchedDesktopFile = [&](std::int32_t) { return launched; },
      .dataDirectories = {(temp / "share").string()},
      .locale = "de_DE.UTF-8",
  };
  const auto lookUp = [&](const std::string& leaf) {
    const auto unit = ApplicationUnit::fromCgroupPath(kAppSlice + leaf);
    EXPECT_TRUE(unit);
    auto unitSources = sources;
    // The parent is listed in the unit but, once held, is found elsewhere: it is not taken.
    unitSources.cgroupPath = [&, path = kAppSlice + leaf](std::int32_t pid) -> std::optional<std::string> {
      return pid == ownPid ? std::optional<std::string>(path) : std::optional<std::string>(kSession);
    };
    return std::dynamic_pointer_cast<const SystemRunningAppHandle>(lookUpRunningApp(*unit, ownPid, unitSources));
  };

  auto editor = lookUp("app-gnome-org.example.Editor-11.scope");
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->displayName(), "Bearbeiter");
  EXPECT_EQ(editor->icon(), "org.example.Editor");
  ASSERT_EQ(editor->unitProcesses().size(), 1u);
  EXPECT_EQ(editor->unitProcesses()[0]->pid(), ownPid);
  // The id's own entry comes before the one the process was launched from.
  launched = (temp / "launched.desktop").string();
  EXPECT_EQ(lookUp("app-gnome-org.example.Editor-11.scope")->displayName(), "Bearbeiter");

  // No entry for the id: the one the process was launched from, when its environment says.
  auto tool = lookUp("app-gnome-org.example.Tool-3.scope");
  EXPECT_EQ(tool->displayName(), "Launched Tool");
  EXPECT_EQ(tool->icon(), "tool");
  launched = (temp / "missing.desktop").string();
  tool = lookUp("app-gnome-org.example.Tool-3.scope");
  EXPECT_EQ(tool->displayName(), "org.example.Tool");
  EXPECT_EQ(tool->icon(), std::nullopt);
  launched.reset();
  // With the launched entry unset and no id between the dashes, only the last fallback is left.
  EXPECT_EQ(lookUp("app-gnome--3.scope")->displayName(), "Application");
}

// Records the signals and the waits; the survivors of a wait are set by the test.
class RecordingTerminator final : public HolderTerminating {
 public:
  // Sends nothing and returns an empty list. The pids of one call are stored together with the
  // signal, so a test sees one entry per call, not one per process.
  std::vector<std::int32_t> terminate(const std::vector<platform::HeldProcessRef>& processes, int signal) const override {
    const std::lock_guard lock(mutex_);
    signals.emplace_back(pidsOf(processes), signal);
    return {};
  }
  // Returns at once whatever the timeout, so a test may pass 5s without waiting. Pids come back in
  // the order given, and a repeated pid that survives comes back repeated.
  std::vector<std::int32_t> waitUntilGone(const std::vector<platform::HeldProcessRef>& processes,
                                          std::chrono::nanoseconds timeout, std::stop_token) const override {
    const std::lock_guard lock(mutex_);
    waits.emplace_back(pidsOf(processes), timeout);
    std::vector<std::int32_t> alive;
    for (const auto pid : pidsOf(processes)) {
      if (survivors.contains(pid)) alive.push_back(pid);
    }
    return alive;
  }
  static std::vector<std::int32_t> pidsOf(const std::vector<platform::HeldProcessRef>& processes) {
    std::vector<std::int32_t> pids;
    for (const auto& process : processes) pids.push_back(process->pid());
    return pids;
  }

  std::set<std::int32_t> survivors;
  mutable std::vector<std::pair<std::vector<std::int32_t>, int>> signals;
  mutable std::vector<std::pair<std::vector<std::int32_t>, std::chrono::nanoseconds>> waits;

 private:
  mutable std::mutex mutex_;
};

// The resolver inside holders points back at system, so a fixture must not be copied or moved. The
// joined list has five holders: pid 30, Editor with 10, pid 31, pid 31 again, and Editor with 11.
struct QuitFixture {
  FakeSystem system;
  std::shared_ptr<RecordingTerminator> terminator = std::make_shared<RecordingTerminator>();
  VolumeHolderResolver holders;
  std::vector<ResolvedHolder> resolved;

  QuitFixture() {
    system.cgroups = {{10, kEditor}, {11, kEditor}, {30, kSession}, {31, kSession}};
    system.applications = {{"app-gnome-org.example.Editor-11.scope", "Editor"}};
    holders = {.inspector = {}, .terminator = terminator, .resolver = system.resolver()};
    // The same pid in two holders of one list: holders of two volumes quit together.
    auto first = holders.resolver.resolve({process(30, "cat", {}), process(10, "editor", {}), process(31, "less", {})});
    auto second = holders.resolver.resolve({process(31, "less", {}), process(11, "editor", {})});
    resolved = first;
    resolved.insert(resolved.end(), second.begin(), second.end());
  }
  // Gives the handle of the first list's holder, Editor#1; the fake does not keep Editor#2, made
  // for the second list.
  RecordingApp& editor() { return *system.handles.at("app-gnome-org.example.Editor-11.scope"); }
};

// Pids 10 and 11 get no signal because their holders are applications and are asked through the
// handle. Pid 31 is in two holders but is sent once, giving {30, 31}.
TEST(VolumeHolderResolverTest, QuitSendsTermOncePerDistinctProcessAndAsksApplicationsToQuit) {
  QuitFixture fixture;
  fixture.holders.quit(fixture.resolved);
  ASSERT_EQ(fixture.terminator->signals.size(), 1u);
  EXPECT_EQ(fixture.terminator->signals[0], (std::pair<std::vector<std::int32_t>, int>{{30, 31}, SIGTERM}));
  // Each application holder's handle is asked once per holder (the second list looked it up again).
  EXPECT_EQ(fixture.editor().terminated, 1);
  EXPECT_EQ(fixture.editor().forceTerminated, 0);
  EXPECT_TRUE(fixture.terminator->waits.empty());

  // An empty list still goes to the terminator, with nothing in it.
  fixture.holders.quit({});
  ASSERT_EQ(fixture.terminator->signals.size(), 2u);
  EXPECT_EQ(fixture.terminator->signals[1], (std::pair<std::vector<std::int32_t>, int>{{}, SIGTERM}));
}

// Killing does not remove repeats, so 31 appears twice in {30, 31, 31}, while the wait also covers
// the applications' pids, in holder order: 30, 10, 31, 31, 11. Survivors are returned as whole
// holders, not as pids.
TEST(VolumeHolderResolverTest, ForceQuitKillsWaitsForApplicationsTooAndReturnsWhoSurvived) {
  QuitFixture fixture;
  async::ManualExecutor executor;
  fixture.terminator->survivors = {11};
  auto task = test::startOn(executor, [&] { return fixture.holders.forceQuit(fixture.resolved, 5s); });
  ASSERT_TRUE(task.isReady());
  const auto survivors = task.result();

  ASSERT_EQ(fixture.terminator->signals.size(), 1u);
  EXPECT_EQ(fixture.terminator->signals[0], (std::pair<std::vector<std::int32_t>, int>{{30, 31, 31}, SIGKILL}));
  EXPECT_EQ(fixture.editor().forceTerminated, 1);
  ASSERT_EQ(fixture.terminator->waits.size(), 1u);
  EXPECT_EQ(fixture.terminator->waits[0].first, (std::vector<std::int32_t>{30, 10, 31, 31, 11}));
  EXPECT_EQ(fixture.terminator->waits[0].second, 5s);
  // Only the second list's application holder has pid 11.
  ASSERT_EQ(survivors.size(), 1u);
  EXPECT_EQ(survivors[0].id, "app-gnome-org.example.Editor-11.scope");
  EXPECT_EQ(survivors[0].holderPIDs, std::vector<std::int32_t>{11});

  // Pid 31 belongs to a holder in each of the two lists, so both come back, with the same id.
  fixture.terminator->survivors = {31};
  auto again = test::startOn(executor, [&] { return fixture.holders.forceQuit(fixture.resolved, 1s); });
  std::vector<std::string> ids;
  for (const auto& holder : again.result()) ids.push_back(holder.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pid:31", "pid:31"}));
}

// The listing throws, and the error must not reach the caller: the task ends with an empty list,
// which looks the same as a volume nobody holds.
TEST(VolumeHolderResolverTest, AFailedListingShowsNoHolders) {
  FakeSystem system;
  async::ManualExecutor executor;
  const VolumeHolderResolver holders{
      .inspector = [](const std::string&) -> std::vector<VolumeProcess> { throw std::runtime_error("lsof failed"); },
      .terminator = std::make_shared<RecordingTerminator>(),
      .resolver = system.resolver()};
  auto task = test::startOn(executor, [&] { return holders.holdersOf("/mnt/v"); });
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(task.result().empty());
}

}  // namespace
}  // namespace tolvane::app
