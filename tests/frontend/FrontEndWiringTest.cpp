// The front-end wiring: which backend each privilege route gets, which port or service reaches
// which slot of the use cases, and which use case each of the front end's calls runs. Distinct
// fakes for every slot, so a swap or a dropped port fails.
#include "async/ManualExecutor.h"
#include "async/Task.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "frontend/FrontEnd.h"
#include "frontend/FrontEndWiring.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/doubles/FakeSyncScheduler.h"
#include "support/doubles/FakeVolumeBackend.h"
#include "support/doubles/FakeVolumeStore.h"
#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingLifecycleReporter.h"
#include "support/doubles/RecordingPorts.h"
#include "support/doubles/RecordingSelfBypass.h"
#include "support/doubles/RecordingTelemetry.h"
#include "support/doubles/ScriptedBusyResolver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tolvane::frontend {
namespace {

// One separate fake per port, kept under its concrete type so a test can read what it recorded
// after the wiring has taken it. The pointers are shared, so comparing a wired slot with a member
// here tells exactly which port arrived there.
struct FakePorts {
  std::shared_ptr<test::FakeVolumeStore> store = std::make_shared<test::FakeVolumeStore>();
  std::shared_ptr<test::RecordingErrorReporter> errorReporter = std::make_shared<test::RecordingErrorReporter>();
  std::shared_ptr<test::FakeSyncScheduler> scheduler = std::make_shared<test::FakeSyncScheduler>();
  std::shared_ptr<test::RecordingFileRevealer> revealer = std::make_shared<test::RecordingFileRevealer>();
  std::shared_ptr<test::ScriptedBusyResolver> busyResolver = std::make_shared<test::ScriptedBusyResolver>();
  std::shared_ptr<test::RecordingLifecycleReporter> lifecycle = std::make_shared<test::RecordingLifecycleReporter>();
  std::shared_ptr<test::RecordingSelfBypass> selfBypass = std::make_shared<test::RecordingSelfBypass>();
  std::shared_ptr<test::RecordingSelectionStore> selection = std::make_shared<test::RecordingSelectionStore>();

  // Each call copies the shared pointers into a new Ports. A test may therefore clear a slot in
  // its copy and still find the fake in place here.
  [[nodiscard]] Ports ports() const {
    return Ports{
        .store = store,
        .errorReporter = errorReporter,
        .scheduler = scheduler,
        .revealer = revealer,
        .busyResolver = busyResolver,
        .lifecycle = lifecycle,
        .selfBypass = selfBypass,
        .selection = selection,
    };
  }
};

// Services of the front end's own, with a backend and claim locks that touch nothing outside `folder`.
struct OwnServices {
  test::TempDir folder{"tolvane-frontend"};
  std::shared_ptr<test::FakeVolumeBackend> backend = std::make_shared<test::FakeVolumeBackend>();
  std::shared_ptr<VolumeRuntimeStore> runtimeStore = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<test::RecordingTelemetry> telemetry = std::make_shared<test::RecordingTelemetry>();

