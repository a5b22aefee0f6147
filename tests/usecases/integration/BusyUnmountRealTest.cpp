/*
 * Checks UnmountOrForceEject and VolumeLifecycleManagerAdapter against real tmpfs mounts made by
 * MountFixture. The unmount tests pair a backend that runs plain umount with a forced detach, and
 * show that the forced one steps in for a held volume and stays unused for a free one. The adapter
 * test reports volumes as mounted and checks that their folders stay empty. A test that has
 * unmounted its volume clears mounts at its end; one that stops early leaves the list for teardown
 * to detach.
 */
#include "usecases/UnmountOrForceEject.h"

#include "async/ManualExecutor.h"
#include "core/errors/HelperError.h"
#include "core/mounting/SystemProcessRunner.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"
#include "usecases/VolumeLifecycleManagerAdapter.h"
#include "support/doubles/RecordingSelfBypass.h"
#include "support/doubles/RecordingTelemetry.h"
#include "support/doubles/VirtualTime.h"
#include "MountFixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tolvane {
namespace {

// A backend that only knows the plain unmount, as an older helper would: a busy volume comes back
// as a refusal with umount's own words.
class PlainUmountBackend final : public VolumeBackend {
 public:
  // Nothing to do here or in remount, because the fixture makes the mounts.
  void create(const Volume&) override {}
  void remount(const Volume&) override {}
  bool probeFullDiskAccess() override { return true; }
  void unmount(const Volume& volume) override {
    // Runs the real umount and turns a nonzero exit code into an exception that carries its stderr
    // text.
    const ProcessResult result = runner.run({.executable = std::string(TmpfsCommand::unmountExecutablePath),
                                             .arguments = TmpfsCommand::unmountArguments(volume.mountPath())});
    if (result.exitCode != 0) throw HelperError::helperRefused(result.stderr);
  }
  SystemProcessRunner runner;
};

using BusyUnmountRealTest = test::MountFixture;

TEST_F(BusyUnmountRealTest, ABusyVolumeEndsInALazyDetachInsideOneBypass) {
  mountTmpfs(root / "Vol");
  write(root / "Vol" / "kept.txt", "still here");
  // This process holds the volume: a plain umount answers "target is busy".
  const int held = ::open((root / "Vol").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  async::ManualExecutor executor;
  auto bypass = std::make_shared<test::RecordingSelfBypass>();
  // The first two callbacks open and close the bypass, the third is the lazy detach used when the
  // plain unmount is refused.
  const UnmountOrForceEject step{
      bypass->beginFunction(), bypass->endFunction(),
      UnmountOrForceEject::privilegedLazyDetach(
          PrivilegedCommandRunner(std::make_shared<SystemProcessRunner>(), true, nullptr))};
  const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "Vol").string());
  auto backend = std::make_shared<PlainUmountBackend>();

  // The plain road alone is refused as busy.
  EXPECT_THROW(backend->unmount(volume), HelperError);
  // The refused attempt must leave the mount in place, or the step below would have nothing to
  // detach.
  ASSERT_TRUE(MountPointProbe::isMountPoint(volume.mountPath()));

  auto task = test::startOn(executor, [&] { return step.execute(volume, backend); });
  // The executor is not drained first, so the step has to finish as soon as it is started.
  ASSERT_TRUE(task.isReady());
  EXPECT_NO_THROW(task.result());
  EXPECT_FALSE(MountPointProbe::isMountPoint(volume.mountPath()));
  // The whole list is compared: one begin and one end for this volume, in that order, around both
  // the refused and the forced attempt.
  EXPECT_EQ(bypass->calls, (std::vector<std::string>{"begin " + volume.id().string(), "end " + volume.id().string()}));
  // The holder keeps what it held: the detached content is still readable through it.
  char buffer[32] = {};
  // Opened relative to the held descriptor, since the path no longer leads to the detached tmpfs.
  const int file = ::openat(held, "kept.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // "still here" is 10 bytes. Reading at most 31 of the 32 leaves a zero at the end for the string
  // comparison.
  EXPECT_EQ(::read(file, buffer, sizeof buffer - 1), 10);
  EXPECT_STREQ(buffer, "still here");
  ::close(file);
  ::close(held);
  mounts.clear();
}

TEST_F(BusyUnmountRealTest, AnUnheldVolumeIsUnmountedPlainlyWithoutTheForcedForm) {
  mountTmpfs(root / "Vol");
  async::ManualExecutor executor;
  int forced = 0;
  // Both bypass callbacks are null, so the step also has to work without them. The counter shows
  // whether the forced form was called.
  const UnmountOrForceEject step{nullptr, nullptr, [&forced](const Volume&) { ++forced; }};
  const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "Vol").string());
  auto task = test::startOn(executor, [&] { return step.execute(volume, std::make_shared<PlainUmountBackend>()); });
  ASSERT_TRUE(task.isReady());
  EXPECT_NO_THROW(task.result());
  EXPECT_EQ(forced, 0);
  EXPECT_FALSE(MountPointProbe::isMountPoint(volume.mountPath()));
  mounts.clear();
}

using LifecycleRealTest = test::MountFixture;

TEST_F(LifecycleRealTest, NothingIsWrittenOnAMountedVolumeForTheFSEventsOption) {
  mountTmpfs(root / "Vol");
  async::ManualExecutor executor;
  // Starts from the live dependencies and replaces two: the data directory moves under the temp
  // root, and the icon applier gets no icon path.
  VolumeLifecycleManagerAdapter::Dependencies dependencies = VolumeLifecycleManagerAdapter::Dependencies::live();
  dependencies.dataDirectory = [this] { return root / "data"; };
  dependencies.makeIconApplier = [] {
    return VolumeIconApplier(Log::shared(), [] { return std::optional<fs::path>(); }, nullptr);
  };
  VolumeLifecycleManagerAdapter adapter(std::make_shared<test::RecordingTelemetry>(), executor, dependencies);
  Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "Vol").string());
  volume.options.fsEventsEnabled = false;
  adapter.volumeMounted(volume);
  // Work the adapter queued must run before the check, or an empty folder would prove nothing. A
  // new tmpfs starts empty, so any entry would come from the adapter.
  executor.runUntilIdle();
  EXPECT_TRUE(fs::is_empty(root / "Vol"));

  // Not mounted: nothing is written into the plain folder.
  Volume other(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (root / "Plain").string());
  // Created as an ordinary folder with no mount on it, and empty, so the same check works for it.
  fs::create_directories(root / "Plain");
  other.options.fsEventsEnabled = false;
  adapter.volumeMounted(other);
  executor.runUntilIdle();
  EXPECT_TRUE(fs::is_empty(root / "Plain"));
}

}  // namespace
}  // namespace tolvane