  // The route is the helper, but a given backend wins over the route, so no real helper backend is
  // made from these options. Only the claim role varies; the runtime store, telemetry and claim
  // root are the members above, which lets the tests compare pointers and paths.
  [[nodiscard]] Options options(ClaimRole role = ClaimRole::app) const {
    return Options{
        .claimRole = role,
        .privilegeRoute = PrivilegeRoute::helper,
        .volumeBackend = mountingOver(backend),
        .runtimeStore = runtimeStore,
        .claimRoot = folder.path(),
        .telemetry = telemetry,
    };
  }
};

// A null `given` has to stay a null mounting and not become a wrapper around nothing: makeBackends
// chooses by route only when no mounting was passed. The remaining services are left unset, since
// these tests look at the backends alone.
Options routeOptions(PrivilegeRoute route, std::shared_ptr<VolumeBackend> given) {
  return Options{
      .claimRole = ClaimRole::cli,
      .privilegeRoute = route,
      .volumeBackend = given ? mountingOver(std::move(given)) : nullptr,
      .runtimeStore = nullptr,
      .claimRoot = std::nullopt,
      .telemetry = nullptr,
  };
}

TEST(FrontEndBackends, EachRouteGetsItsBackendAndAGivenOneWins) {
  const auto given = std::make_shared<test::FakeVolumeBackend>();
  // Exactly one of the three flags is true in each row. Every flag is compared as a boolean, so a
  // row fails both when the expected backend is missing and when one of the other kinds turns up.
  struct Row {
    const char* name;
    Options options;
    bool automatic;  // AutoVolumeBackend, also the route to prepare
    bool helper;     // the helper backend alone
    bool isGiven;
  };
  const std::vector<Row> rows{
      {.name = "helper or sudo",
       .options = routeOptions(PrivilegeRoute::helperOrSudo, nullptr),
       .automatic = true,
       .helper = false,
       .isGiven = false},
      {.name = "helper",
       .options = routeOptions(PrivilegeRoute::helper, nullptr),
       .automatic = false,
       .helper = true,
       .isGiven = false},
      {.name = "given on helper or sudo",
       .options = routeOptions(PrivilegeRoute::helperOrSudo, given),
       .automatic = false,
       .helper = false,
       .isGiven = true},
      {.name = "given on helper",
       .options = routeOptions(PrivilegeRoute::helper, given),
       .automatic = false,
       .helper = false,
       .isGiven = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Backends backends = makeBackends(row.options);
    ASSERT_NE(backends.volumeBackend, nullptr);
    // `given` exists in all rows but is passed in only two of them. In the others the backend has
    // to be a different object, so the comparison must come out false.
    EXPECT_EQ(backends.volumeBackend == given, row.isGiven);
    // The dynamic cast gives null for any other type, so comparing it with null turns the type of
    // the backend into the flag of the row.
    EXPECT_EQ(std::dynamic_pointer_cast<TmpfsXPCVolumeBackend>(backends.volumeBackend) != nullptr, row.helper);
    EXPECT_EQ(std::dynamic_pointer_cast<AutoVolumeBackend>(backends.volumeBackend) != nullptr, row.automatic);
    // Only the helper-or-sudo route has anything to prepare, and it is the very backend the use cases use.
    if (row.automatic) {
      // The cast brings both pointers to the same base type, so this compares identity: preparing
      // one object while the use cases run on another would fail here.
      EXPECT_EQ(std::static_pointer_cast<VolumeBackend>(backends.privileges), backends.volumeBackend);
    } else {
      EXPECT_EQ(backends.privileges, nullptr);
    }
  }
}

// A front end's own mounting (the app's stub) is what the use cases' backend calls, every operation
// and the Full Disk Access probe in turn; a failure comes through unchanged.
TEST(FrontEndBackends, AFrontEndsOwnMountingIsCalledThroughTheBackend) {
  // Implements VolumeMounting only and is no VolumeBackend, so makeBackends cannot hand it back as
  // it is and has to put a backend in front of it.
  struct Recording final : VolumeMounting {
    std::vector<std::string> calls;
    void create(const Volume& volume) override { calls.push_back("create " + volume.mountPath()); }
    void unmount(const Volume& volume) override { calls.push_back("unmount " + volume.mountPath()); }
    void remount(const Volume& volume) override {
      // Recorded before the throw, so the list of calls shows that the remount arrived here even
      // though the caller only sees the exception.
      calls.push_back("remount " + volume.mountPath());
      throw std::runtime_error("refused");
    }
    bool probeFullDiskAccess() override {
      calls.emplace_back("probe");
      return true;
    }
  };
  auto own = std::make_shared<Recording>();
  Options options = routeOptions(PrivilegeRoute::helper, nullptr);
  options.volumeBackend = own;
  const std::shared_ptr<VolumeBackend> backend = makeBackends(options).volumeBackend;
  ASSERT_NE(backend, nullptr);
  const Volume volume(Uuid::random(), {64, SizeUnit::MB}, "/srv/work");
  backend->create(volume);
  backend->unmount(volume);
  EXPECT_THROW(backend->remount(volume), std::runtime_error);
  EXPECT_TRUE(backend->probeFullDiskAccess());
  // Four entries in the order of the calls: the failed remount is forwarded once, without a second
  // try, and does not keep the probe after it from getting through.
  EXPECT_EQ(own->calls,
            (std::vector<std::string>{"create /srv/work", "unmount /srv/work", "remount /srv/work", "probe"}));
  // Null passes through as null, so whoever asks can still tell that no mounting was given.
  EXPECT_EQ(backendFor(nullptr), nullptr);
}

TEST(FrontEndServices, GivenServicesAreUsedAndClaimsCarryTheRole) {
  const OwnServices own;
  // Both roles are tried because a role fixed somewhere in the wiring would still pass with one of
  // them.
  for (const ClaimRole role : {ClaimRole::app, ClaimRole::cli}) {
    SCOPED_TRACE(std::string(rawValue(role)));
    const Services services = makeServices(own.options(role));
    // The options carry the backend wrapped by mountingOver, yet the services must hold the
    // original object again and not a second layer around it.
    EXPECT_EQ(services.backends.volumeBackend, own.backend);
    EXPECT_EQ(services.runtimeStore, own.runtimeStore);
    EXPECT_EQ(services.telemetry, own.telemetry);
    ASSERT_NE(services.claimStore, nullptr);
    EXPECT_EQ(services.claimStore->rootDirectory(), own.folder.path().string());
    EXPECT_EQ(services.claimStore->role(), role);
  }
}

TEST(FrontEndServices, WithoutARuntimeStoreEachFrontEndGetsAFreshOne) {
  OwnServices own;
  Options options = own.options();
  options.runtimeStore = nullptr;
  // Both calls read the same options, so two different pointers show that the store is made per
  // call. One shared instance would mix the runtime state of separate front ends.
  const Services first = makeServices(options);
  const Services second = makeServices(options);
  ASSERT_NE(first.runtimeStore, nullptr);
  EXPECT_NE(first.runtimeStore, second.runtimeStore);
}

TEST(FrontEndWiring, EnvironmentTakesTheFrontEndsPortsAndTheServices) {
  const FakePorts fakes;
  const OwnServices own;
  const Services services = makeServices(own.options());
  // The environment is put together from two sources: the store, error reporter and scheduler come
  // from the ports, the backend and runtime store from the services.
  const UseCaseEnvironment environment = useCaseEnvironment(fakes.ports(), services);
  EXPECT_EQ(environment.store, fakes.store);
  EXPECT_EQ(environment.volumeBackend, own.backend);
  EXPECT_EQ(environment.errorReporter, fakes.errorReporter);
  EXPECT_EQ(environment.runtimeStore, own.runtimeStore);
  EXPECT_EQ(environment.scheduler, fakes.scheduler);
}

TEST(FrontEndWiring, FactoryOptionsTakeEachPortInItsSlot) {
  const FakePorts fakes;
  const OwnServices own;
  const Services services = makeServices(own.options());
  const UseCaseFactory::Options options = factoryOptions(fakes.ports(), services);
  EXPECT_EQ(options.telemetry, own.telemetry);
  EXPECT_EQ(options.revealer, fakes.revealer);
  EXPECT_EQ(options.busyResolver, fakes.busyResolver);
  EXPECT_EQ(options.selfBypass, fakes.selfBypass);
  EXPECT_EQ(options.selection, fakes.selection);
  // The same claim store object as in the services, not another one opened on the same directory.
  EXPECT_EQ(options.claimStore, services.claimStore);
  EXPECT_EQ(options.lifecycle, fakes.lifecycle);
  // The use cases' own mount-point test.
  EXPECT_FALSE(options.isMountPoint);
}

TEST(FrontEndWiring, ForceEjectOpensTheSelfBypassBeforeAndClosesItAfter) {
  const FakePorts fakes;
  const UnmountOrForceEject step = forceEjectStep(fakes.ports());
  const Uuid id = Uuid::random();
  // These stop the test when a hook is unset, since both are called right below.
  ASSERT_TRUE(step.beginSelfBypass);
  ASSERT_TRUE(step.endSelfBypass);
  step.beginSelfBypass(id);
  // Read between the two calls, while the bypass is open. After the end this list is empty again
  // and only `calls` still tells which volume it was for.
  EXPECT_EQ(fakes.selfBypass->open, std::vector<Uuid>{id});
  step.endSelfBypass(id);
  EXPECT_EQ(fakes.selfBypass->calls, (std::vector<std::string>{"begin " + id.string(), "end " + id.string()}));
  EXPECT_TRUE(fakes.selfBypass->open.empty());
  // A busy volume is the backend's to detach.
  EXPECT_FALSE(step.forceDetach);

  // Without a self-bypass port the hooks must stay unset, not become callables around a null
  // pointer, because whether a hook is set is how a step shows that it has one.
  Ports tool = fakes.ports();
  tool.selfBypass = nullptr;
  const UnmountOrForceEject plain = forceEjectStep(tool);
  EXPECT_FALSE(plain.beginSelfBypass);
  EXPECT_FALSE(plain.endSelfBypass);
  EXPECT_FALSE(plain.forceDetach);
}

TEST(FrontEnd, BuildsTheUseCasesOverTheGivenServices) {
  const FakePorts fakes;
  const OwnServices own;
  // Declared before the front end that is built on it, so it is destroyed after it.
  async::ManualExecutor executor;
  const FrontEnd frontEnd = FrontEnd::build(fakes.ports(), own.options(), executor);
  EXPECT_NE(frontEnd.useCases().create, nullptr);
  EXPECT_NE(frontEnd.useCases().mount, nullptr);
  EXPECT_NE(frontEnd.useCases().unmount, nullptr);
  EXPECT_NE(frontEnd.useCases().delete_, nullptr);
  EXPECT_EQ(frontEnd.useCases().lifecycle, fakes.lifecycle);
  EXPECT_EQ(frontEnd.runtimeStore(), own.runtimeStore);
  EXPECT_EQ(frontEnd.services().backends.volumeBackend, own.backend);
  // A given backend has no privileged route to prepare: nothing is asked of it.
  const Volume volume(Uuid::random(), {64, SizeUnit::MB}, "/srv/x");
  // Both steps are tried, as the front end must stay quiet for a mount as well as for an unmount
  // when `privileges` is null.
  frontEnd.preparePrivileges(PrivilegedStep::mount, volume, false);
  frontEnd.preparePrivileges(PrivilegedStep::unmount, volume, false);
  EXPECT_TRUE(own.backend->calls().empty());
}

TEST(FrontEnd, TheCommandsToPrepareAreTheSudoRoutesOwn) {
  const Volume volume(Uuid::random(), {64, SizeUnit::MB}, "/srv/x");
  const auto mount = privilegedCommands(PrivilegedStep::mount, volume);
  const auto unmount = privilegedCommands(PrivilegedStep::unmount, volume);
  // Stops the test before front() is called on an empty list. A mount may take several commands
  // and only its first is checked, while an unmount has to be a single one.
  ASSERT_FALSE(mount.empty());
  ASSERT_EQ(unmount.size(), 1u);
  EXPECT_EQ(mount.front().path, "/usr/bin/mount");
  EXPECT_EQ(unmount.front().path, "/usr/bin/umount");
  // The mount path comes last, after whatever options the command has.
  EXPECT_EQ(unmount.front().arguments.back(), volume.mountPath());
}

// What the task `call` starts gave, once the executor ran out of work.
template <typename Call>
auto ran(async::ManualExecutor& executor, Call call) {
  // Starts the call and drains the executor before the result is read, so the tests can treat an
  // asynchronous call like a plain function. The lambdas passed in capture the locals of the test
  // by reference, which works because those locals outlive this call. A task still waiting after
  // the drain shows up in the isReady check.
  auto task = async::start(executor, std::move(call));
  executor.runUntilIdle();
  EXPECT_TRUE(task.isReady());
  return task.result();
}

// Each call runs its own use case: a delete that keeps the content keeps the folder and shows it, one
// with the folder removes it, an unmount of a volume the store does not hold finds none.
TEST(FrontEnd, EachCallRunsItsUseCase) {
  const FakePorts fakes;
  const OwnServices own;
  async::ManualExecutor executor;
  const FrontEnd frontEnd = FrontEnd::build(fakes.ports(), own.options(), executor);
  const test::TempDir folders("tolvane-frontend-calls");
  const Volume kept(Uuid::random(), {64, SizeUnit::MB}, (folders / "kept").string());
  const Volume thrownAway(Uuid::random(), {64, SizeUnit::MB}, (folders / "thrown").string());
  // Both volumes start out alike, with a real folder, one file and an entry in the store, so any
  // difference afterwards comes from the delete that was run.
  for (const Volume& volume : {kept, thrownAway}) {
    std::filesystem::create_directories(volume.mountPath());
    test::writeFile(std::filesystem::path(volume.mountPath()) / "notes.txt", "mine");
    fakes.store->add(volume);
  }

  EXPECT_EQ(ran(executor, [&] { return frontEnd.deleteKeepingContent(kept); }), DeleteVolumeOutcome::deleted);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(kept.mountPath()) / "notes.txt"));
  EXPECT_EQ(fakes.revealer->revealed, std::vector<std::string>{kept.mountPath()});

  EXPECT_EQ(ran(executor, [&] { return frontEnd.deleteWithFolder(thrownAway); }), DeleteVolumeOutcome::deleted);
  EXPECT_FALSE(std::filesystem::exists(thrownAway.mountPath()));
  // Still the one entry from the first delete: removing a volume together with its folder reveals
  // nothing.
  EXPECT_EQ(fakes.revealer->revealed.size(), 1u);
  EXPECT_TRUE(fakes.store->volumes().empty());

  // `kept` is still a usable object, but its entry left the store with the first delete. The
  // outcome therefore depends on the store and not on the volume passed in; the quit variant gets
  // only the id and ends the same way.
  EXPECT_EQ(ran(executor, [&] { return frontEnd.unmount(kept, false); }).kind, UnmountVolumeOutcome::Case::notFound);
  EXPECT_EQ(ran(executor, [&] { return frontEnd.unmountForQuit(kept.id()); }).kind, UnmountVolumeOutcome::Case::notFound);
  // Covers all four calls above, the two deletes included.
  EXPECT_TRUE(own.backend->calls().empty());
}

TEST(FrontEnd, RefusesToBuildWithoutThePortsEveryUseCaseWorksThrough) {
  const OwnServices own;
  async::ManualExecutor executor;
  const FakePorts fakes;
  // Lambdas without captures convert to plain function pointers, so each row is simply the removal
  // of one port.
  const std::vector<void (*)(Ports&)> removals{
      [](Ports& ports) { ports.store = nullptr; },
      [](Ports& ports) { ports.errorReporter = nullptr; },
      [](Ports& ports) { ports.scheduler = nullptr; },
  };
  for (const auto remove : removals) {
    // A fresh set for every round, so exactly one port is missing at a time. With a shared set,
    // the later rounds would throw because of the first removal and prove nothing about their own
    // port.
    Ports ports = fakes.ports();
    remove(ports);
    EXPECT_THROW((void)FrontEnd::build(ports, own.options(), executor), std::invalid_argument);
  }
  // The others are optional: the tool has no lifecycle port, self-bypass or selection.
  Ports tool = fakes.ports();
  // All three are cleared together, so the build must also cope with the combination.
  tool.lifecycle = nullptr;
  tool.selfBypass = nullptr;
  tool.selection = nullptr;
  EXPECT_NO_THROW((void)FrontEnd::build(tool, own.options(), executor));
}

TEST(FrontEnd, WithoutALifecyclePortTheLiveAdapterReports) {
  FakePorts fakes;
  // Cleared on the fakes themselves, so ports() passes a null lifecycle on to the build, which has
  // to fill the slot on its own.
  fakes.lifecycle = nullptr;
  const OwnServices own;
  async::ManualExecutor executor;
  const FrontEnd frontEnd = FrontEnd::build(fakes.ports(), own.options(), executor);
  EXPECT_NE(frontEnd.useCases().lifecycle, nullptr);
}

}  // namespace
}  // namespace tolvane::frontend
